#include "platform/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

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

namespace {

std::mutex g_folder_mutex;
std::optional<fs::path> g_folder;
pid_t g_folder_owner = 0;  // a forked child must neither share nor remove its parent's folder

// Nothing outlives the process in its private folder; the name could never be found again anyway.
void remove_private_folder() {
    std::lock_guard lock(g_folder_mutex);
    if (!g_folder || g_folder_owner != getpid()) return;
    std::error_code ec;
    fs::remove_all(*g_folder, ec);
    g_folder.reset();
}

}  // namespace

Result<fs::path> private_temp_dir() {
    std::lock_guard lock(g_folder_mutex);
    if (g_folder && g_folder_owner == getpid()) {
        std::error_code ec;
        // Something may have removed it meanwhile (a temp cleaner): make a new one.
        if (fs::is_directory(*g_folder, ec)) return *g_folder;
        g_folder.reset();
    }
    auto made = make_private_dir(temp_base());
    if (!made) return made.take_error();
    static bool const registered = std::atexit(remove_private_folder) == 0;
    (void)registered;
    g_folder = made.value();
    g_folder_owner = getpid();
    return *g_folder;
}

}  // namespace tesvane
