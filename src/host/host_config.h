#pragma once
// What the host takes from the application context: identity, the window, assets, permissions, updater.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/asset_server.h"
#include "host/bridge.h"

namespace tesvane::host {

//! The part of a window description that GTK and WebKitGTK can carry out.
struct WindowSpec {
    std::string label = "main";
    std::string title;
    bool center = true;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> min_width, min_height, max_width, max_height;
    bool resizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool always_on_bottom = false;
    bool always_on_top = false;
    bool visible_on_all_workspaces = false;
    bool skip_taskbar = false;
    std::optional<bool> devtools;  //!< absent: on in debug builds only
    bool javascript_disabled = false;
};

struct HostConfig {
    std::string identifier;  //!< the GtkApplication id, com.orvek.tesvane
    std::string version;     //!< the package version, "0.1.13"
    WindowSpec window;
    AssetLookup assets;
    AdmitCall admit;
    std::shared_ptr<Updater> updater;
    //! Replaces this process with the program started afresh; returns only on failure.
    std::function<Status()> restart;
};

//! How start-up is varied by the window tests' own program (the real program uses the defaults).
struct HostOptions {
    //! Builds the configuration; runs once on a thread with an 8 MiB stack.
    std::function<HostConfig()> build_config;
    //! Tried before the application's commands; tests use it to report from their page.
    std::function<bool(CommandEnv const&, std::string const&, nlohmann::json const&, ReplyFn)> extra_commands;
};

}  // namespace tesvane::host
