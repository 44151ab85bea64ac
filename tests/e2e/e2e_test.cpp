// The whole program from the outside, under Xvfb: the shipped tesvane on its first start, the
// real page driven through generation and printing of the demo rows to a private cupsd, and the
// page's web process killed while a generation or a print run goes on.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "printing/integration/cups_server.h"
#include "support/process_tree.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CupsServer;
using testing::TempDir;
using testing::read_text_file;

fs::path const k_build = TESVANE_BINARY_DIR;
// A sanitizer build of the host takes a while before its first window and log lines.
constexpr auto k_start_timeout = 120s;
fs::path const k_source = TESVANE_SOURCE_DIR;

fs::path test_output() {
    fs::path dir = k_build / "test-output";
    fs::create_directories(dir);
    return dir;
}

//! A fresh program folder: the executable, its demo folder and the queue helper, nothing else,
//! so the data folder beside it starts empty.
fs::path install_copy(TempDir const& dir, fs::path const& program) {
    fs::path exe = dir / "tesvane";
    fs::copy_file(program, exe);
    fs::copy(k_build / "demo", dir / "demo", fs::copy_options::recursive);
    fs::copy_file(k_build / "tesvane-printq", dir / "tesvane-printq");
    return exe;
}

//! The program under test, killed with its process group when the test ends.
class RunningProgram {
public:
    RunningProgram(fs::path const& exe, std::vector<std::string> env) {
        SpawnRequest request;
        request.program = exe;
        request.extra_env = std::move(env);
        m_stderr = exe.parent_path() / "stderr.txt";
        auto fd = open_log_file(m_stderr);
        if (fd.ok()) request.stderr_fd = fd.value().get();
        auto child = system_launcher().launch(request);
        if (child.ok()) m_child = std::move(child).value();
    }
    ~RunningProgram() {
        if (m_child) {
            m_child->kill_tree();
            m_child->wait(5000ms);
        }
    }
    bool started() const { return m_child != nullptr; }
    pid_t pid() const { return static_cast<pid_t>(m_child->pid()); }
    bool running() {
        auto status = m_child->poll();
        return status.ok() && !status.value();
    }
    std::string error_output() const { return read_text_file(m_stderr); }

private:
    std::unique_ptr<Child> m_child;
    fs::path m_stderr;
};

template <class Test>
bool wait_until(Test test, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!test()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

std::optional<std::string> stored_setting(fs::path const& db_path, std::string const& key) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    // The running program may be writing at this moment; wait for it as the program itself does.
    sqlite3_busy_timeout(db, 5000);
    std::optional<std::string> value;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT value FROM app_settings WHERE key = ?1", -1, &stmt, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_text(stmt, 0))
            value = reinterpret_cast<char const*>(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
}

bool contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

//! The demo spreadsheet's rows from its CSV twin: header line, then one vector per row.
std::vector<std::vector<std::string>> demo_rows() {
    std::ifstream in(k_source / "demo" / "模拟成绩单.csv");
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> cells;
        std::stringstream parts(line);
        std::string cell;
        while (std::getline(parts, cell, ',')) cells.push_back(cell);
        rows.push_back(std::move(cells));
    }
    return rows;
}

std::string pdf_text(fs::path const& pdf) {
    auto run = run_captured(SpawnRequest{"/usr/bin/pdftotext", {"-layout", pdf.string(), "-"}, -1, {}});
    return run.ok() && run.value().exit_code == 0 ? run.value().output : std::string();
}

//! Saves the whole X screen as a PNG in the test output (xwd, then netpbm's converters).
bool save_screen(std::string const& name) {
    fs::path xwd = test_output() / (name + ".xwd");
    fs::path pnm = test_output() / (name + ".pnm");
    fs::path png = test_output() / (name + ".png");
    auto step = [](std::string program, std::vector<std::string> args, fs::path const* into) {
        auto run = run_captured(SpawnRequest{std::move(program), std::move(args), -1, {}});
        if (!run.ok() || run.value().exit_code != 0) return false;
        if (into) std::ofstream(*into, std::ios::binary) << run.value().output;
        return true;
    };
    bool saved = step("/usr/bin/xwd", {"-root", "-silent", "-out", xwd.string()}, nullptr) &&
                 step("/usr/bin/xwdtopnm", {xwd.string()}, &pnm) && step("/usr/bin/pnmtopng", {pnm.string()}, &png);
    std::error_code ec;
    fs::remove(xwd, ec);
    fs::remove(pnm, ec);
    return saved && fs::file_size(png, ec) > 0;
}

//! The shipped program's first start in an empty folder: the demo files are seeded, logged, shown.
TEST(EndToEnd, FirstStartSeedsTheDemoDataAndOpensTheWindow) {
    TempDir dir;
    fs::path exe = install_copy(dir, k_build / "tesvane");
    fs::path log = dir / "data" / "logs" / "tesvane.log";
    fs::path db = dir / "data" / "tesvane.db";
    RunningProgram program(exe, {"NO_AT_BRIDGE=1"});
    ASSERT_TRUE(program.started());

    std::string const start = "Tesvane 启动 v0.1.13 | 数据目录: " + (dir / "data").string();
    std::string const sheet_line = "演示数据：数据源 = " + (dir / "demo" / "模拟成绩单.xlsx").string();
    std::string const template_line = "演示数据：模板 = " + (dir / "demo" / "通知单模板.docx").string();
    bool logged = wait_until(
        [&] {
            std::string text = read_text_file(log);
            return contains(text, start) && contains(text, sheet_line) && contains(text, template_line);
        },
        k_start_timeout);
    EXPECT_TRUE(logged) << "log:\n" << read_text_file(log) << "\nstderr:\n" << program.error_output();
    EXPECT_EQ(stored_setting(db, "excel_path"), (dir / "demo" / "模拟成绩单.xlsx").string());
    EXPECT_EQ(stored_setting(db, "template_path"), (dir / "demo" / "通知单模板.docx").string());
    EXPECT_TRUE(program.running()) << program.error_output();

    // The page reads the settings and loads the seeded table; give it a moment to draw.
    std::this_thread::sleep_for(5s);
    EXPECT_TRUE(save_screen("e2e-first-start"));
    EXPECT_TRUE(program.running()) << program.error_output();
}

struct Report {
    std::map<std::string, nlohmann::json> steps;
};

Report read_report(fs::path const& path) {
    Report report;
    std::istringstream lines(read_text_file(path));
    std::string line;
    while (std::getline(lines, line)) {
        auto value = nlohmann::json::parse(line, nullptr, false);
        if (value.is_object() && value.contains("step")) report.steps[value["step"].get<std::string>()] = value;
    }
    return report;
}

//! The real page, clicked through by the e2e program: every demo row becomes a PDF named after
//! its row number and first column and filled from its cells, and the PDFs reach the default queue in row order.
TEST(EndToEnd, PageGeneratesAndPrintsTheDemoRows) {
    CupsServer cups;
    if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
    TempDir dir;
    fs::path exe = install_copy(dir, k_build / "tests" / "tesvane_e2e_app");
    fs::path report_path = dir / "report.jsonl";
    RunningProgram program(exe, {"NO_AT_BRIDGE=1", "TESVANE_E2E_SCRIPT=" + (k_source / "tests" / "e2e" / "drive_page.js").string(),
                                 "TESVANE_TEST_REPORT=" + report_path.string(),
                                 "TESVANE_TEST_SCREENSHOT_DIR=" + test_output().string()});
    ASSERT_TRUE(program.started());

    bool ended = wait_until(
        [&] {
            auto steps = read_report(report_path).steps;
            return steps.count("settings") || steps.count("failed") || !program.running();
        },
        k_start_timeout + 150s);
    Report report = read_report(report_path);
    std::string log = read_text_file(dir / "data" / "logs" / "tesvane.log");
    ASSERT_TRUE(ended) << "log:\n" << log;
    ASSERT_EQ(report.steps.count("failed"), 0u) << report.steps["failed"].dump() << "\nlog:\n" << log;
    ASSERT_EQ(report.steps.count("settings"), 1u) << program.error_output() << "\nlog:\n" << log;

    auto rows = demo_rows();
    ASSERT_GT(rows.size(), 1u);
    size_t const row_count = rows.size() - 1;
    EXPECT_EQ(report.steps["loaded"]["statusLine"].get<std::string>().rfind("已载入 " + std::to_string(row_count) + " 行", 0), 0u)
        << report.steps["loaded"].dump();

    fs::path out = dir / "data" / "pdf_output";
    std::vector<std::string> expected_titles;
    size_t pdfs = 0;
    for (auto const& entry : fs::directory_iterator(out))
        if (entry.path().extension() == ".pdf") ++pdfs;
    EXPECT_EQ(pdfs, row_count);
    for (size_t i = 1; i < rows.size(); ++i) {
        auto const& row = rows[i];
        // Named by the row number, three digits at least, and the first column's value.
        std::string number = std::to_string(i);
        fs::path pdf = out / (std::string(3 - std::min<size_t>(3, number.size()), '0') + number + "_" + row[0] + ".pdf");
        SCOPED_TRACE(pdf.string());
        ASSERT_TRUE(fs::exists(pdf));
        std::string text = pdf_text(pdf);
        for (size_t c = 0; c < row.size(); ++c) EXPECT_TRUE(contains(text, row[c])) << "cell " << row[c] << " in\n" << text;
        EXPECT_FALSE(contains(text, "{$")) << text;
        expected_titles.push_back(pdf.string());
    }

    ASSERT_TRUE(cups.wait_until_drained(CupsServer::k_enabled, 30));
    EXPECT_EQ(cups.completed_titles(CupsServer::k_enabled), expected_titles) << report.steps["printed"].dump();
    // The page's own lines: every row made, every file sent, nothing stopped or failed.
    EXPECT_EQ(report.steps["generated"]["statusLine"], "完成：成功 " + std::to_string(row_count) + "，失败 0")
        << report.steps["generated"].dump();
    EXPECT_EQ(report.steps["printed"]["statusLine"],
              "打印：已送 " + std::to_string(row_count) + " 份到「" + CupsServer::k_enabled + "」")
        << report.steps["printed"].dump();
    EXPECT_TRUE(report.steps["printed"]["errorBar"].is_null()) << report.steps["printed"].dump();
    EXPECT_EQ(report.steps["settings"]["version"], "v0.1.13") << report.steps["settings"].dump();
    EXPECT_EQ(report.steps["settings"]["engine"], "LibreOffice") << report.steps["settings"].dump();
}

//! A program folder whose settings already point at a table of `rows` copies of the demo's rows,
//! the demo template and an output folder, with the given further settings.
class ReloadFixture {
public:
    ReloadFixture(size_t rows, std::map<std::string, std::string> settings) {
        m_exe = install_copy(m_dir, k_build / "tests" / "tesvane_e2e_app");
        auto demo = demo_rows();
        std::ofstream csv(m_dir / "名单.csv");
        csv << join(demo[0]) << "\n";
        for (size_t i = 0; i < rows; ++i) {
            auto row = demo[1 + i % (demo.size() - 1)];
            row[0] = std::to_string(3000001 + i);  // the name column: every file named apart
            if (i == 0) m_first_row = row;
            csv << join(row) << "\n";
        }
        csv.close();
        fs::copy_file(k_build / "demo" / "通知单模板.docx", m_dir / "模板.docx");
        settings["excel_path"] = (m_dir / "名单.csv").string();
        settings["template_path"] = (m_dir / "模板.docx").string();
        settings["output_dir"] = output().string();
        settings["demo_seeded"] = "1";
        write_settings(settings);
    }
    fs::path output() const { return m_dir / "out"; }
    fs::path report_path() const { return m_dir / "report.jsonl"; }
    fs::path db() const { return m_dir / "data" / "tesvane.db"; }
    std::string log() const { return read_text_file(m_dir / "data" / "logs" / "tesvane.log"); }
    //! The resume key the page computes for this batch (folder, template, table, row count, first row, format).
    std::string batch_key(size_t rows) const {
        std::string first;
        for (auto const& cell : m_first_row) first += cell;
        return output().string() + "|" + (m_dir / "模板.docx").string() + "|" + (m_dir / "名单.csv").string() + "|" +
               std::to_string(rows) + "|" + first + "|pdf";
    }
    std::unique_ptr<RunningProgram> start(std::string const& scenario) const {
        return std::make_unique<RunningProgram>(
            m_exe, std::vector<std::string>{"NO_AT_BRIDGE=1",
                                            "TESVANE_E2E_SCRIPT=" + (k_source / "tests" / "e2e" / "reload_page.js").string(),
                                            "TESVANE_E2E_SCENARIO=" + scenario,
                                            "TESVANE_TEST_REPORT=" + report_path().string()});
    }
    //! Waits for the page's report of `step` (false on its failure report, the program's end or the bound).
    bool wait_for(std::string const& step, RunningProgram& program, std::chrono::seconds bound) const {
        return wait_until(
            [&] {
                auto steps = read_report(report_path()).steps;
                return steps.count(step) || steps.count("failed") || !program.running();
            },
            bound) &&
               read_report(report_path()).steps.count(step);
    }
    nlohmann::json step(std::string const& name) const { return read_report(report_path()).steps[name]; }
    //! Everything a failed check wants to show.
    std::string evidence(RunningProgram const& program) const {
        return "report:\n" + read_text_file(report_path()) + "\nlog:\n" + log() + "\nstderr:\n" + program.error_output();
    }

private:
    static std::string join(std::vector<std::string> const& cells) {
        std::string line;
        for (size_t i = 0; i < cells.size(); ++i) line += (i ? "," : "") + cells[i];
        return line;
    }
    void write_settings(std::map<std::string, std::string> const& settings) const {
        fs::create_directories(m_dir / "data");
        sqlite3* handle = nullptr;
        ASSERT_EQ(sqlite3_open(db().c_str(), &handle), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(handle, "CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        for (auto const& [key, value] : settings) {
            sqlite3_stmt* stmt = nullptr;
            ASSERT_EQ(sqlite3_prepare_v2(handle, "INSERT INTO app_settings(key, value) VALUES(?1, ?2)", -1, &stmt, nullptr),
                      SQLITE_OK);
            sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(stmt, 2, value.c_str(), -1, SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
            sqlite3_finalize(stmt);
        }
        sqlite3_close(handle);
    }

    TempDir m_dir;
    fs::path m_exe;
    std::vector<std::string> m_first_row;
};

//! Kills the program's one web process, as a crash would.
void kill_web_process(RunningProgram const& program) {
    auto web = tesvane::testing::descendants_named(program.pid(), "WebKitWebProces");
    ASSERT_EQ(web.size(), 1u) << "one web process below the program";
    ASSERT_EQ(kill(web[0], SIGKILL), 0);
}

size_t files_with_extension(fs::path const& dir, std::string const& ext) {
    size_t n = 0;
    std::error_code ec;
    for (auto const& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ext) ++n;
    return n;
}

//! A 200-row generation, one LibreOffice at a time: the page that loads after the kill shows it
//! running, pauses it, and gets its final counts.
TEST(PageReload, AGenerationGoesOnUnderThePageThatLoadsAfterTheWebProcessDied) {
    ReloadFixture fixture(200, {{"concurrency", "1"}});
    auto program = fixture.start("generate");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(fixture.wait_for("generating", *program, k_start_timeout + 240s)) << fixture.evidence(*program);
    kill_web_process(*program);

    ASSERT_TRUE(fixture.wait_for("taken-up", *program, k_start_timeout)) << fixture.evidence(*program);
    auto taken = fixture.step("taken-up");
    SCOPED_TRACE(taken.dump());
    EXPECT_EQ(fixture.step("load")["load"], 2);
    EXPECT_EQ(taken["startEnabled"], false);
    EXPECT_EQ(taken["pickEnabled"], false);
    EXPECT_EQ(taken["statusLine"].get<std::string>().rfind("生成中 ", 0), 0u);
    EXPECT_EQ(taken["tiles"][0], 200);

    ASSERT_TRUE(fixture.wait_for("paused", *program, 300s)) << fixture.evidence(*program);
    auto paused = fixture.step("paused");
    SCOPED_TRACE(paused.dump());
    std::smatch counts;
    std::string line = paused["statusLine"];
    ASSERT_TRUE(std::regex_match(line, counts, std::regex(R"(已暂停：完成 (\d+)，失败 0，其余待生成（再点「开始生成」继续）)")));
    size_t processed = std::stoul(counts[1]);
    EXPECT_GE(processed, 3u);
    EXPECT_LT(processed, 200u);
    // The tiles count what the job made, and so does the output folder.
    EXPECT_EQ(paused["tiles"][2], processed);
    EXPECT_EQ(paused["tiles"][1], 200 - processed);
    EXPECT_EQ(files_with_extension(fixture.output(), ".pdf"), processed);
    EXPECT_TRUE(contains(fixture.log(), "页面进程已终止（崩溃），250 毫秒后重新加载页面")) << fixture.log();
    EXPECT_TRUE(program->running()) << program->error_output();
}

//! Twenty rows made, then printed from row 3 to a queue that keeps its jobs, so the run waits for
//! room; the page that loads after the kill stops it and saves the resume row of that run.
TEST(PageReload, APrintRunIsStoppedFromThePageThatLoadsAfterTheWebProcessDiedAndItsResumeRowSaved) {
    CupsServer cups;
    if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
    ReloadFixture fixture(20, {{"printer", CupsServer::k_disabled}});
    auto program = fixture.start("print");
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(fixture.wait_for("print-waiting", *program, k_start_timeout + 240s)) << fixture.evidence(*program);
    kill_web_process(*program);

    ASSERT_TRUE(fixture.wait_for("print-taken-up", *program, k_start_timeout)) << fixture.evidence(*program);
    auto taken = fixture.step("print-taken-up");
    SCOPED_TRACE(taken.dump());
    EXPECT_EQ(taken["statusLine"].get<std::string>().rfind("等打印机队列：还有 ", 0), 0u);
    EXPECT_EQ(taken["startEnabled"], false);
    EXPECT_TRUE(contains(taken["queueNotice"].get<std::string>(), "打印机队列里还压着")) << taken.dump();

    ASSERT_TRUE(fixture.wait_for("print-stopped", *program, 120s)) << fixture.evidence(*program);
    auto stopped = fixture.step("print-stopped");
    SCOPED_TRACE(stopped.dump());
    EXPECT_EQ(stopped["statusLine"], std::string("打印：已送 10 份到「") + CupsServer::k_disabled + "」，已停止");
    // The stop withdrew every queued document: the run resumes where it began, as without the kill.
    EXPECT_TRUE(wait_until([&] { return stored_setting(fixture.db(), "print_resume_seq") == "3"; }, 10s))
        << stored_setting(fixture.db(), "print_resume_seq").value_or("(none)");
    EXPECT_EQ(stored_setting(fixture.db(), "print_resume_key"), fixture.batch_key(20));
    EXPECT_EQ(stopped["startRow"], "3");
    EXPECT_TRUE(cups.unfinished_titles(CupsServer::k_disabled).empty());
    EXPECT_TRUE(program->running()) << program->error_output();
}

}  // namespace
}  // namespace tesvane
