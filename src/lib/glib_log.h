#pragma once
// GLib's log records (GTK, GIO, WebKitGTK and GLib itself) into the process log.

namespace tesvane {

//! Installs GLib's writer so that every record, structured or not, goes through the logger with
//! its domain as the module and its level mapped (CRITICAL counts as ERROR, MESSAGE as INFO,
//! DEBUG is dropped). Installed once per process; later calls do nothing.
void route_glib_log();

//! A fatal record (g_error) that the program outlives: one whose text starts with `text_start` is
//! logged as any record, then `carry_on` runs where GLib would abort; it keeps the program running
//! and ends it itself, and if it returns GLib aborts as before. The program's own g_log takes the
//! record before GLib sees it, so GLib's logging is left as if it never came. Set once, before GTK
//! starts.
struct FatalRecordRescue {
    char const* text_start;
    void (*carry_on)();
};
void rescue_fatal_record(FatalRecordRescue rescue);

}  // namespace tesvane
