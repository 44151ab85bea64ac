#pragma once
// The desktop program's start-up: storage, logging, the context, the window and the event loop.

#include "host/host_config.h"

namespace tesvane::host {

//! The real program: the embedded page and the application context. Returns the exit status.
int run(int argc, char** argv);

//! Start-up with the configuration (and, for the window tests, extra commands) of `options`.
int run_host(int argc, char** argv, HostOptions options);

//! The application context with the embedded page; `args` is the command line a restart uses.
HostConfig build_host_config(std::vector<std::string> args);

}  // namespace tesvane::host
