#include "platform/temp_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

fs::path temp_base() {
    char const* dir = std::getenv("TMPDIR");
    if (dir && *dir == '/') {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return "/tmp";
}

}  // namespace

Result<fs::path> make_private_dir(fs::path const& base) {
    std::string pattern = (base / "tesvane-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) return make_error(system_error_text(errno));
    return fs::path(pattern);
}

Result<fs::path> private_temp_dir() {
    static std::mutex mutex;
    static std::optional<fs::path> folder;
    std::lock_guard lock(mutex);
    if (folder) {
        std::error_code ec;
        // Something may have removed it meanwhile (a temp cleaner): make a new one.
        if (fs::is_directory(*folder, ec)) return *folder;
        folder.reset();
    }
    auto made = make_private_dir(temp_base());
    if (!made) return made.take_error();
    folder = made.value();
    return *folder;
}

}  // namespace tesvane
