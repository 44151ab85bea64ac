#include "lib/startup.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "lib/glib_log.h"
#include "lib/log.h"

namespace tesvane {

AppState start_storage_or_exit() {
    auto state = open_app_state(app_base_dir());
    if (!state) {
        std::fprintf(stderr, "%s\n", state.error().message.c_str());
        // The log would open later, as GTK starts; it is where a user looks for why no window came.
        start_logging();
        log_error(state.error().message);
        std::exit(k_startup_failure_status);
    }
    return std::move(state).value();
}

void start_logging() {
    init_logging(data_dir() / "logs");
    route_glib_log();
}

std::string start_line(std::string const& version) {
    return fmt::format("Tesvane 启动 v{} | 数据目录: {}", version, data_dir().string());
}

}  // namespace tesvane
