#pragma once
// ShellService on GIO: the desktop's default handlers, and the file manager's ShowItems over D-Bus.

#include <string>

#include "platform/shell.h"

namespace tesvane {

class GioShell : public ShellService {
public:
    //! g_app_info_launch_default_for_uri; never a shell.
    Status open_uri(std::string const& uri) override;
    //! A folder is opened itself; a file is shown selected through org.freedesktop.FileManager1,
    //! else its folder is opened.
    Status reveal(std::string const& path) override;
};

//! The file:// address of an absolute or relative path (made absolute); empty when GLib refuses it.
std::string file_uri_of(std::string const& path);

}  // namespace tesvane
