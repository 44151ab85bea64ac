#pragma once
// The updater plugin's service on the updater core: check, signed download, install.

#include <memory>

#include "config/updater.h"
#include "host/bridge.h"

namespace tesvane::host {

//! From the configuration's updater settings; a configuration the core refuses makes every
//! check fail with the core's text.
std::shared_ptr<UpdateService> make_core_update_service(Result<UpdaterSettings> settings);

}  // namespace tesvane::host
