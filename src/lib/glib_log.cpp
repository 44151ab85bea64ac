#include "lib/glib_log.h"

#include <glib.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/log.h"

namespace tesvane {

namespace {

//! Records without a domain come from code that set none; they still need a module.
constexpr std::string_view k_no_domain_module = "glib";

LogLevel level_of(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
    return LogLevel::Debug;
}

//! A field's value as text; a length of -1 means a nul-terminated string.
std::string_view field_text(GLogField const& field) {
    if (!field.value) return {};
    auto const* text = static_cast<char const*>(field.value);
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(field.length));
}

//! GLib's messages may run over several lines ("...C library.\n\tUsing the fallback 'C' locale.");
//! each record stays one line of the log: a line break with the blanks after it becomes one blank.
std::string one_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    size_t i = 0;
    while (i < message.size()) {
        char c = message[i];
        if (c != '\n' && c != '\r') {
            out += c;
            ++i;
            continue;
        }
        while (i < message.size() && (message[i] == '\n' || message[i] == '\r' || message[i] == ' ' || message[i] == '\t'))
            ++i;
        if (i < message.size() && !out.empty()) out += ' ';
    }
    return out;
}

//! One GLib record as one line of the log, under its domain's module.
void log_glib_record(LogLevel level, std::string_view domain, std::string_view message) {
    log_message(level, domain.empty() ? k_no_domain_module : domain, one_line(message));
}

std::atomic<FatalRecordRescue const*> fatal_rescue{nullptr};

//! g_log as GLib has it, except for the fatal record a rescue takes over.
void log_or_rescue(gchar const* domain, GLogLevelFlags level, gchar const* format, va_list args) {
    auto const* rescue = fatal_rescue.load();
    if (rescue && (level & G_LOG_LEVEL_ERROR)) {
        va_list copy;
        va_copy(copy, args);
        char* text = g_strdup_vprintf(format, copy);
        va_end(copy);
        bool rescued = std::string_view(text).starts_with(rescue->text_start);
        if (rescued) log_glib_record(LogLevel::Error, domain ? domain : "", text);
        g_free(text);
        if (rescued) rescue->carry_on();
    }
    g_logv(domain, level, format, args);
}

GLogWriterOutput write_glib_record(GLogLevelFlags flags, GLogField const* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    log_glib_record(level_of(flags), domain, message);
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void rescue_fatal_record(FatalRecordRescue rescue) {
    // Kept for the process's life: a record may come at any moment.
    fatal_rescue.store(new FatalRecordRescue(rescue));
}

void route_glib_log() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace tesvane

// Takes the place of GLib's g_log for the libraries' calls (the dynamic linker binds them to the
// program's): a rescued record must not reach g_logv, which would abort, and a rescue run inside
// GLib's writer would leave GLib's recursion guard raised, sending every later record of the main
// thread to standard error and aborting on the next fatal one.
extern "C" void g_log(gchar const* log_domain, GLogLevelFlags log_level, gchar const* format, ...) {
    va_list args;
    va_start(args, format);
    tesvane::log_or_rescue(log_domain, log_level, format, args);
    va_end(args);
}
