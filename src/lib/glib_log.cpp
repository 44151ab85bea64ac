#include "lib/glib_log.h"

#include <glib.h>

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

GLogWriterOutput write_glib_record(GLogLevelFlags flags, GLogField const* fields, gsize count, gpointer) {
    std::string_view domain, message;
    for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = field_text(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = field_text(fields[i]);
    }
    log_message(level_of(flags), domain.empty() ? k_no_domain_module : domain, one_line(message));
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

void route_glib_log() {
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(write_glib_record, nullptr, nullptr); });
}

}  // namespace tesvane
