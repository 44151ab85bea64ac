#pragma once
// Native file and folder pickers, as the commands need them; the host implements them with GTK.

#include <optional>
#include <string>
#include <vector>

namespace tesvane {

struct FileFilter {
    std::string name;                     //!< shown to the user, e.g. "Excel"
    std::vector<std::string> extensions;  //!< without the dot, e.g. {"xlsx", "xls"}
};

class DialogService {
public:
    virtual ~DialogService() = default;
    //! Blocks the calling (worker) thread until the user chooses or cancels; absent on cancel.
    virtual std::optional<std::string> pick_file(std::string const& title, std::vector<FileFilter> const& filters) = 0;
    virtual std::optional<std::string> pick_folder(std::string const& title) = 0;
};

}  // namespace tesvane
