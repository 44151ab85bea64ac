#include "lib/log.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "lib/glib_log.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using namespace std::chrono;

TEST(RedactAddresses, Cases) {
    struct Case {
        std::string in;
        std::string out;
    };
    Case cases[] = {
        {"没有地址 plain text", "没有地址 plain text"},
        {"C:\\app\\data and a:/b", "C:\\app\\data and a:/b"},
        {"a=x1://p/q;z", "a=[地址已隐藏];z"},
        {"(x://y) z", "([地址已隐藏]) z"},
        {"abcx://y", "[地址已隐藏]"},
        {"中x://y", "中[地址已隐藏]"},
        {"see http://h/p下载完成 ok", "see [地址已隐藏] ok"},
        {"ends with ://", "ends with [地址已隐藏]"},
        {"://starts", "[地址已隐藏]"},
        {"https://a/b, ftp://c/d", "[地址已隐藏], [地址已隐藏]"},
        {"\"https://a/b\"", "\"[地址已隐藏]\""},
        {"x://a]b}c", "[地址已隐藏]]b}c"},
        {"x://a\tb", "[地址已隐藏]\tb"},
        {"连接 updates.example.org 失败", "连接 [地址已隐藏] 失败"},
        {"mirror.example.org down", "mirror.[地址已隐藏] down"},
        {"example.orgexample.org", "[地址已隐藏][地址已隐藏]"},
        {"Updates.Example.Org", "Updates.Example.Org"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        // The host and domain are passed in, so the table does not depend on the server names set
        // for the build.
        EXPECT_EQ(redact_addresses(c.in, "updates.example.org", "example.org"), c.out);
    }
}

TEST(RedactAddresses, UsesTheBuildsUpdateServer) {
    // With no names passed, the host and domain of the build apply.
    EXPECT_EQ(redact_addresses(std::string("host ") + TESVANE_UPDATE_HOST), "host [地址已隐藏]");
    EXPECT_EQ(redact_addresses(std::string("x.") + TESVANE_UPDATE_DOMAIN), "x.[地址已隐藏]");
}

system_clock::time_point fixed_time() {
    // 2025-03-15 10:20:30 UTC
    return system_clock::time_point(seconds(1742034030));
}

TEST(FormatLogLine, FieldsInOrderInUtc) {
    EXPECT_EQ(format_log_line(LogLevel::Info, "tesvane_lib", "Tesvane 启动 v0.1.13 | 数据目录: C:\\app\\data", fixed_time()),
              "[2025-03-15][10:20:30][tesvane_lib][INFO] Tesvane 启动 v0.1.13 | 数据目录: C:\\app\\data");
    EXPECT_EQ(format_log_line(LogLevel::Warn, "webkit::net", "see https://x/y", fixed_time()),
              "[2025-03-15][10:20:30][webkit::net][WARN] see [地址已隐藏]");
    // Without a time both the date and the time field are left out, brackets included.
    EXPECT_EQ(format_log_line(LogLevel::Error, "tesvane_lib", "boom", std::nullopt), "[tesvane_lib][ERROR] boom");
}

class LoggerFileTest : public ::testing::Test {
protected:
    void TearDown() override { m_logger.configure(std::nullopt, false); }
    std::filesystem::path file() const { return m_dir / "tesvane.log"; }
    // Tests that care about start-up write the file before calling this, because configuring
    // already acts on a file that is full.
    void configure() { m_logger.configure(file(), false, [] { return fixed_time(); }); }

    testing::TempDir m_dir;
    Logger m_logger;
};

// Holds for the fixed time, this module and INFO, which makes 42 bytes; a message for another
// level or module needs its own count.
size_t prefix_size() { return std::string("[2025-03-15][10:20:30][tesvane_lib][INFO] ").size(); }

// A message whose line, with its line feed, is `total` bytes.
std::string message_for_line_size(size_t total) { return std::string(total - prefix_size() - 1, 'm'); }

TEST_F(LoggerFileTest, AppendsAndDropsDebug) {
    configure();
    m_logger.write(LogLevel::Info, "tesvane_lib", "one");
    m_logger.write(LogLevel::Debug, "tesvane_lib", "hidden");
    m_logger.write(LogLevel::Trace, "tesvane_lib", "hidden");
    m_logger.write(LogLevel::Warn, "gtk", "two");
    EXPECT_EQ(testing::read_text_file(file()),
              "[2025-03-15][10:20:30][tesvane_lib][INFO] one\n[2025-03-15][10:20:30][gtk][WARN] two\n");
}

TEST_F(LoggerFileTest, StartsAfreshWhenALineWouldPassTheLimit) {
    // 60 bytes less the 42 of the prefix and 1 line feed leaves 17 letters. The file then holds
    // 39940 bytes, and 39940 + 60 just reaches the limit of 40000.
    std::string message = message_for_line_size(60);
    testing::write_text_file(file(), std::string(40000 - 60, 'x'));
    configure();
    m_logger.write(LogLevel::Info, "tesvane_lib", message);
    EXPECT_EQ(std::filesystem::file_size(file()), 40000u) << "a line that just fits is appended";

    // Now 39941 + 60 = 40001 passes the limit, so the old content is dropped and only the new line
    // remains.
    testing::write_text_file(file(), std::string(40000 - 59, 'x'));
    m_logger.write(LogLevel::Info, "tesvane_lib", message);
    EXPECT_EQ(std::filesystem::file_size(file()), 60u) << "one byte more starts the file afresh";
}

TEST_F(LoggerFileTest, FullFileFoundAtStartIsDeleted) {
    // At start a file of exactly 40000 bytes counts as full, although a write may fill it to that
    // size. It is created again only by the next write.
    testing::write_text_file(file(), std::string(40000, 'x'));
    configure();
    EXPECT_FALSE(std::filesystem::exists(file()));
    m_logger.write(LogLevel::Info, "tesvane_lib", "first");
    EXPECT_EQ(testing::read_text_file(file()), "[2025-03-15][10:20:30][tesvane_lib][INFO] first\n");
}

TEST_F(LoggerFileTest, OverlongLineGoesWholeIntoAnEmptyFile) {
    configure();
    m_logger.write(LogLevel::Info, "tesvane_lib", "a");
    m_logger.write(LogLevel::Info, "tesvane_lib", std::string(50000, 'y'));
    // The line takes 42 + 50000 + 1 = 50043 bytes, more than the limit, yet it is neither cut nor
    // refused. The size also shows that the earlier "a" line is gone.
    EXPECT_EQ(std::filesystem::file_size(file()), prefix_size() + 50000 + 1);
}

//! Opens the FIFO's read end, which lets a writer blocked in opening it go on; closed when dropped.
class FifoReader {
public:
    explicit FifoReader(std::filesystem::path const& path) : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK)) {}
    ~FifoReader() {
        if (m_fd >= 0) ::close(m_fd);
    }
    //! What writers have put into the FIFO so far.
    std::string drain() {
        std::string got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
        return got;
    }

private:
    int m_fd;
};

TEST_F(LoggerFileTest, ALogThatIsNotARegularFileIsLeftAloneAndStandardErrorSaysSoOnce) {
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    configure();
    // On a thread of its own: a log whose writes block would hang the test, so a reader frees it.
    auto writes = std::async(std::launch::async, [this] {
        m_logger.write(LogLevel::Info, "tesvane_lib", "one");
        m_logger.write(LogLevel::Warn, "Gtk", "two");
    });
    bool const finished = writes.wait_for(60s) == std::future_status::ready;
    std::optional<FifoReader> release;
    if (!finished) {
        release.emplace(file());
        while (writes.wait_for(100ms) != std::future_status::ready) release->drain();
    }
    std::string const said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(finished) << "writing the log blocked on its FIFO";
    EXPECT_EQ(said, "[2025-03-15][10:20:30][tesvane_lib][WARN] 日志文件无法写入：" + file().string() +
                        "（不是普通文件），日志只写到标准输出\n");

    // With a reader at the other end, nothing goes into it either.
    FifoReader reader(file());
    m_logger.write(LogLevel::Info, "tesvane_lib", "three");
    EXPECT_EQ(reader.drain(), "");
}

//! What a logger set up on `path` says on standard error while it writes two lines.
std::string standard_error_of_two_lines(std::filesystem::path const& path) {
    Logger logger;
    ::testing::internal::CaptureStderr();
    logger.configure(path, false, [] { return fixed_time(); });
    logger.write(LogLevel::Info, "tesvane_lib", "one");
    logger.write(LogLevel::Info, "tesvane_lib", "two");
    return ::testing::internal::GetCapturedStderr();
}

std::string refusal_notice(std::filesystem::path const& path, std::string const& reason) {
    return "[2025-03-15][10:20:30][tesvane_lib][WARN] 日志文件无法写入：" + path.string() + "（" + reason +
           "），日志只写到标准输出\n";
}

TEST(LoggerFileRefused, ALogThatCannotBeOpenedIsSaidOnceWithWhy) {
    struct Case {
        char const* what;
        std::function<std::filesystem::path(std::filesystem::path const&)> make;  // the log's path
        char const* reason;
    };
    Case cases[] = {
        {"a folder in its place",
         [](auto const& dir) {
             std::filesystem::create_directories(dir / "tesvane.log");
             return dir / "tesvane.log";
         },
         "不是普通文件"},
        {"no logs folder", [](auto const& dir) { return dir / "logs" / "tesvane.log"; }, "No such file or directory"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        auto path = c.make(dir.path());
        EXPECT_EQ(standard_error_of_two_lines(path), refusal_notice(path, c.reason));
        EXPECT_FALSE(std::filesystem::is_regular_file(path));
    }
}

TEST(LoggerFileRefused, ASymbolicLinkInPlaceOfTheLogIsNotFollowed) {
    struct Case {
        char const* what;
        bool target_exists;
    };
    for (Case c : {Case{"a link to a file", true}, Case{"a dangling link", false}}) {
        SCOPED_TRACE(c.what);
        testing::TempDir dir;
        auto target = dir / "elsewhere.txt";
        if (c.target_exists) testing::write_text_file(target, "not the log");
        auto path = dir / "tesvane.log";
        std::filesystem::create_symlink(target, path);
        EXPECT_EQ(standard_error_of_two_lines(path), refusal_notice(path, "不是普通文件"));
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        if (c.target_exists) {
            EXPECT_EQ(testing::read_text_file(target), "not the log");
        } else {
            EXPECT_FALSE(std::filesystem::exists(target)) << "the link's target was made";
        }
    }
}

TEST(GlibLog, RecordsOfTheLibrariesGoRedactedIntoTheLogFile) {
    testing::TempDir dir;
    Logger& logger = Logger::instance();
    logger.configure(dir / "tesvane.log", false, [] { return fixed_time(); });
    route_glib_log();
    g_log("Gtk", G_LOG_LEVEL_WARNING, "cannot load https://cdn.example.org/theme.css (%d)", 404);
    g_log("GLib-GIO", G_LOG_LEVEL_CRITICAL, "g_file_new: assertion 'path != NULL' failed");
    g_log_structured("WebKit", G_LOG_LEVEL_MESSAGE, "MESSAGE", "web process at %s", "ws://127.0.0.1:9222/devtools");
    g_log("Gtk", G_LOG_LEVEL_DEBUG, "dropped");
    g_log(nullptr, G_LOG_LEVEL_INFO, "no domain");
    g_log("Gtk", G_LOG_LEVEL_WARNING, "Locale not supported by C library.\n\tUsing the fallback 'C' locale.");
    g_log("Gdk", G_LOG_LEVEL_MESSAGE, "ends with a line break\n");
    std::string text = testing::read_text_file(dir / "tesvane.log");
    logger.configure(std::nullopt, true);
    EXPECT_EQ(text,
              "[2025-03-15][10:20:30][Gtk][WARN] cannot load [地址已隐藏] (404)\n"
              "[2025-03-15][10:20:30][GLib-GIO][ERROR] g_file_new: assertion 'path != NULL' failed\n"
              "[2025-03-15][10:20:30][WebKit][INFO] web process at [地址已隐藏]\n"
              "[2025-03-15][10:20:30][glib][INFO] no domain\n"
              "[2025-03-15][10:20:30][Gtk][WARN] Locale not supported by C library. Using the fallback 'C' locale.\n"
              "[2025-03-15][10:20:30][Gdk][INFO] ends with a line break\n");
}

[[noreturn]] void carry_on_by_exiting() { _exit(7); }

TEST(GlibLog, ARescuedFatalRecordIsLoggedAndCarriedOnInPlaceOfTheAbort) {
    testing::TempDir dir;
    auto write_records = [&](char const* fatal) {
        Logger::instance().configure(dir / "tesvane.log", false, [] { return fixed_time(); });
        route_glib_log();
        rescue_fatal_record({"launch failed:", carry_on_by_exiting});
        g_log(nullptr, G_LOG_LEVEL_WARNING, "launch failed: only a warning");
        g_log(nullptr, G_LOG_LEVEL_ERROR, "%s (%d)", fatal, 5);
    };
    EXPECT_EXIT(write_records("launch failed: short read"), ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(testing::read_text_file(dir / "tesvane.log"),
              "[2025-03-15][10:20:30][glib][WARN] launch failed: only a warning\n"
              "[2025-03-15][10:20:30][glib][ERROR] launch failed: short read (5)\n");
    // Any other fatal record still ends the process as GLib ends it.
    EXPECT_EXIT(write_records("another failure"), ::testing::KilledBySignal(SIGTRAP), "");
}

}  // namespace
}  // namespace tesvane
