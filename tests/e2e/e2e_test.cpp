// The whole program from the outside, under Xvfb: the shipped tesvane on its first start, and the
// real page driven through generation and printing of the demo rows to a private cupsd.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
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

}  // namespace
}  // namespace tesvane
