#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/permission_manifests.h"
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
    auto authority = std::make_shared<CommandAuthority const>(build_command_authority());
    config.admit = [authority](std::string const& command, std::string const& window_label, CallOrigin const& origin) {
        // Each window holds one webview of the same label.
        return admit_page_call(*authority, command, origin, window_label, window_label);
    };
    config.restart = []() -> Status {
        char* args[] = {const_cast<char*>("/proc/self/exe"), nullptr};
        execv("/proc/self/exe", args);
        return make_error(std::string("restart failed: ") + std::strerror(errno));
    };
    return config;
}

}  // namespace tesvane::host
