#pragma once
// GTK and WebKit may only be used from the thread that runs the default main context.

#include <glib.h>

#include "host/host_log.h"

namespace tesvane::host {

//! Debug builds stop with a logged error (GLib's ERROR level always aborts) when `where` runs off
//! the main loop's thread: a GTK or WebKit call from another thread corrupts their state long
//! before anything visibly fails.
inline void assert_gtk_thread([[maybe_unused]] char const* where) {
#ifndef NDEBUG
    if (!g_main_context_is_owner(g_main_context_default()))
        g_log(k_host_log_module.data(), G_LOG_LEVEL_ERROR, "%s: GTK or WebKit used off the main loop's thread", where);
#endif
}

}  // namespace tesvane::host
