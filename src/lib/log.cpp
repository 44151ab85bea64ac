/*
 * Formats log records as single lines, hides addresses in their messages and appends them to
 * standard output and a size-limited file. A record goes from log_message to the one Logger, which
 * drops low levels, takes its lock, stamps the time and has format_log_line redact and assemble
 * the text. The lock covers both outputs and the settings made by configure, so lines from several
 * threads do not mix. Before configure is called, records go to standard output alone.
 */
#include "lib/log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <system_error>

namespace tesvane {

namespace {

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool is_address_stop(char c) {
    switch (c) {
    case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case '(': case ')':
    case ',': case ';': case '<': case '>': case ']': case '}':
        return true;
    default:
        return false;
    }
}

// Pass 1: "scheme://rest" up to a stop character becomes the marker. Stop characters are all
// ASCII, so scanning bytes keeps multi-byte characters inside the address whole.
std::string redact_schemes(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    size_t i = 0;
    while (i < message.size()) {
        if (message[i] == ':' && i + 2 < message.size() && message[i + 1] == '/' && message[i + 2] == '/') {
            while (!out.empty() && is_scheme_char(out.back())) out.pop_back();
            size_t j = i + 3;
            while (j < message.size() && !is_address_stop(message[j])) ++j;
            out += k_redaction_marker;
            i = j;
            continue;
        }
        out += message[i];
        ++i;
    }
    return out;
}

std::string replace_all(std::string text, std::string_view needle) {
    // An empty needle matches at every position without moving pos forward, so the loop below
    // would never end.
    if (needle.empty()) return text;
    std::string out;
    size_t pos = 0;
    while (true) {
        size_t found = text.find(needle, pos);
        if (found == std::string::npos) break;
        out.append(text, pos, found - pos);
        out += k_redaction_marker;
        pos = found + needle.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace

std::string redact_addresses(std::string_view message, std::string_view host, std::string_view domain) {
    // Whole addresses go first. If the host were replaced earlier, the "]" of its marker would
    // stop the address scan and leave the path behind it readable. Likewise the host precedes the
    // domain, so a host that contains the domain is still found whole.
    std::string out = redact_schemes(message);
    out = replace_all(std::move(out), host);
    out = replace_all(std::move(out), domain);
    return out;
}

std::string redact_addresses(std::string_view message) {
    return redact_addresses(message, TESVANE_UPDATE_HOST, TESVANE_UPDATE_DOMAIN);
}

std::string_view log_level_word(LogLevel level) {
    switch (level) {
    case LogLevel::Error: return "ERROR";
    case LogLevel::Warn: return "WARN";
    case LogLevel::Info: return "INFO";
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Trace: return "TRACE";
    }
    return "INFO";
}

std::string format_log_line(LogLevel level, std::string_view module, std::string_view message,
                            std::optional<std::chrono::system_clock::time_point> when) {
    std::string line;
    if (when) {
        std::time_t seconds = std::chrono::system_clock::to_time_t(*when);
        std::tm utc{};
        // If the conversion to UTC fails, the line is still produced, just without its time
        // fields.
        if (gmtime_r(&seconds, &utc) != nullptr) {
            line = fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}]", utc.tm_year + 1900, utc.tm_mon + 1,
                               utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
        }
    }
    line += fmt::format("[{}][{}] {}", module, log_level_word(level), redact_addresses(message));
    return line;
}

Logger& Logger::instance() {
    static Logger logger;
    return logger;
}

void Logger::configure(std::optional<std::filesystem::path> file, bool to_stdout, Clock clock) {
    std::lock_guard lock(m_mutex);
    m_file = std::move(file);
    m_to_stdout = to_stdout;
    // An empty clock means the system clock; passing one fixes the time stamps.
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
    if (m_file) {
        std::error_code ec;
        auto size = std::filesystem::file_size(*m_file, ec);
        // A file that does not exist yet sets ec and is left to the first append to create.
        if (!ec && size >= k_log_size_limit) std::filesystem::remove(*m_file, ec);
    }
}

// The caller must hold m_mutex and have checked that m_file is set.
void Logger::append_to_file(std::string const& line) {
    std::error_code ec;
    auto size = std::filesystem::file_size(*m_file, ec);
    // Checked before appending: 39950 bytes plus a line of 100 would pass 40000, so the old file
    // is removed and the line begins a new one. A single line longer than the limit is still
    // written whole.
    if (!ec && size > 0 && size + line.size() > k_log_size_limit) std::filesystem::remove(*m_file, ec);
    std::ofstream out(*m_file, std::ios::binary | std::ios::app);
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void Logger::write(LogLevel level, std::string_view module, std::string_view message) {
    if (level == LogLevel::Debug || level == LogLevel::Trace) return;
    std::lock_guard lock(m_mutex);
    // The clock runs while the lock is held, so it must not log anything itself. Reading it here
    // also keeps time stamps in the order of the lines.
    auto now = m_clock ? m_clock() : std::chrono::system_clock::now();
    std::string line = format_log_line(level, module, message, now) + "\n";
    if (m_to_stdout) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
    }
    if (m_file) append_to_file(line);
}

void init_logging(std::filesystem::path const& logs_dir) {
    Logger::instance().configure(logs_dir / "tesvane.log", true);
}

void log_message(LogLevel level, std::string_view module, std::string_view message) {
    Logger::instance().write(level, module, message);
}

}  // namespace tesvane
