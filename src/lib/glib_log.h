#pragma once
// GLib's log records (GTK, GIO, WebKitGTK and GLib itself) into the process log.

namespace tesvane {

//! Installs GLib's writer so that every record, structured or not, goes through the logger with
//! its domain as the module and its level mapped (CRITICAL counts as ERROR, MESSAGE as INFO,
//! DEBUG is dropped). Installed once per process; later calls do nothing.
void route_glib_log();

}  // namespace tesvane
