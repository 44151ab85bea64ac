#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/run.h"
#include "lib/startup.h"

namespace tesvane::host {

HostConfig build_host_config() {
    HostConfig config;
    config.identifier = k_app_identifier;
    config.version = TESVANE_VERSION;
    config.window.label = "main";
    config.window.title = "汇单通";
    config.window.width = 1380;
    config.window.height = 980;
    config.window.min_width = 1040;
    config.window.min_height = 680;
    config.assets = [](std::string const&) -> std::optional<std::string> { return std::nullopt; };
    config.admit = [](std::string const& command, std::string const&, CallOrigin) -> Result<CallRoute> {
        if (command.starts_with("plugin:")) return make_error(command_not_allowed(command));
        return CallRoute::Application;
    };
    config.restart = []() -> Status {
        char* args[] = {const_cast<char*>("/proc/self/exe"), nullptr};
        execv("/proc/self/exe", args);
        return make_error(std::string("restart failed: ") + std::strerror(errno));
    };
    return config;
}

}  // namespace tesvane::host
