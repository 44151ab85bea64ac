#pragma once
// Opening files, folders and web addresses, and revealing a file, in the desktop's own programs.

#include <string>

#include "lib/result.h"

namespace tesvane {

class ShellService {
public:
    virtual ~ShellService() = default;
    //! Opens a file:// or http(s):// address with the desktop's default handler.
    virtual Status open_uri(std::string const& uri) = 0;
    //! Shows the file selected in the file manager, or opens its folder.
    virtual Status reveal(std::string const& path) = 0;
};

}  // namespace tesvane
