#pragma once
// What the host runs from: the application context, plus the updater and restart facilities.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "config/app_context.h"
#include "host/bridge.h"

namespace tesvane::host {

struct HostConfig {
    std::shared_ptr<AppContext const> context;
    std::shared_ptr<UpdateService> updater;  //!< may be null: the updater calls then fail
    //! Replaces this process with the program started afresh; returns only on failure.
    std::function<Status()> restart;
};

//! The host's configuration around a built context; `args` is the command line a restart uses.
HostConfig host_config_from(AppContext context, std::vector<std::string> args);

//! How start-up is varied by the window tests' own program (the real program uses the defaults).
struct HostOptions {
    //! Builds the configuration; runs once on a thread with an 8 MiB stack. Default: the
    //! application context with the embedded page.
    std::function<HostConfig()> build_config;
    //! Tried before the application's commands; tests use it to report from their page.
    std::function<bool(CommandEnv const&, std::string const&, nlohmann::json const&, ReplyFn)> extra_commands;
};

//! The context's version text ("0.1.13").
std::string package_version(AppContext const& context);
//! The description of the window labelled `label`, or null.
WindowDescription const* window_description(AppContext const& context, std::string const& label);
//! The admission of page calls by the context's command authority.
AdmitCall admit_by(std::shared_ptr<AppContext const> context);

}  // namespace tesvane::host
