// Generation against the installed LibreOffice: a docx template scanned and filled into PDF and Word files.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "generation/generate_batch.h"
#include "generation/template_scan.h"
#include "generation/sheets/zip_xml.h"
#include "lo/child_processes.h"
#include "lo/engine.h"
#include "platform/process.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::TempDir;

// Keeps what the job sends, in the order it was sent, so that it can be read after the run. A test
// can also act in the middle of a run through on_progress, which is called from inside emit once
// the event is stored; an empty function is skipped.
class Recorder : public EventSink {
public:
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::function<void(nlohmann::ordered_json const&)> on_progress;
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override {
        events.emplace_back(name, payload);
        if (name == "print-progress" && on_progress) on_progress(payload);
    }
    // Reduces progress events to "seq status", such as "3 done", and drops path and message.
    // Events with another name are left out.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto const& [name, payload] : events) {
            if (name == "print-progress")
                out.push_back(fmt::format("{} {}", payload["seq"].get<std::uint64_t>(), payload["status"].get<std::string>()));
        }
        return out;
    }
};

// Passes "-" as pdftotext's output file, so the text comes back through the captured output. A
// failed start or a non-zero exit gives an empty string: a check that some text is absent would
// pass on that, so it needs a check for a present text beside it.
std::string pdf_text(fs::path const& pdf) {
    auto run = run_captured(SpawnRequest{"/usr/bin/pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}, -1, {}});
    return run.ok() && run->exit_code == 0 ? run->output : std::string();
}

// Gives an empty string both when the archive does not open and when the entry cannot be read, so
// the same care applies as with pdf_text.
std::string zip_entry(fs::path const& path, char const* name) {
    auto archive = ZipArchive::open(path.string(), "docx");
    if (!archive) return {};
    auto content = archive->read(name);
    return content ? content.value() : std::string();
}

// The text of a Word document's body as Word shows it: the runs' text (not field codes or deleted
// text), a tab and a line break as themselves, a line feed after each paragraph.
std::string docx_text(std::string const& document) {
    std::string out;
    bool in_text = false;
    size_t pos = 0;
    while (pos < document.size()) {
        size_t lt = document.find('<', pos);
        if (lt == std::string::npos) break;
        if (in_text) out.append(document, pos, lt - pos);
        size_t gt = document.find('>', lt);
        if (gt == std::string::npos) break;
        std::string_view tag(document.data() + lt, gt - lt + 1);
        if (tag == "<w:t>" || tag.starts_with("<w:t ")) in_text = true;
        if (tag == "</w:t>") in_text = false;
        if (tag == "<w:tab/>") out += '\t';
        if (tag == "<w:br/>") out += '\n';
        if (tag == "</w:p>") out += '\n';
        pos = gt + 1;
    }
    for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
        for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1)) out.replace(at, strlen(from), to);
    }
    return out;
}

// Sorted, because a directory iterator promises no order. Hidden names such as lock files are
// included, so a leftover shows up in a comparison. The folder must exist, as the iterator throws
// otherwise.
std::vector<std::string> names_in(fs::path const& dir) {
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class GenerateIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto found = find_soffice();
        ASSERT_TRUE(found) << "LibreOffice is not installed (scripts/setup.sh installs it)";
        // One profile for the whole suite: a fresh profile costs LibreOffice several seconds.
        fs::path profiles = fs::path(TESVANE_BINARY_DIR) / "test-output" / "generation" / "data";
        install = LibreOfficeInstall{*found, profiles / "lo_profile"};
        env.data_folder = dir / "data";
        env.work_dir = dir / "work";
        state.stop_marker = dir / "data" / "stop.marker";
        fs::copy_file(fs::path(TESVANE_FIXTURES) / "generation" / "notice_template.docx", template_path);
        request.templatePath = template_path.string();
        // The folder name holds Chinese characters and a space, so paths must survive both on
        // their way to LibreOffice. The folder is not created here: the job has to make it.
        request.outputDir = (dir / "输出 目录").string();
        // The last number is the column a value comes from: 0 and 1 pick the row's first and
        // second cell, while -3 stands for the row's number. The third row therefore prints 学号 as
        // 3 in the PDF.
        request.varMap = {{"姓名", {"{$姓名}"}, 0}, {"成绩", {"{$成绩}"}, 1}, {"学号", {"{$学号}"}, -3}};
    }

    fs::path output(std::string const& name) const { return fs::path(request.outputDir) / name; }

    // A fixture template copied under the test's own name and made the request's template.
    fs::path use_template(std::string const& fixture, std::string const& name) {
        fs::path copy = dir / name;
        fs::copy_file(fs::path(TESVANE_FIXTURES) / "generation" / fixture, copy);
        request.templatePath = copy.string();
        return copy;
    }

    Result<TemplateScan> scan(fs::path const& path) {
        TemplateScanEnv scan_env;
        scan_env.locate = [this] { return std::optional<LibreOfficeInstall>(install); };
        scan_env.cache_dir = [this] { return dir / "data" / "template_cache"; };
        return scan_template(path.string(), scan_env);
    }

    // Order matters: members are built from top to bottom, template_path needs dir, and env needs
    // sink. Destruction runs the other way, so the folder goes last.
    TempDir dir;
    fs::path template_path = dir / "通知单模板.docx";
    LibreOfficeInstall install;
    Recorder sink;
    GenerateEnv env{sink};
    AppState state;
    GenerateRequest request;
};

TEST_F(GenerateIntegrationTest, ScansADocxTemplateAndGeneratesNamedPdfsThenSkipsThem) {
    auto scanned = scan(template_path);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    std::vector<std::string> names;
    for (auto const& var : scanned->vars) names.push_back(var.name);
    EXPECT_THAT(names, ElementsAre("姓名", "成绩", "学号"));
    EXPECT_THAT(scanned->text, HasSubstr("成绩：{$成绩} 分"));

    request.rows = {{"张三", "90"}, {"李四", "85"}, {"王/五", "77"}};
    request.concurrency = 2;
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done->processed, 3u) << done->message;
    EXPECT_EQ(done->message, "");
    EXPECT_FALSE(done->cancelled);
    EXPECT_THAT(names_in(request.outputDir), ElementsAre("001_张三.pdf", "002_李四.pdf", "003_王_五.pdf"));
    std::string text = pdf_text(output("003_王_五.pdf"));
    EXPECT_THAT(text, HasSubstr("姓名：王/五"));
    EXPECT_THAT(text, HasSubstr("成绩：77 分"));
    EXPECT_THAT(text, HasSubstr("学号：3，再写一次姓名：王/五"));
    auto lines = sink.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "1 done"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "2 done"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "3 done"), 1);
    EXPECT_TRUE(state.print_child_pids->copy().empty());
    EXPECT_FALSE(fs::exists(dir / "work"));

    sink.events.clear();
    request.overwrite = false;
    done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done->skipped, 3u);
    EXPECT_THAT(sink.lines(), ElementsAre("1 skipped", "2 skipped", "3 skipped"));
}

// LibreOffice writes ".~lock." + name + "#" beside each output: a name of 60 four-byte characters
// is cut so that this lock file's name fits in 255 bytes, and the row is made.
TEST_F(GenerateIntegrationTest, ANameOfFourByteCharactersIsCutSoLibreOfficesLockFileFits) {
    std::string sixty, fifty_nine;
    for (int i = 0; i < 60; ++i) sixty += "𠀀";
    for (int i = 0; i < 59; ++i) fifty_nine += "𠀀";
    request.rows = {{sixty, "90"}};
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done->processed, 1u) << ::testing::PrintToString(sink.lines()) << done->message;
    EXPECT_THAT(names_in(request.outputDir), ElementsAre("001_" + fifty_nine + ".pdf"));
}

TEST_F(GenerateIntegrationTest, GeneratesWordFiles) {
    request.rows = {{"李四", "85"}};
    request.outputFormat = "docx";
    // Takes the name part from the row number, not from a cell: row 1 becomes 001_1.docx.
    request.nameColumn = -3;
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    std::string document = zip_entry(output("001_1.docx"), "word/document.xml");
    EXPECT_THAT(document, HasSubstr("李四"));
    EXPECT_THAT(document, ::testing::Not(HasSubstr("{$")));
}

// Counts matches that do not overlap: the search goes on after the end of the last match, so "aa"
// is found twice in "aaaa". The text looked for must not be empty, or the position would never
// move on.
size_t occurrences(std::string_view text, std::string_view what) {
    size_t count = 0;
    for (size_t pos = text.find(what); pos != std::string_view::npos; pos = text.find(what, pos + what.size())) ++count;
    return count;
}

// LibreOffice reads a Word content control as an input field, and its Word export of a filled field
// repeats the value; Word rows get the field's content as plain text.
TEST_F(GenerateIntegrationTest, AContentControlHoldsItsValueOnceInWordFiles) {
    use_template("content_control.docx", "内容控件.docx");
    request.varMap = {{"姓名", {"{$姓名}"}, 0}};
    request.rows = {{"张三李四王五赵六钱"}};
    request.outputFormat = "docx";
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    EXPECT_EQ(done->message, "");
    std::string document = zip_entry(output("001_张三李四王五赵六钱.docx"), "word/document.xml");
    EXPECT_EQ(occurrences(document, "张三李四王五赵六钱"), 1u) << document;
    EXPECT_THAT(document, HasSubstr("姓名："));
    EXPECT_THAT(document, ::testing::Not(HasSubstr("{$")));
}

// LibreOffice 7.4 draws no embedded chart in a PDF made from flat ODF (the README says so); Word
// files keep it. When this starts to fail, the chart survives: take the limit out of the README.
TEST_F(GenerateIntegrationTest, AChartIsFoundAroundAndKeptInWordFilesButNotInPdfs) {
    fs::path charted = use_template("chart_template.docx", "图表.docx");
    auto scanned = scan(charted);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    std::vector<std::string> names;
    for (auto const& var : scanned->vars) names.push_back(var.name);
    EXPECT_THAT(names, ElementsAre("前", "后"));

    request.varMap = {{"前", {"{$前}"}, 0}, {"后", {"{$后}"}, 1}};
    request.rows = {{"甲方", "乙方"}};
    request.nameColumn = -3;
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    std::string text = pdf_text(output("001_1.pdf"));
    EXPECT_THAT(text, HasSubstr("图前：甲方"));
    EXPECT_THAT(text, HasSubstr("图后：乙方"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("丙"))) << "the chart's category labels reached the PDF";

    request.outputFormat = "docx";
    done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    std::string chart = zip_entry(output("001_1.docx"), "word/charts/chart1.xml");
    EXPECT_THAT(chart, HasSubstr("丙"));
    EXPECT_THAT(zip_entry(output("001_1.docx"), "word/document.xml"), HasSubstr("图后：乙方"));
}

// Content controls and a document property hold character data only; Word export repeats an input
// field's text, and a block-level control ends in a carriage return.
TEST_F(GenerateIntegrationTest, ValuesInContentControlsAndPropertiesKeepTheirLayoutAndAppearOnce) {
    use_template("controls_layout.docx", "控件.docx");
    request.varMap = {{"addr", {"{$addr}"}, 0}, {"b", {"{$b}"}, 1}, {"blk", {"{$blk}"}, 2}, {"email", {"{$email}"}, 3}};
    request.rows = {{"北京市海淀区\n中关村大街1号\t301室  张 三", "乙公司", "块值", "第一行\n第二行  末尾"}};
    request.nameColumn = -3;
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    std::string pdf = pdf_text(output("001_1.pdf"));
    // pdftotext sets the text after the tab apart, as it does any column.
    EXPECT_THAT(pdf, HasSubstr("地址:北京市海淀区\n中关村大街")) << pdf;
    EXPECT_THAT(pdf, ::testing::Not(HasSubstr("号301"))) << pdf;
    EXPECT_THAT(pdf, ::testing::Not(HasSubstr("号 301"))) << pdf;
    EXPECT_THAT(pdf, HasSubstr("邮箱:第一行\n第二行")) << pdf;
    EXPECT_EQ(occurrences(pdf, "某某公司"), 1u) << pdf;

    request.outputFormat = "docx";
    done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    std::string word = docx_text(zip_entry(output("001_1.docx"), "word/document.xml"));
    EXPECT_THAT(word, HasSubstr("地址:北京市海淀区\n中关村大街1号\t301室  张 三\n")) << word;
    EXPECT_THAT(word, HasSubstr("\n甲方:某某公司\n乙方:乙公司\n块值\n块后\n")) << word;
    EXPECT_THAT(word, HasSubstr("邮箱:第一行\n第二行  末尾\n")) << word;
    EXPECT_THAT(zip_entry(output("001_1.docx"), "docProps/custom.xml"), HasSubstr("第一行&#10;第二行  末尾"));
}

TEST_F(GenerateIntegrationTest, TrackedChangesAreTakenAsAccepted) {
    fs::path tracked = use_template("tracked_changes.docx", "修订.docx");
    auto scanned = scan(tracked);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    std::vector<std::string> names;
    for (auto const& var : scanned->vars) names.push_back(var.name);
    EXPECT_THAT(names, ElementsAre("a", "姓名"));
    for (char const* line : {"甲:{$a}\n", "姓名:{$姓名}\n", "删:完\n"}) EXPECT_THAT(scanned->text, HasSubstr(line));

    request.varMap = {{"a", {"{$a}"}, 0}, {"姓名", {"{$姓名}"}, 1}};
    request.rows = {{"甲值", "张三"}};
    request.nameColumn = -3;
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    EXPECT_EQ(done->message, "");
    std::string pdf = pdf_text(output("001_1.pdf"));
    EXPECT_THAT(pdf, HasSubstr("甲:甲值\n姓名:张三\n删:完")) << pdf;

    request.outputFormat = "docx";
    done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    std::string document = zip_entry(output("001_1.docx"), "word/document.xml");
    EXPECT_THAT(docx_text(document), HasSubstr("甲:甲值\n姓名:张三\n删:完\n"));
    EXPECT_THAT(document, ::testing::Not(HasSubstr("<w:del ")));
    EXPECT_THAT(document, ::testing::Not(HasSubstr("<w:ins ")));
}

// The header's chart comes first in the flat file, with a body of its own.
TEST_F(GenerateIntegrationTest, AChartInTheHeaderLeavesTheBodysPlaceholdersListedAndFilled) {
    fs::path charted = use_template("header_chart.docx", "页眉图表.docx");
    auto scanned = scan(charted);
    ASSERT_TRUE(scanned.ok()) << scanned.error().message;
    std::vector<std::string> names;
    for (auto const& var : scanned->vars) names.push_back(var.name);
    EXPECT_THAT(names, ElementsAre("页眉", "正文"));

    request.varMap = {{"页眉", {"{$页眉}"}, 0}, {"正文", {"{$正文}"}, 1}};
    request.rows = {{"眉值", "文值"}};
    request.nameColumn = -3;
    request.outputFormat = "docx";
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(done->processed, 1u) << done->message;
    EXPECT_EQ(done->message, "");
    EXPECT_THAT(docx_text(zip_entry(output("001_1.docx"), "word/document.xml")), HasSubstr("正文：文值\n"));
    EXPECT_THAT(docx_text(zip_entry(output("001_1.docx"), "word/header1.xml")), HasSubstr("页眉：眉值\n"));
}

TEST_F(GenerateIntegrationTest, APauseFinishesTheFileInProgressAndLeavesNoLibreOfficeBehind) {
    // Eight rows with one worker make a batch of five and one of three; the pause has to keep the
    // second from starting.
    for (int i = 1; i <= 8; ++i) request.rows.push_back({fmt::format("学生{}", i), "60"});
    request.concurrency = 1;
    // Raises the pause from inside the first done event, so at least one file is finished by then.
    // Later done events set the flag again, which changes nothing.
    sink.on_progress = [this](nlohmann::ordered_json const& event) {
        if (event["status"] == "done") state.gen_pause->store(true);
    };
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_TRUE(done->cancelled);
    // Small files convert fast: several may be in before the pause is seen, but never the second batch.
    EXPECT_GE(done->processed, 1u);
    EXPECT_LE(done->processed, 5u);
    EXPECT_EQ(done->failed, 0u);
    auto lines = sink.lines();
    // stoi reads the leading number and stops at the blank: "3 done" gives 3. Rows 6 to 8 belong
    // to the batch that must not begin, so they get no event at all.
    for (auto const& line : lines) EXPECT_LE(std::stoi(line), 5) << line;
    for (int seq = 1; seq <= 5; ++seq) {
        SCOPED_TRACE(seq);
        bool done_row = std::count(lines.begin(), lines.end(), fmt::format("{} done", seq)) == 1;
        bool pending_row = std::count(lines.begin(), lines.end(), fmt::format("{} pending", seq)) == 1;
        // The two flags must differ: a row is either done once or pending once, and one with both
        // or neither fails.
        EXPECT_NE(done_row, pending_row);
    }
    EXPECT_FALSE(fs::exists(output("006_学生6.pdf")));
    // Only the delivered files stay: no partial output, lock file or temporary file.
    EXPECT_EQ(names_in(request.outputDir).size(), done->processed) << ::testing::PrintToString(names_in(request.outputDir)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

// A shared folder holds a colleague's older file that this run may not replace: that row fails
// with the reason, and the colleague's file is neither taken for this run's nor touched.
TEST_F(GenerateIntegrationTest, AnOldFileThatCannotBeRemovedFailsItsRowAndIsLeftAsItWas) {
    fs::create_directories(request.outputDir);
    std::string colleagues = "%PDF-1.4\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    testing::write_text_file(output("002_学生2.pdf"), colleagues);
    testing::BindMount pin(output("002_学生2.pdf"));
    if (pin.failure()) GTEST_SKIP() << "no bind mount for this test: " << *pin.failure();
    for (int i = 1; i <= 3; ++i) request.rows.push_back({fmt::format("学生{}", i), "60"});
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done->processed, 2u) << done->message;
    EXPECT_EQ(done->failed, 1u);
    EXPECT_EQ(done->message, "");
    std::vector<std::string> row_2;
    for (auto const& [name, payload] : sink.events) {
        if (name == "print-progress" && payload["seq"] == 2)
            row_2.push_back(fmt::format("{} {}", payload["status"].get<std::string>(), payload["message"].get<std::string>()));
    }
    EXPECT_THAT(row_2, ElementsAre(fmt::format("failed 旧文件无法删除：{}（文件正被占用）", output("002_学生2.pdf").string())));
    EXPECT_EQ(testing::read_text_file(output("002_学生2.pdf")), colleagues);
    EXPECT_THAT(pdf_text(output("003_学生3.pdf")), HasSubstr("学号：3"));
}

// LibreOffice killed from outside while its batch of five is still converting: every row gets a
// second try on its own, and all are made in the same run.
TEST_F(GenerateIntegrationTest, RowsOfABatchWhoseLibreOfficeDiedAreMadeOnASecondTry) {
    for (int i = 1; i <= 5; ++i) request.rows.push_back({fmt::format("学生{}", i), "60"});
    request.concurrency = 1;
    request.nameColumn = -3;
    std::vector<std::uint32_t> killed;
    sink.on_progress = [&](nlohmann::ordered_json const& event) {
        if (!killed.empty() || event["status"] != "processing") return;
        killed = listed_pids(*state.print_child_pids, ChildOwner::Generation);
        for (auto pid : killed) kill_process_group(pid);
    };
    auto done = run_generate_job(env, state, install, request);
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_EQ(killed.size(), 1u);
    EXPECT_EQ(done->processed, 5u) << ::testing::PrintToString(sink.lines());
    EXPECT_EQ(done->failed, 0u);
    EXPECT_EQ(done->message, "");
    EXPECT_THAT(names_in(request.outputDir), ElementsAre("001_1.pdf", "002_2.pdf", "003_3.pdf", "004_4.pdf", "005_5.pdf"));
    EXPECT_THAT(pdf_text(output("004_4.pdf")), HasSubstr("学号：4"));
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

TEST_F(GenerateIntegrationTest, AFullDiskNeverCountsACutFileAsDoneAndARerunMakesEveryMissingOne) {
    // A one-page notice is some 40 KB as PDF: a few fit, the rest find the disk full, some halfway.
    fs::create_directories(request.outputDir);
    testing::TmpfsMount small_disk(request.outputDir, 150 * 1024);
    if (small_disk.failure()) GTEST_SKIP() << "no small file system for this test: " << *small_disk.failure();
    for (int i = 1; i <= 12; ++i) request.rows.push_back({fmt::format("学生{}", i), "60"});
    request.concurrency = 2;
    request.nameColumn = -3;

    // Done means whole: its text is there to the last line, and nothing but done files stays.
    auto check_run = [this](std::set<std::string>& done_names) {
        for (auto const& [name, payload] : sink.events) {
            if (name != "print-progress" || payload["status"] != "done") continue;
            fs::path pdf = payload["outputPath"].get<std::string>();
            auto seq = payload["seq"].get<std::uint64_t>();
            EXPECT_THAT(pdf_text(pdf), HasSubstr(fmt::format("学号：{}，再写一次姓名：", seq))) << pdf;
            done_names.insert(pdf.filename().string());
        }
    };
    auto first = run_generate_job(env, state, install, request);
    ASSERT_TRUE(first.ok()) << first.error().message;
    std::set<std::string> done_names;
    check_run(done_names);
    EXPECT_EQ(done_names.size(), first->processed);
    EXPECT_GT(first->processed, 0u);
    EXPECT_GT(first->failed, 0u) << "the disk never filled up";
    EXPECT_EQ(first->processed + first->failed, 12u);
    auto left = names_in(request.outputDir);
    EXPECT_EQ(std::set<std::string>(left.begin(), left.end()), done_names) << ::testing::PrintToString(left);
    // The rows are told of the disk, not given LibreOffice's store error about some other row's file.
    for (auto const& [name, payload] : sink.events) {
        if (name == "print-progress" && payload["status"] == "failed") {
            EXPECT_EQ(payload["message"], "输出目录所在磁盘空间不足") << payload.dump();
        }
    }

    // Room again: a rerun with overwriting off skips exactly the whole files and makes the rest.
    ASSERT_EQ(small_disk.resize(8 * 1024 * 1024), std::nullopt);
    sink.events.clear();
    request.overwrite = false;
    auto second = run_generate_job(env, state, install, request);
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->skipped, first->processed);
    EXPECT_EQ(second->processed, 12u - first->processed) << second->message;
    std::set<std::string> all_names = done_names;
    check_run(all_names);
    EXPECT_EQ(all_names.size(), 12u);
    EXPECT_EQ(names_in(request.outputDir).size(), 12u);
}

}  // namespace
}  // namespace tesvane
