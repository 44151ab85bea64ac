// Drives the real window under Xvfb and a private session bus: the page through the scheme, a
// round trip, refusals, an event, the window's geometry, single instance and persistent storage;
// then page scenarios: a killed web process, pages that keep dying, two pickers at once, a second
// start with a full log.
// Runs as `host_window_driver APP OUTPUT_DIR` (see tests/suites/host.cmake).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process_tree.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

fs::path g_app;
fs::path g_output;
fs::path g_folder;  // the copied program and its data folder, shared by the tests in order

constexpr auto k_start_timeout = 120s;  // a sanitizer build of WebKit's client starts slowly

//! One started program, in its own process group; killed with its group when dropped.
class Child {
public:
    //! `unset` names the inherited variables the program must not see.
    Child(std::vector<std::string> const& argv, std::vector<std::string> const& extra_env,
          std::optional<fs::path> const& output = std::nullopt, std::vector<std::string> const& unset = {}) {
        std::vector<std::string> env_strings(extra_env);
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            bool dropped = std::any_of(unset.begin(), unset.end(),
                                       [&](std::string const& name) { return entry.starts_with(name + "="); });
            if (!dropped) env_strings.push_back(std::move(entry));
        }
        std::vector<char*> env;
        for (auto& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        std::vector<std::string> args(argv);
        std::vector<char*> arg_ptrs;
        for (auto& s : args) arg_ptrs.push_back(s.data());
        arg_ptrs.push_back(nullptr);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (output) {
            posix_spawn_file_actions_addopen(&actions, 1, output->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        }
        int rc = posix_spawn(&m_pid, arg_ptrs[0], &actions, &attr, arg_ptrs.data(), env.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) m_pid = -1;
    }
    ~Child() { kill_group(); }
    Child(Child const&) = delete;
    Child& operator=(Child const&) = delete;

    pid_t pid() const { return m_pid; }

    //! The exit status, or absent when it is still running after `timeout`.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
        if (m_status) return m_status;
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    void kill_group() {
        if (m_pid <= 0 || m_status) return;
        kill(-m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_status = -1;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

//! Standard output of a short tool run (xwininfo, xprop); empty on failure.
std::string capture(std::vector<std::string> argv) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (auto& s : argv) args.push_back(s.data());
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(fds[0]);
    return out;
}

std::vector<json> read_reports(fs::path const& path) {
    std::vector<json> out;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        json value = json::parse(line, nullptr, false);
        if (!value.is_discarded()) out.push_back(value);
    }
    return out;
}

//! Waits for the page's first report of `stage` that `wanted` accepts (or its error report).
template <typename Wanted>
std::optional<json> wait_for_report(fs::path const& path, std::string const& stage, Wanted wanted,
                                    std::chrono::milliseconds timeout, Child* child) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (auto const& report : read_reports(path)) {
            if (report.value("stage", "") == stage && wanted(report)) return report;
            if (report.value("stage", "") == "error") {
                ADD_FAILURE() << "the page failed: " << report.dump();
                return std::nullopt;
            }
        }
        if (child && child->wait_exit(0ms)) {
            ADD_FAILURE() << "the program ended (status " << *child->wait_exit(0ms) << ") before the page reported "
                          << stage;
            return std::nullopt;
        }
        std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "no report of stage " << stage << " within the time limit";
    return std::nullopt;
}

//! Waits for the page's report of `stage` (or its error report).
std::optional<json> wait_for_stage(fs::path const& path, std::string const& stage, std::chrono::milliseconds timeout,
                                   Child* child = nullptr) {
    return wait_for_report(path, stage, [](json const&) { return true; }, timeout, child);
}

std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

size_t count_of(std::string const& haystack, std::string const& needle) {
    size_t n = 0;
    for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + needle.size())) ++n;
    return n;
}

int geometry_value(std::string const& info, std::string const& field) {
    std::smatch m;
    std::regex re(field + R"(:\s+(-?\d+))");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
}

//! A listening socket on 127.0.0.1 that the page must never reach.
class LoopbackProbe {
public:
    LoopbackProbe() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(m_fd, 8) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackProbe() {
        if (m_fd >= 0) close(m_fd);
    }
    std::string address() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    int port() const { return m_port; }
    //! True when something connected since the start.
    bool reached() const {
        int client = accept(m_fd, nullptr, nullptr);
        if (client < 0) return false;
        close(client);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

LoopbackProbe g_probe;

//! The private folders under the programs' temporary folder whose name gives `pid` as owner.
std::vector<fs::path> private_folders_of(fs::path const& base, pid_t pid) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (auto const& entry : fs::directory_iterator(base, ec)) {
        if (entry.path().filename().string().starts_with("tesvane-" + std::to_string(pid) + "-")) found.push_back(entry.path());
    }
    return found;
}

//! An id that no process has any more: a child's that has ended and been reaped.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

class HostWindow : public ::testing::Test {
protected:
    static fs::path temp_base() { return g_folder / "tmp"; }
    fs::path report_path() const { return g_folder / "report.jsonl"; }
    std::unique_ptr<Child> start() {
        return std::make_unique<Child>(
            std::vector<std::string>{(g_folder / "tesvane").string(), "--ignored-argument", "/elsewhere"},
            std::vector<std::string>{"NO_AT_BRIDGE=1", "TMPDIR=" + temp_base().string(), "TESVANE_TEST_PROBE=" + g_probe.address(), "TESVANE_TEST_PICK=" + (g_folder / "成绩 单.xlsx").string(), "TESVANE_TEST_REPORT=" + report_path().string(),
                                     "TESVANE_TEST_SCREENSHOT=" + (g_output / "host-window.png").string()});
    }
    std::string window_info() { return capture({"xwininfo", "-name", "汇单通"}); }
};

TEST_F(HostWindow, FirstStartShowsThePageAnswersCallsAndHandsASecondStartOver) {
    // A crashed earlier run's private folder, with a filled document in it and the lock file
    // that nobody holds any more.
    fs::path stale = temp_base() / ("tesvane-" + std::to_string(dead_pid()) + "-Crash1");
    fs::create_directories(stale / "tesvane_lo_1");
    std::ofstream(stale / "tesvane_lo_1" / "001_张三.fodt") << "<personal/>";
    std::ofstream(stale / ".owner.lock");
    auto first = start();
    ASSERT_GT(first->pid(), 0);

    auto loaded = wait_for_stage(report_path(), "loaded", k_start_timeout, first.get());
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(fs::exists(stale)) << "the start did not remove a dead run's private folder";
    auto first_folders = private_folders_of(temp_base(), first->pid());
    EXPECT_EQ(first_folders.size(), 1u);
    EXPECT_EQ((*loaded)["href"], "tesvane://localhost/index.html");
    EXPECT_EQ((*loaded)["stored"], nullptr);
    EXPECT_EQ((*loaded)["bridge"], "object");

    auto results_report = wait_for_stage(report_path(), "results", 60s, first.get());
    ASSERT_TRUE(results_report);
    json const& results = (*results_report)["results"];
    SCOPED_TRACE(results.dump(2));
    EXPECT_EQ(results["echo"], json::parse(R"({"ok":true,"value":{"text":"汉字 & <b>"}})"));
    EXPECT_EQ(results["version"], json::parse(R"({"ok":true,"value":"0.1.13"})"));
    EXPECT_EQ(results["refused"], json::parse(R"({"ok":false,"error":"Command plugin:window|close not allowed by ACL"})"));
    EXPECT_EQ(results["unhandled"], json::parse(R"({"ok":false,"error":"Command plugin:app|name not found"})"));
    EXPECT_EQ(results["unknown"], json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));
    EXPECT_EQ(results["theme"], json::parse(R"({"ok":true,"value":null})"));
    ASSERT_EQ(results["event"]["got"].size(), 1u);
    EXPECT_EQ(results["event"]["got"][0],
              json({{"event", "print-progress"}, {"id", results["event"]["eventId"]}, {"payload", {{"seq", 3}, {"status", "done"}}}}));
    EXPECT_EQ(results["dialogSeen"], json::parse(R"({"title":"软件更新","text":"发现新版本 0.2.0，是否现在下载安装？"})"));
    EXPECT_EQ(results["dialog"], json::parse(R"({"ok":true,"value":"Cancel"})"));
    EXPECT_EQ(results["chooserSeen"], json::parse(R"({"title":"选择数据源表格","filters":["表格文件"],"open":1})"));
    EXPECT_EQ(results["picked"], json({{"ok", true}, {"value", (g_folder / "成绩 单.xlsx").string()}}));
    ASSERT_GT(g_probe.port(), 0);
    EXPECT_EQ(results["foreignFetch"], false);
    EXPECT_EQ(results["foreignImage"], false);
    EXPECT_FALSE(g_probe.reached()) << "the page loaded something from another origin";
    EXPECT_EQ(results["newWindow"], true);
    EXPECT_EQ(results["fetchOwn"], true);
    EXPECT_EQ(results["fallback"], true);
    EXPECT_EQ(results["screenshot"], json::parse(R"({"ok":true,"value":true})"));

    json const& state = (*results_report)["state"];
    EXPECT_EQ(state["title"], "汇单通");
    EXPECT_EQ(state["width"], 1380);
    EXPECT_EQ(state["height"], 980);
    EXPECT_EQ(state["hasIcon"], true);
    EXPECT_EQ(state["preferDark"], true);

    // The X server's view: size, centred position, minimum size, icon.
    std::string info = window_info();
    std::string root = capture({"xwininfo", "-root"});
    EXPECT_EQ(geometry_value(info, "Width"), 1380) << info;
    EXPECT_EQ(geometry_value(info, "Height"), 980) << info;
    EXPECT_EQ(geometry_value(info, "Absolute upper-left X"), (geometry_value(root, "Width") - 1380) / 2) << info;
    EXPECT_EQ(geometry_value(info, "Absolute upper-left Y"), (geometry_value(root, "Height") - 980) / 2) << info;
    std::smatch id;
    ASSERT_TRUE(std::regex_search(info, id, std::regex(R"(Window id: (0x[0-9a-f]+))"))) << info;
    std::string hints = capture({"xprop", "-id", id[1], "WM_NORMAL_HINTS", "WM_CLASS"});
    EXPECT_NE(hints.find("program specified minimum size: 1040 by 680"), std::string::npos) << hints;
    EXPECT_NE(hints.find("\"com.orvek.tesvane\""), std::string::npos) << hints;
    std::string icon = capture({"xprop", "-id", id[1], "-notype", "_NET_WM_ICON"});
    EXPECT_NE(icon.find("Icon (128 x 128)"), std::string::npos) << icon.substr(0, 80);

    auto navigation = wait_for_stage(report_path(), "navigation", 30s, first.get());
    ASSERT_TRUE(navigation);
    EXPECT_EQ((*navigation)["href"], "tesvane://localhost/index.html");

    // Second start: the page hid the window; the second process shows it and ends with 0.
    ASSERT_TRUE(wait_for_stage(report_path(), "hidden", 30s, first.get()));
    EXPECT_NE(window_info().find("Map State: IsUnMapped"), std::string::npos);
    auto second = start();
    auto second_status = second->wait_exit(60s);
    ASSERT_TRUE(second_status) << "the second start did not end";
    EXPECT_EQ(*second_status, 0);
    // The second start's clean-up leaves the running first's folder alone.
    EXPECT_EQ(private_folders_of(temp_base(), first->pid()), first_folders);
    auto shown = wait_for_stage(report_path(), "shown", 30s, first.get());
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["state"]["visible"], true);
    EXPECT_EQ((*shown)["state"]["active"], true) << shown->dump();
    EXPECT_NE(window_info().find("Map State: IsViewable"), std::string::npos);
    EXPECT_EQ(count_of(capture({"xwininfo", "-root", "-tree"}), "\"汇单通\""), 1u);

    // Closing the window ends the program.
    auto status = first->wait_exit(60s);
    ASSERT_TRUE(status) << "closing the window did not end the program";
    EXPECT_EQ(*status, 0);
    // It ends with _exit, and still takes its private folder with it.
    EXPECT_TRUE(private_folders_of(temp_base(), first->pid()).empty());

    // One start line: the second start never ran the setup.
    std::string log = read_file(g_folder / "data" / "logs" / "tesvane.log");
    EXPECT_EQ(count_of(log, "Tesvane 启动 v0.1.13 | 数据目录: " + (g_folder / "data").string()), 1u) << log;
    EXPECT_NE(log.find("演示数据：数据源 = "), std::string::npos) << log;
    EXPECT_NE(log.find("演示数据：模板 = "), std::string::npos) << log;
}

TEST_F(HostWindow, LocalStorageSurvivesARestart) {
    fs::remove(report_path());
    auto again = start();
    auto loaded = wait_for_stage(report_path(), "loaded", k_start_timeout, again.get());
    ASSERT_TRUE(loaded);
    EXPECT_EQ((*loaded)["stored"], "persisted");
}

//! The date and time fields with which every line of the program's log begins.
std::string const k_line_start = R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])";

//! A program copy of its own in a fresh folder, started with one page scenario.
class ScenarioWindow : public ::testing::Test {
protected:
    ScenarioWindow() { m_folder = program_copy("/tmp/tesvane-scenario-XXXXXX"); }
    ~ScenarioWindow() override {
        m_app.reset();
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    static fs::path program_copy(std::string pattern) {
        fs::path folder = mkdtemp(pattern.data());
        std::error_code ec;
        fs::create_hard_link(g_app, folder / "tesvane", ec);
        if (ec) fs::copy_file(g_app, folder / "tesvane");
        std::ofstream(folder / "成绩 单.xlsx") << "a file to pick";
        return folder;
    }
    void start(std::string const& scenario, std::vector<std::string> extra_env = {}) {
        std::vector<std::string> env{"NO_AT_BRIDGE=1", "TESVANE_TEST_SCENARIO=" + scenario,
                                     "TESVANE_TEST_PICK=" + (m_folder / "成绩 单.xlsx").string(),
                                     "TESVANE_TEST_REPORT=" + report_path().string()};
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        m_app = std::make_unique<Child>(std::vector<std::string>{(m_folder / "tesvane").string()}, env,
                                        m_folder / "output.txt");
        ASSERT_GT(m_app->pid(), 0);
    }
    fs::path report_path() const { return m_folder / "report.jsonl"; }
    //! A folder for TMPDIR, so the program's private folder can be looked for.
    fs::path temp_base() const {
        fs::create_directories(m_folder / "tmp");
        return m_folder / "tmp";
    }
    std::string log() const { return read_file(m_folder / "data" / "logs" / "tesvane.log"); }
    bool running() { return !m_app->wait_exit(0ms); }
    //! The crash scenario's page that loads after the first one died.
    void expect_the_next_page_follows_and_stops_the_job() {
        auto recovered = wait_for_stage(report_path(), "crash-recovered", k_start_timeout, m_app.get());
        ASSERT_TRUE(recovered) << read_file(m_folder / "output.txt");
        SCOPED_TRACE(recovered->dump(2));
        EXPECT_EQ((*recovered)["load"], 2);
        EXPECT_EQ((*recovered)["progressSeen"], true) << "the running job's events reach the new page";
        EXPECT_EQ((*recovered)["stop"], json::parse(R"({"ok":true,"value":null})"));
        EXPECT_EQ((*recovered)["done"], json::parse(R"({"stopped":true,"childKilled":true})"));
    }

    fs::path m_folder;
    std::unique_ptr<Child> m_app;
};

TEST_F(ScenarioWindow, KilledWebProcessReloadsThePageWhichGetsTheRunsEventsAndStopsIt) {
    start("crash");
    auto ready = wait_for_stage(report_path(), "crash-ready", k_start_timeout, m_app.get());
    ASSERT_TRUE(ready);
    EXPECT_EQ((*ready)["state"]["acceleration"], "never");

    auto web = tesvane::testing::descendants_named(m_app->pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u) << "one web process below the program";
    ASSERT_EQ(kill(web[0], SIGKILL), 0);

    expect_the_next_page_follows_and_stops_the_job();
    EXPECT_TRUE(running());
    EXPECT_NE(log().find("[tesvane::host][ERROR] 页面进程已终止（崩溃），250 毫秒后重新加载页面\n"), std::string::npos) << log();
}

//! A web process below the program that is none of `known`, looked for without pause so it is
//! found as soon as it has started; absent when the program ends or none comes in time.
std::optional<pid_t> wait_for_new_web_process(Child& app, std::vector<pid_t> const& known,
                                              std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !app.wait_exit(0ms)) {
        for (pid_t pid : tesvane::testing::descendants_named(app.pid(), "WebKitWebProces"))
            if (std::find(known.begin(), known.end(), pid) == known.end()) return pid;
        std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
}

//! Kills the successors of the killed web processes as they start (as ones that crash at once
//! would): each at 0, 0 and 10 ms after it appears. Fails when one does not come.
::testing::AssertionResult kill_successors_as_they_start(Child& app, std::vector<pid_t>& killed) {
    for (auto after : {0ms, 0ms, 10ms}) {
        auto next = wait_for_new_web_process(app, killed, k_start_timeout);
        if (!next)
            return ::testing::AssertionFailure() << "no web process came after " << killed.size() << " killed; status "
                                                 << app.wait_exit(0ms).value_or(-1);
        std::this_thread::sleep_for(after);  // the moment of the kill, not a wait for anything
        if (kill(*next, SIGKILL) != 0) return ::testing::AssertionFailure() << "kill " << *next << " failed";
        killed.push_back(*next);
    }
    return ::testing::AssertionSuccess();
}

//! The reloads scenario's page in a program copy of its own.
class ReloadWindow : public ScenarioWindow {
protected:
    //! Starts the program and gives its one web process, once the first page has loaded.
    pid_t start_and_find_web_process(std::string const& scenario = "reloads", std::vector<std::string> extra_env = {}) {
        start(scenario, std::move(extra_env));
        if (!wait_for_load(1)) return -1;
        auto web = tesvane::testing::descendants_named(m_app->pid(), "WebKitWebProces");
        EXPECT_EQ(web.size(), 1u) << "one web process below the program";
        return web.empty() ? -1 : web[0];
    }
    //! The report of the `load`th page that loaded, which also answered a command.
    std::optional<json> wait_for_load(int load) {
        auto loaded = wait_for_report(report_path(), "page-loaded", [&](json const& r) { return r["load"] == load; },
                                      k_start_timeout, m_app.get());
        if (!loaded) ADD_FAILURE() << read_file(m_folder / "output.txt");
        return loaded;
    }
};

TEST_F(ReloadWindow, PagesThatKeepDyingAreReloadedLaterEachTime) {
    std::vector<pid_t> killed{start_and_find_web_process()};
    ASSERT_GT(killed[0], 0);
    for (auto delay : {250ms, 500ms, 1000ms}) {
        SCOPED_TRACE(delay.count());
        auto killed_at = std::chrono::steady_clock::now();
        ASSERT_EQ(kill(killed.back(), SIGKILL), 0);
        auto next = wait_for_new_web_process(*m_app, killed, k_start_timeout);
        ASSERT_TRUE(next) << read_file(m_folder / "output.txt");
        EXPECT_GE(std::chrono::steady_clock::now() - killed_at, delay) << "the page came back too soon";
        killed.push_back(*next);
        // Killed only once it has loaded and answered, so it died as a page, not as it started.
        auto load = static_cast<int>(killed.size());
        auto back = wait_for_load(load);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["echo"], json({{"ok", true}, {"value", {{"load", load}}}}));
        EXPECT_NE(log().find("[tesvane::host][ERROR] 页面进程已终止（崩溃），" + std::to_string(delay.count()) +
                             " 毫秒后重新加载页面\n"),
                  std::string::npos)
            << log();
    }
    EXPECT_TRUE(running());
}

TEST_F(ReloadWindow, WebProcessesKilledAsTheyStartLeaveTheProgramRunningAndThePageComesBack) {
    std::vector<pid_t> killed{start_and_find_web_process("early-deaths", {"TMPDIR=" + temp_base().string()})};
    ASSERT_GT(killed[0], 0);
    ASSERT_EQ(kill(killed[0], SIGKILL), 0);
    ASSERT_TRUE(kill_successors_as_they_start(*m_app, killed)) << read_file(m_folder / "output.txt");
    auto back = wait_for_load(2);
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["echo"], json::parse(R"({"ok":true,"value":{"load":2}})"));

    // The page then closes the window: the program ends as it always does.
    auto status = m_app->wait_exit(k_start_timeout);
    ASSERT_TRUE(status) << "closing the window did not end the program";
    EXPECT_EQ(*status, 0) << read_file(m_folder / "output.txt");
    EXPECT_TRUE(private_folders_of(temp_base(), m_app->pid()).empty());
    // GLib's records of the main thread still reach the log after the failed starts.
    std::string const text = log();
    EXPECT_TRUE(std::regex_search(text, std::regex("(^|\n)" + k_line_start + R"(\[tesvane-test\]\[WARN\] 第 2 个页面已加载\n)")))
        << text << read_file(m_folder / "output.txt");
    // Those killed at once never told their id; one killed 10 ms late may have.
    auto failed_starts = count_of(text, "[glib][ERROR] readPIDFromPeer: Unexpected short read from PID socket.");
    EXPECT_GE(failed_starts, 2u) << text;
    EXPECT_EQ(count_of(text, "[tesvane::host][ERROR] WebKit 子进程未能启动，重新启动未加载页面的进程\n"), failed_starts)
        << text;
}

TEST_F(ScenarioWindow, ARunningJobGoesOnWhileWebProcessesDieAsTheyStart) {
    start("crash");
    ASSERT_TRUE(wait_for_stage(report_path(), "crash-ready", k_start_timeout, m_app.get()));
    auto web = tesvane::testing::descendants_named(m_app->pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u) << "one web process below the program";
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
    ASSERT_TRUE(kill_successors_as_they_start(*m_app, web)) << read_file(m_folder / "output.txt");

    expect_the_next_page_follows_and_stops_the_job();
    EXPECT_TRUE(running());
}

TEST_F(ScenarioWindow, SecondPickerWhileOneIsOpenAnswersAsCancelled) {
    start("pickers");
    auto done = wait_for_stage(report_path(), "pickers", 300s, m_app.get());
    ASSERT_TRUE(done) << read_file(m_folder / "output.txt");
    json const picked = {{"ok", true}, {"value", (m_folder / "成绩 单.xlsx").string()}};
    json const cancelled = {{"ok", true}, {"value", nullptr}};
    for (auto const& round : (*done)["rounds"]) {
        SCOPED_TRACE(round.dump());
        ASSERT_EQ(round["seen"].size(), 1u) << "a second chooser was shown";
        EXPECT_EQ(round["seen"][0]["open"], 1);
        json const& answers = round["answers"];
        EXPECT_TRUE((answers[0] == picked && answers[1] == cancelled) || (answers[0] == cancelled && answers[1] == picked));
        EXPECT_EQ(round["open"], 0);
        EXPECT_EQ(round["after"], json::parse("[true,true]"));
    }
    EXPECT_EQ((*done)["rounds"].size(), 8u);
    EXPECT_EQ((*done)["alive"]["ok"], true);
    EXPECT_TRUE(running());
    EXPECT_NE(log().find("[tesvane::host][INFO] 已有文件选择框打开"), std::string::npos) << log();
}

TEST_F(ScenarioWindow, RepliesLongAfterTheirCallAreDelivered) {
    start("late-replies");
    auto done = wait_for_stage(report_path(), "late-replies", k_start_timeout, m_app.get());
    ASSERT_TRUE(done) << read_file(m_folder / "output.txt");
    EXPECT_EQ((*done)["first"], json::parse(R"({"ok":true,"value":{"ms":12000,"n":1}})"));
    EXPECT_EQ((*done)["second"], json::parse(R"({"ok":true,"value":{"ms":16000,"n":2}})"));
    EXPECT_EQ((*done)["between"], json::parse("[true,true,true]"));
    EXPECT_EQ((*done)["alive"]["ok"], true);
    EXPECT_TRUE(running());
}

TEST_F(ScenarioWindow, SecondStartEndsBeforeItOpensTheLog) {
    start("idle");
    ASSERT_TRUE(wait_for_stage(report_path(), "idle", k_start_timeout, m_app.get()));
    // A second copy in a folder of its own, whose log is full: opening it would delete it.
    fs::path second = program_copy("/tmp/tesvane-second-XXXXXX");
    fs::create_directories(second / "data" / "logs");
    std::string const full(40000, 'x');
    std::ofstream(second / "data" / "logs" / "tesvane.log") << full;
    Child again({(second / "tesvane").string()}, {"NO_AT_BRIDGE=1"}, second / "output.txt");
    auto status = again.wait_exit(60s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(*status, 0) << read_file(second / "output.txt");
    std::string const kept = read_file(second / "data" / "logs" / "tesvane.log");
    EXPECT_TRUE(kept == full) << "the log now holds " << kept.size() << " bytes: " << kept.substr(0, 200);
    EXPECT_TRUE(running());
    std::error_code ec;
    fs::remove_all(second, ec);
}

TEST_F(ScenarioWindow, GtksStartUpRecordUnderAnUnknownLocaleReachesTheLogInTheProgramsFormat) {
    start("idle", {"LC_ALL=tv_XX.UTF-8", "LANG=tv_XX.UTF-8"});
    ASSERT_TRUE(wait_for_stage(report_path(), "idle", k_start_timeout, m_app.get())) << read_file(m_folder / "output.txt");
    std::string const text = log();
    std::smatch gtk_line;
    ASSERT_TRUE(std::regex_search(text, gtk_line,
                                  std::regex("(^|\n)" + k_line_start +
                                             R"(\[Gtk\]\[WARN\] Locale not supported by C library\. Using the fallback 'C' locale\.\n)")))
        << text;
    // The log was open before GTK started: its record comes before the start line.
    size_t start_line = text.find("Tesvane 启动 v0.1.13");
    ASSERT_NE(start_line, std::string::npos) << text;
    EXPECT_LT(static_cast<size_t>(gtk_line.position(0)), start_line) << text;
    // Nothing of this process in GLib's own format on standard error (the web process, a child
    // of WebKit's, writes its own).
    std::string const output = read_file(m_folder / "output.txt");
    EXPECT_EQ(output.find("(com.orvek.tesvane:" + std::to_string(m_app->pid()) + "):"), std::string::npos) << output;
    EXPECT_TRUE(running());
}

TEST_F(ScenarioWindow, ALogThatIsAFifoHoldsNothingUpAndIsSaidOnce) {
    fs::path const fifo = m_folder / "data" / "logs" / "tesvane.log";
    fs::create_directories(fifo.parent_path());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    start("idle");
    ASSERT_TRUE(wait_for_stage(report_path(), "idle", k_start_timeout, m_app.get())) << read_file(m_folder / "output.txt");
    std::string const output = read_file(m_folder / "output.txt");
    EXPECT_EQ(count_of(output, "[tesvane_lib][WARN] 日志文件无法写入：" + fifo.string() + "（不是普通文件），日志只写到标准输出\n"), 1u)
        << output;
    // The lines go on to standard output.
    EXPECT_NE(output.find("[tesvane_lib][INFO] Tesvane 启动 v0.1.13"), std::string::npos) << output;
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(running());
}

//! A program copy of its own in a fresh folder, for the start-up failures.
class StartupFailure : public ::testing::Test {
protected:
    StartupFailure() {
        char pattern[] = "/tmp/tesvane-startup-XXXXXX";
        m_folder = mkdtemp(pattern);
        std::error_code ec;
        fs::create_hard_link(g_app, m_folder / "tesvane", ec);
        if (ec) fs::copy_file(g_app, m_folder / "tesvane");
    }
    ~StartupFailure() override {
        std::error_code ec;
        fs::remove_all(m_folder, ec);
    }
    //! Runs the program to its end; its exit status (absent on a time-out) and its output.
    std::pair<std::optional<int>, std::string> run(std::vector<std::string> env, std::vector<std::string> unset = {}) {
        env.push_back("NO_AT_BRIDGE=1");
        Child child({(m_folder / "tesvane").string()}, env, m_folder / "output.txt", unset);
        auto status = child.wait_exit(k_start_timeout);
        return {status, read_file(m_folder / "output.txt")};
    }
    fs::path m_folder;
};

TEST_F(StartupFailure, ContextThatCannotBeBuiltEndsWith101BeforeAnyWindow) {
    auto [status, output] = run({"TESVANE_TEST_CONTEXT_FAILS=1"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_NE(output.find("the generated context failed during its creation: asset table missing\n"), std::string::npos)
        << output;
    EXPECT_EQ(capture({"xwininfo", "-root", "-tree"}).find("\"汇单通\""), std::string::npos);
}

TEST_F(StartupFailure, DataFolderThatCannotBeMadeEndsWith101) {
    std::ofstream(m_folder / "data") << "a file where the data folder belongs";
    auto [status, output] = run({});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 101);
    EXPECT_EQ(output.rfind("打开 data/tesvane.db 失败", 0), 0u) << output;
}

TEST_F(StartupFailure, StartWithoutADisplaySaysSoInTheLog) {
    auto [status, output] = run({}, {"DISPLAY", "WAYLAND_DISPLAY"});
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 1) << output;
    std::string const log = read_file(m_folder / "data" / "logs" / "tesvane.log");
    EXPECT_TRUE(std::regex_search(
        log, std::regex("(^|\n)" + k_line_start +
                        R"(\[tesvane::host\]\[ERROR\] 无法打开图形显示（DISPLAY：未设置，WAYLAND_DISPLAY：未设置），程序退出\n$)")))
        << log << output;
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: host_window_driver APP OUTPUT_DIR\n");
        return 2;
    }
    g_app = argv[1];
    g_output = argv[2];
    fs::create_directories(g_output);
    char pattern[] = "/tmp/tesvane-window-XXXXXX";
    if (!mkdtemp(pattern)) return 2;
    g_folder = pattern;
    // The data folder lives beside the executable, so each run gets its own copy of the program.
    std::error_code ec;
    fs::create_hard_link(g_app, g_folder / "tesvane", ec);
    if (ec) fs::copy_file(g_app, g_folder / "tesvane", fs::copy_options::overwrite_existing);
    std::ofstream(g_folder / "成绩 单.xlsx") << "a file to pick";
    fs::create_directories(g_folder / "tmp");
    int result = RUN_ALL_TESTS();
    fs::remove_all(g_folder, ec);
    return result;
}
