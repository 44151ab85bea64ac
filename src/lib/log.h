#pragma once
// The one process log: level filter INFO, standard output plus data/logs/tesvane.log, redacted lines.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tesvane {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

//! Module name of every record of the application itself.
inline constexpr std::string_view k_app_log_module = "tesvane_lib";
//! Replacement for addresses and the update server's names.
inline constexpr std::string_view k_redaction_marker = "[地址已隐藏]";
//! A log file is started afresh rather than grown past this many bytes.
inline constexpr std::uintmax_t k_log_size_limit = 40000;

//! Replaces every "scheme://rest" address and each mention of the update server by the marker.
std::string redact_addresses(std::string_view message);
//! Same, with the two fixed names given (tests use other names).
std::string redact_addresses(std::string_view message, std::string_view host, std::string_view domain);

std::string_view log_level_word(LogLevel level);

//! One line without its line feed; the date and time fields are left out when `when` is absent.
std::string format_log_line(LogLevel level, std::string_view module, std::string_view message,
                            std::optional<std::chrono::system_clock::time_point> when);

//! The process-wide facility. Writes each line whole under one lock.
class Logger {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    //! Sets the outputs: the file (appended, started afresh at the size limit) and standard output.
    //! The file is written only while it is a regular file (not a link to one) that opens at
    //! once; otherwise its lines are left out and standard error says so, once.
    void configure(std::optional<std::filesystem::path> file, bool to_stdout, Clock clock = {});
    void write(LogLevel level, std::string_view module, std::string_view message);

    static Logger& instance();

private:
    void append_to_file(std::string const& line);
    //! The one notice that the file is not written, with `reason`.
    void refuse_file(std::string const& reason);

    std::mutex m_mutex;
    std::optional<std::filesystem::path> m_file;
    bool m_to_stdout = true;
    bool m_refusal_said = false;
    Clock m_clock;
};

//! Sets up the process log in `logs_dir` (file "tesvane.log") and on standard output.
void init_logging(std::filesystem::path const& logs_dir);

void log_message(LogLevel level, std::string_view module, std::string_view message);
inline void log_error(std::string_view message) { log_message(LogLevel::Error, k_app_log_module, message); }
inline void log_warn(std::string_view message) { log_message(LogLevel::Warn, k_app_log_module, message); }
inline void log_info(std::string_view message) { log_message(LogLevel::Info, k_app_log_module, message); }
inline void log_debug(std::string_view message) { log_message(LogLevel::Debug, k_app_log_module, message); }

}  // namespace tesvane
