#include "lib/log.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "lib/result.h"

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

constexpr char const* k_not_regular = "不是普通文件";

//! The log file, open for appending; closed when dropped.
class LogFile {
public:
    explicit LogFile(int fd) : m_fd(fd) {}
    LogFile(LogFile&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)), m_size(other.m_size) {}
    LogFile(LogFile const&) = delete;
    LogFile& operator=(LogFile const&) = delete;
    LogFile& operator=(LogFile&&) = delete;
    ~LogFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    std::uintmax_t size() const { return m_size; }
    void set_size(std::uintmax_t size) { m_size = size; }
    //! Writes all of `line`; a failed write drops the rest of it.
    void append(std::string const& line) {
        size_t done = 0;
        while (done < line.size()) {
            ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }

private:
    int m_fd;
    std::uintmax_t m_size = 0;
};

//! Opens the log for appending as the data-file readers open files: without waiting (a FIFO
//! without a reader would hold every thread of the process at its first line), without following
//! a symbolic link in its place (whose target, even one still to be made, is no file of ours) and
//! only when it is a regular file. Error: why not, as the notice gives it.
Result<LogFile> open_log_for_append(std::filesystem::path const& path, bool create) {
    int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | (create ? O_CREAT : 0);
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        int error = errno;
        struct stat info {};
        // A FIFO without a reader refuses a non-blocking open for writing (ENXIO), a symbolic
        // link any open (ELOOP).
        if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return make_error(k_not_regular);
        return make_error(std::system_category().message(error));
    }
    LogFile file(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return make_error(std::system_category().message(errno));
    if (!S_ISREG(info.st_mode)) return make_error(k_not_regular);
    // O_NONBLOCK stays: a regular file ignores it, and the descriptor lives for one line.
    file.set_size(static_cast<std::uintmax_t>(info.st_size));
    return file;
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
    m_clock = clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); });
    m_refusal_said = false;
    std::error_code ec;
    // A missing file is made by the first line; a link in its place, dangling or not, is refused now.
    if (!m_file || !std::filesystem::exists(std::filesystem::symlink_status(*m_file, ec))) return;
    bool full = false;
    {
        auto found = open_log_for_append(*m_file, false);
        if (!found) return refuse_file(found.error().message);
        full = found->size() >= k_log_size_limit;
    }
    if (full) std::filesystem::remove(*m_file, ec);
}

void Logger::refuse_file(std::string const& reason) {
    if (m_refusal_said) return;
    m_refusal_said = true;
    std::string notice = fmt::format("日志文件无法写入：{}（{}），日志只写到标准输出", m_file->string(), reason);
    std::string line = format_log_line(LogLevel::Warn, k_app_log_module, notice, m_clock()) + "\n";
    // Standard error only: standard output carries the log's lines, and with both on one
    // terminal the notice would show twice.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void Logger::append_to_file(std::string const& line) {
    {
        auto file = open_log_for_append(*m_file, true);
        if (!file) return refuse_file(file.error().message);
        if (file->size() == 0 || file->size() + line.size() <= k_log_size_limit) return file->append(line);
    }
    // The line would take the file past the limit: it starts a new file.
    std::error_code ec;
    std::filesystem::remove(*m_file, ec);
    auto fresh = open_log_for_append(*m_file, true);
    if (!fresh) return refuse_file(fresh.error().message);
    fresh->append(line);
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
