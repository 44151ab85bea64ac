/*
 * Tests a whole generation job, from the cached template to the events it sends. The fixture's
 * tests run the job against a simulated World, which takes the place of LibreOffice and moves its
 * own clock. Such a test seeds the cache, fills in the request and runs the job, then reads the
 * result, the recorded events, the launches and the filled documents copied while the job ran. The
 * litter test instead forks a process and lets a shell script act as soffice, with real files and
 * signals. The last test calls missing_variables alone.
 */
#include "generation/generate_batch.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "generation/generate_fixtures.h"
#include "generation/rolling_world.h"
#include "platform/temp_folder.h"
#include "support/private_mounts.h"
#include "support/process_wait.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::BatchPlan;
using testing::Ms;
using testing::TempDir;
using testing::World;

// Members are initialised in the order they are declared, and env and install are built from dir,
// sink and world, so those three have to stay above them.
class GenerateTest : public ::testing::Test {
public:
    TempDir dir;
    World world;
    testing::RecordingSink sink;
    AppState state;
    GenerateEnv env{sink, world, world, world.clock(), dir / "data", dir / "work", world.group_wait()};
    LibreOfficeInstall install{"/usr/bin/soffice", dir / "data" / "lo_profile"};
    GenerateRequest request;
    std::map<std::string, std::string> fodt_seen;  //!< file name → content, as soffice was handed them

    GenerateTest() {
        state.stop_marker = dir / "data" / "stop.marker";
        // world gets a plain pointer to the list that state holds, so a test must not replace that
        // list afterwards.
        world.pid_list = state.print_child_pids.get();
        request.templatePath = (dir / "通知.docx").string();
        request.outputDir = (dir / "out").string();
        // The work folder is gone when the job ends, so the filled documents are copied while it
        // runs. Only the first copy under a name is kept: a test that runs the job again with the
        // same names clears fodt_seen first, and a test that sets its own on_tick records no
        // documents.
        world.on_tick = [this](World& w) {
            for (auto const& launch : w.launches) {
                for (auto const& arg : launch.request.args) {
                    if (arg.ends_with(".fodt") && !fodt_seen.count(fs::path(arg).filename().string()))
                        fodt_seen[fs::path(arg).filename().string()] = testing::read_text_file(arg);
                }
            }
        };
    }

    void seed(std::string const& body) {
        testing::seed_template(request.templatePath, dir / "data" / "template_cache", testing::fodt_document(body));
    }

    fs::path out(std::string const& name) const { return dir / "out" / name; }

    Result<GenerateDone> run() { return run_generate_job(env, state, install, request); }

    //! The one print-done payload.
    nlohmann::ordered_json done_event() const {
        std::vector<nlohmann::ordered_json> found;
        for (auto const& [name, payload] : sink.events)
            if (name == "print-done") found.push_back(payload);
        // This also holds the rule that a job sends print-done exactly once, even when it fails.
        // The check does not stop the test, so an empty value is returned when nothing was sent.
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nlohmann::ordered_json() : found.back();
    }
};

TEST_F(GenerateTest, NamesFillsAndConvertsEveryRow) {
    seed("<text:p>{$姓名}：{$分数}，第{$行}行，{$空}</text:p>");
    // Row 2's name needs cleaning: the slash and the colon become underscores, and the dots and
    // the space at the end go, which gives a_b_c. Row 3 has no second cell, so its score is filled
    // with nothing.
    request.rows = {{"张三", "90"}, {"a/b:c.. ", "85"}, {"李四"}};
    request.seqs = {7, 0};  // shorter than rows, and a 0: both fall back to the position
    // -3 maps the row's number, here 7 for the first row and 3 for the third; -1 maps an empty
    // text.
    request.varMap = {{"姓名", {"{$姓名}"}, 0}, {"分数", {"{$分数}"}, 1}, {"行", {"{$行}"}, -3}, {"空", {"{$空}"}, -1}};
    // 0 is raised to one worker, which takes all three rows in a single launch.
    request.concurrency = 0;
    auto done = run();
    ASSERT_TRUE(done.ok()) << done.error().message;

    ASSERT_EQ(world.launches.size(), 1u);
    EXPECT_THAT(World::outputs_of(world.launches[0].request),
                ElementsAre(out("007_张三.pdf"), out("002_a_b_c.pdf"), out("003_李四.pdf")));
    EXPECT_THAT(fodt_seen["007_张三.fodt"], ::testing::HasSubstr("<text:p>张三：90，第7行，</text:p>"));
    EXPECT_THAT(fodt_seen["003_李四.fodt"], ::testing::HasSubstr("<text:p>李四：，第3行，</text:p>"));
    EXPECT_THAT(sink.lines(), ElementsAre("7 processing 正在生成", "7 done 已生成", "2 processing 正在生成", "2 done 已生成",
                                          "3 processing 正在生成", "3 done 已生成"));
    EXPECT_EQ(done_event().dump(), fmt::format(R"({{"processed":3,"failed":0,"skipped":0,"total":3,"cancelled":false,"outputDir":"{}","message":""}})",
                                               request.outputDir));
    EXPECT_EQ(done->processed, 3u);
    EXPECT_FALSE(fs::exists(dir / "work"));
    EXPECT_TRUE(fs::is_directory(dir / "out"));
    EXPECT_TRUE(fs::is_empty(dir / "out"));  // the writing check leaves nothing behind
    EXPECT_TRUE(state.print_child_pids->copy().empty());
}

TEST_F(GenerateTest, WordOutputAndTheRowNumberAsName) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"v"}};
    request.seqs = {42};
    request.nameColumn = -3;
    // The format is matched without regard to case or to the spaces around it, and gives docx.
    request.outputFormat = " Word ";
    request.varMap = {{"x", {"{$x}"}, 0}};
    ASSERT_TRUE(run().ok());
    ASSERT_EQ(world.launches.size(), 1u);
    EXPECT_THAT(World::outputs_of(world.launches[0].request), ElementsAre(out("042_42.docx")));
    auto const& args = world.launches[0].request.args;
    EXPECT_NE(std::find(args.begin(), args.end(), "docx:MS Word 2007 XML"), args.end());
}

TEST_F(GenerateTest, WordRowsGetInputFieldsAsPlainText) {
    seed("<text:p>前 <text:text-input text:description=\"\">{$x}</text:text-input><text:text-input>填写</text:text-input></text:p>");
    request.rows = {{"值"}};
    request.varMap = {{"x", {"{$x}"}, 0}};
    for (char const* format : {"docx", "pdf"}) {
        SCOPED_TRACE(format);
        // Both formats fill a work file of the same name and the recorder keeps the first copy, so
        // without this the pdf round would be checked against the docx document.
        fodt_seen.clear();
        world.launches.clear();
        request.outputFormat = format;
        ASSERT_TRUE(run().ok());
        // For docx the field tags go and their content stays, for the mapped field and the fixed
        // one alike; for pdf both fields remain.
        std::string fields = std::string(format) == "docx"
                                 ? "值填写"
                                 : "<text:text-input text:description=\"\">值</text:text-input><text:text-input>填写</text:text-input>";
        EXPECT_THAT(fodt_seen["001_值.fodt"], ::testing::HasSubstr("<text:p>前 " + fields + "</text:p>"));
    }
}

TEST_F(GenerateTest, WithOverwritingOffOnlyNonEmptyOutputsAreSkipped) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}, {"c"}, {"d"}};
    request.overwrite = false;
    request.varMap = {{"x", {"{$x}"}, 0}};
    // The values are file sizes: 300 bytes count as an existing output, 0 bytes do not.
    world.files[out("001_a.pdf")] = 300;
    world.files[out("002_b.pdf")] = 0;
    world.folders = {out("003_c.pdf")};
    // Cut short by a full disk or a killed run: no output, so a rerun makes it again.
    world.files[out("004_d.pdf")] = 300;
    world.cut.insert(out("004_d.pdf"));
    auto done = run();
    ASSERT_TRUE(done.ok()) << done.error().message;
    ASSERT_FALSE(sink.events.empty());
    // The skipped row is reported first; it is one row of four, hence current 1 and 25 percent.
    EXPECT_EQ(sink.events[0].second.dump(),
              fmt::format(R"({{"seq":1,"status":"skipped","outputPath":"{}","message":"已存在，跳过","current":1,"total":4,"overallProgress":25.0}})",
                          out("001_a.pdf").string()));
    // The folder named like row 3's output is not deleted, so the row fails before its batch.
    EXPECT_THAT(World::outputs_of(world.launches.at(0).request), ElementsAre(out("002_b.pdf"), out("004_d.pdf")));
    auto lines = sink.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("3 failed 旧文件无法删除：{}（同名的是一个文件夹）", out("003_c.pdf").string())),
              lines.end());
    EXPECT_EQ(done->skipped, 1u);
    EXPECT_EQ(done->processed, 2u);
    EXPECT_EQ(done->failed, 1u);
    EXPECT_FALSE(world.cut.count(out("004_d.pdf")));
}

TEST_F(GenerateTest, AnOutputFolderThatTakesNoFileFailsTheJobBeforeItsRows) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}};
    request.varMap = {{"x", {"{$x}"}, 0}};
    fs::create_directories(request.outputDir);
    // Declared outside the branch so that the mount lasts until the job has run.
    std::optional<testing::TmpfsMount> read_only;
    std::string reason;
    if (::geteuid() != 0) {
        fs::permissions(request.outputDir, fs::perms::owner_read | fs::perms::owner_exec);
        reason = "没有写入权限";
    } else {
        // Root writes into any folder whatever its mode: a read-only file system stops it.
        read_only.emplace(request.outputDir, 64 * 1024, true);
        if (read_only->failure()) GTEST_SKIP() << "no read-only mount for root: " << *read_only->failure();
        reason = "只读文件系统";
    }
    auto done = run();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, fmt::format("输出目录无法写入：{}（{}）", request.outputDir, reason));
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(world.launches.empty());
    // A job that fails before its rows still sends print-done, with zero counts and an empty
    // outputDir, although the request names a folder.
    EXPECT_EQ(done_event().dump(),
              R"({"processed":0,"failed":0,"skipped":0,"total":0,"cancelled":false,"outputDir":"","message":""})");
}

// Only a row that must be written needs a folder that takes a file.
TEST_F(GenerateTest, AReadOnlyOutputFolderIsFineWhileNoRowMustBeWritten) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}, {"c"}};
    request.varMap = {{"x", {"{$x}"}, 0}};
    request.outputFormat = "docx";
    request.overwrite = false;
    fs::create_directories(request.outputDir);
    testing::TmpfsMount read_only(request.outputDir, 64 * 1024, true);
    if (read_only.failure()) GTEST_SKIP() << "no read-only mount for this test: " << *read_only.failure();
    // These outputs exist in world alone; the mounted folder stays empty and takes no file.
    for (char const* name : {"001_a.docx", "002_b.docx", "003_c.docx"}) world.files[out(name)] = 300;
    auto done = run();
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_THAT(sink.lines(), ElementsAre("1 skipped 已存在，跳过", "2 skipped 已存在，跳过", "3 skipped 已存在，跳过"));
    EXPECT_EQ(done->skipped, 3u);
    EXPECT_TRUE(world.launches.empty());

    // One row left to make: the folder is checked, and the job fails before that row.
    sink.events.clear();
    world.files.erase(out("002_b.docx"));
    done = run();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, fmt::format("输出目录无法写入：{}（只读文件系统）", request.outputDir));
    // Rows 1 and 3 could still be skipped, but the folder is checked before any row is reported.
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(world.launches.empty());
}

TEST_F(GenerateTest, RepeatedRowNumbersAreRefusedBeforeAnyWork) {
    seed("<text:p>{$x}</text:p>");
    // The marker is there to show the order of work: the repeated number is found before the job
    // touches the marker or makes the output folder.
    testing::write_text_file(state.stop_marker, "1");
    request.rows = {{"a"}, {"b"}, {"c"}};
    request.seqs = {2, 0, 0};  // row 2 falls back to number 2 as well
    auto done = run();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message, "行号重复：2");
    EXPECT_TRUE(fs::exists(state.stop_marker));
    EXPECT_FALSE(fs::exists(dir / "out"));
    EXPECT_TRUE(world.launches.empty());
    EXPECT_EQ(done_event().dump(),
              R"({"processed":0,"failed":0,"skipped":0,"total":0,"cancelled":false,"outputDir":"","message":""})");
}

TEST_F(GenerateTest, FailuresBeforeTheRowsEndTheJobWithTheirText) {
    // arrange takes the fixture because the files of a case are made inside the loop, after the
    // leftovers of the case before are removed.
    struct Case {
        std::string name;
        std::function<void(GenerateTest&)> arrange;
        std::string message;
    } cases[] = {
        {"output folder is a file",
         [](GenerateTest& t) {
             t.seed("<text:p/>");
             testing::write_text_file(t.dir / "out", "x");
         },
         fmt::format("创建输出目录失败：{}", (dir / "out").string())},
        {"template missing", [](GenerateTest&) {}, fmt::format("模板不存在：{}", request.templatePath)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // done_event counts the print-done events in sink, so the one from the case before must
        // go.
        sink.events.clear();
        std::error_code ec;
        // The first case leaves a file where the output folder belongs, and a seeded template.
        // Both must go for the second case to fail on the template alone. The cache entry stays,
        // so the second case also shows that a cached document does not stand in for a missing
        // template.
        fs::remove_all(dir / "out", ec);
        fs::remove(request.templatePath, ec);
        c.arrange(*this);
        request.rows = {{"a"}};
        auto done = run();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message, c.message);
        EXPECT_EQ(sink.lines().size(), 0u);
        EXPECT_EQ(done_event()["total"], 0);
    }
}

TEST_F(GenerateTest, PauseBeforeTheFirstRowSendsNothingAndCancels) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}};
    // The pause is set before the job starts and must still count, so the job may not clear it on
    // its way in. A paused run is a success with cancelled set, not an error.
    state.gen_pause->store(true);
    auto done = run();
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(sink.lines().empty());
    EXPECT_TRUE(world.launches.empty());
    EXPECT_TRUE(done->cancelled);
    EXPECT_EQ(done->processed + done->failed + done->skipped, 0u);
}

TEST_F(GenerateTest, APauseAfterTheLastRowLeavesTheRunComplete) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}};
    // The files appear after 100 and 200 ms and the process ends at 400 ms, so the pause falls
    // while soffice still runs but no row is left to make.
    world.plans = {BatchPlan{.appear = {Ms(100), Ms(200)}, .exit_at = Ms(400)}};
    world.on_tick = [this](World& w) {
        if (w.files.size() == 2) {
            state.gen_pause->store(true);
            testing::write_text_file(state.stop_marker, "1");
        }
    };
    auto done = run();
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->processed, 2u);
    EXPECT_FALSE(done->cancelled);
}

TEST_F(GenerateTest, APauseWithRowsLeftUndoneMeansCancelled) {
    seed("<text:p>{$x}</text:p>");
    request.rows = {{"a"}, {"b"}, {"c"}, {"d"}, {"e"}, {"f"}};
    request.concurrency = 1;
    // The pause comes with the first finished file. The second row is then finished too, the third
    // is reported once as pending, and the sixth gets no event at all.
    world.on_tick = [this](World& w) {
        if (w.files.size() == 1) state.gen_pause->store(true);
    };
    auto done = run();
    ASSERT_TRUE(done.ok());
    EXPECT_TRUE(done->cancelled);
    EXPECT_EQ(done->processed, 2u);  // the file in progress when the pause came is finished
    auto lines = sink.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "3 pending 已暂停，未生成"), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](std::string const& l) { return l.starts_with("6 "); }), 0);
}

TEST_F(GenerateTest, VariablesTheTemplateLacksAreNamedInTheSummary) {
    seed("<text:p>{$a} {$b}</text:p>");
    request.rows = {{"{$b}", "B"}};
    // Mappings are filled in the order given: {$a} first becomes {$b}, and the mapping for b then
    // turns both into B. A mapping without any placeholder, like the last one, is named as missing
    // too.
    request.varMap = {{"a", {"{$a}"}, 0}, {"无", {"{$无}"}, 0}, {"b", {"{$b}"}, 1}, {"空", {}, 0}};
    auto done = run();
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->message, "提示：模板里没有找到 无、空，这些变量被跳过");
    // The value for a carried a placeholder of b, which the later mapping filled too.
    EXPECT_THAT(fodt_seen["001_{$b}.fodt"], ::testing::HasSubstr("<text:p>B B</text:p>"));
}

TEST_F(GenerateTest, TheConversionAbortTextOutranksTheMissingVariables) {
    seed("<text:p>x</text:p>");
    request.rows = {{"a"}};
    request.varMap = {{"无", {"{$无}"}, 0}};
    // With no appear times the process ends after 100 ms without an output, so the run aborts. The
    // template also lacks the variable, so both messages apply and the summary has to choose one.
    world.plans = {BatchPlan{.exit_at = Ms(100)}};
    auto done = run();
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done->message, "LibreOffice 转换失败，已中止：没有生成 PDF（模板可能损坏）");
    EXPECT_EQ(done->failed, 1u);
}

TEST_F(GenerateTest, ConcurrencyIsClampedToOneToSixteenWorkers) {
    seed("<text:p/>");
    // 100 rows keep 16 workers busy and still leave a seventeenth launch, which the last check
    // reads by its index.
    for (int i = 0; i < 100; ++i) request.rows.push_back({fmt::format("r{}", i)});
    request.concurrency = 1000;
    ASSERT_TRUE(run().ok());
    std::set<std::string> profiles;
    // Two soffice processes cannot share a profile folder, so each worker has its own, and 16
    // different profiles among the first 16 launches mean 16 workers.
    for (size_t i = 0; i < 16; ++i) profiles.insert(world.profile_of(i));
    EXPECT_EQ(profiles.size(), 16u);
    EXPECT_EQ(world.launches[16].at > Ms(0), true);  // the seventeenth waits for a free worker
}

// A change list declaring c1 and c2 as deletions and c3 as an insertion, as LibreOffice writes it.
std::string const k_tracked_changes =
    R"(<text:tracked-changes text:track-changes="false">)"
    R"(<text:changed-region xml:id="c1" text:id="c1"><text:deletion><office:change-info><dc:creator>a</dc:creator>)"
    R"(</office:change-info></text:deletion></text:changed-region>)"
    R"(<text:changed-region text:id="c2"><text:deletion><office:change-info/></text:deletion></text:changed-region>)"
    R"(<text:changed-region text:id="c3"><text:insertion><office:change-info/></text:insertion></text:changed-region>)"
    R"(</text:tracked-changes>)";

// One construct of a real template per row: what the row's document holds where the value went.
struct FillConstruct {
    std::string name;
    std::string body;
    std::string head;  //!< parts before the body: office:meta
    char const* format;
    std::vector<VarMappingInput> mappings;
    std::vector<std::string> row;
    std::vector<std::string> expected;  //!< each must be in the row's document
    std::vector<std::string> absent;    //!< none may be
};

TEST_F(GenerateTest, EveryConstructOfARealTemplateIsFilledAsTheDocumentReads) {
    // A line feed, a tab, double spaces and a space at the end: in paragraph text these would need
    // markup, while an input field has to keep them as they are.
    std::string const address = "北京市海淀区\n中关村大街1号\t301室  张 三 ";
    // Two cases traced. In "{$", deleted "X", "a}", accepting the deletion c1 leaves {$a}, which
    // is then filled; for the name, deleting c2 and keeping the inserted c3 leaves {$姓名}. In the
    // link target, both %7B$id%7D and %7b%24id%7d are read as {$id}; of the value's characters the
    // space becomes %20, 张 becomes %E5%BC%A0 and the quote %22, while the ampersand is written as
    // an XML entity. The empty value leaves two spaces in a row, and the second becomes text:s
    // because ODF readers collapse runs of spaces.
    std::vector<FillConstruct> cases = {
        // A plain-text content control or a document property holds character data only.
        {"InputFieldKeepsLineFeedsTabsAndSpaces",
         R"(<text:p>地址:<text:text-input text:description="">{$addr}</text:text-input></text:p>)", "", "pdf",
         {{"addr", {"{$addr}"}, 0}}, {address},
         {"<text:text-input text:description=\"\">" + address + "</text:text-input>"}, {"<text:line-break/>"}},
        {"DocumentPropertyAndItsFieldKeepTheirLayout",
         R"(<text:p>邮箱:<text:user-defined style:data-style-name="N0" text:name="email">{$email}</text:user-defined></text:p>)",
         R"(<office:meta><meta:user-defined meta:name="email">{$email}</meta:user-defined></office:meta>)", "docx",
         {{"email", {"{$email}"}, 0}}, {"第一行\n第二行  末尾"},
         {"<meta:user-defined meta:name=\"email\">第一行\n第二行  末尾</meta:user-defined>",
          "text:name=\"email\">第一行\n第二行  末尾</text:user-defined>"},
         {"<text:line-break/>"}},
        // Word export repeats the fixed text of any input field.
        {"FixedTextOfAnUnmappedInputFieldIsPlainTextInWordFiles",
         R"(<text:p>甲方:<text:text-input text:description="">某某  公司</text:text-input></text:p><text:p>乙方:{$b}</text:p>)", "",
         "docx", {{"b", {"{$b}"}, 0}}, {"乙"},
         {"<text:p>甲方:某某<text:s text:c=\"2\"/>公司</text:p>", "<text:p>乙方:乙</text:p>"}, {"text:text-input"}},
        {"ABlockLevelControlEndsWithItsValueInWordFiles",
         R"(<text:p><text:text-input text:description="">{$blk}&#x0d;</text:text-input></text:p>)", "", "docx",
         {{"blk", {"{$blk}"}, 0}}, {"值"}, {"<text:p>值</text:p>"}, {"&#x0d;", "text:text-input"}},
        // Tracked changes are taken as accepted.
        {"DeletedTextIsNoPartOfAPlaceholder",
         k_tracked_changes +
             R"(<text:p>{$<text:change-start text:change-id="c1"/>X<text:change-end text:change-id="c1"/>a}</text:p>)"
             R"(<text:p>姓名:{$姓<text:change-start text:change-id="c2"/>明<text:change-end text:change-id="c2"/>)"
             R"(<text:change-start text:change-id="c3"/>名<text:change-end text:change-id="c3"/>}</text:p>)",
         "", "docx", {{"a", {"{$a}"}, 0}, {"姓名", {"{$姓名}"}, 1}}, {"A", "张三"},
         {"<text:p>A</text:p>", "<text:p>姓名:张三</text:p>"}, {"text:change", "tracked-changes", "明"}},
        {"ADeletionAcrossParagraphsJoinsThem",
         k_tracked_changes + R"(<text:p text:style-name="P1">甲{$<text:change-start text:change-id="c1"/>tail</text:p>)"
                             R"(<text:p text:style-name="P2">head<text:change-end text:change-id="c1"/>x}乙</text:p>)",
         "", "pdf", {{"x", {"{$x}"}, 0}}, {"X"}, {"<text:p text:style-name=\"P1\">甲X乙</text:p>"}, {"tail", "head", "P2"}},
        // LibreOffice writes a link target percent-encoded.
        {"APercentEncodedLinkTargetIsFilledAndEscapedForTheTarget",
         R"(<text:p><text:a xlink:type="simple" xlink:href="https://example.com/?id=%7B$id%7D&amp;n=%7b%24id%7d">链接</text:a></text:p>)",
         "", "docx", {{"id", {"{$id}"}, 0}}, {"a b&张\""},
         {R"(xlink:href="https://example.com/?id=a%20b&amp;%E5%BC%A0%22&amp;n=a%20b&amp;%E5%BC%A0%22")"}, {"%7B", "%7b"}},
        // A token is text: never a tag's or an attribute's name, nor part of a character reference.
        {"ATokenIsNeverATagNameNorPartOfAReference",
         R"(<text:p text:style-name="text:p">text:p &amp; amp</text:p>)", "", "pdf",
         {{"p", {"text:p"}, 0}, {"amp", {"amp"}, 1}}, {"ZZ", "YY"},
         {R"(<text:p text:style-name="ZZ">ZZ &amp; YY</text:p>)"}, {"<ZZ"}},
        // An empty value leaves the spaces around it as they were.
        {"AnEmptyValueKeepsTheSpacesAroundIt", R"(<text:p>头 {$a} 尾</text:p><text:p>{$a} 起</text:p>)", "", "pdf",
         {{"a", {"{$a}"}, 0}}, {""}, {"<text:p>头 <text:s/>尾</text:p>", "<text:p><text:s/>起</text:p>"}, {}},
    };
    // Naming by row number gives 001_1 in every case, whatever the row holds; some values are
    // empty or contain line feeds.
    request.nameColumn = -3;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::seed_template(request.templatePath, dir / "data" / "template_cache", testing::fodt_document(c.body, c.head));
        // The work file has the same name in each case, and the first copy recorded would win.
        fodt_seen.clear();
        world.launches.clear();
        request.outputFormat = c.format;
        request.varMap = c.mappings;
        request.rows = {c.row};
        auto done = run();
        ASSERT_TRUE(done.ok()) << done.error().message;
        // If the document was never recorded, this is an empty string and the expected parts fail
        // to match.
        std::string const& filled = fodt_seen["001_1.fodt"];
        for (auto const& part : c.expected) EXPECT_THAT(filled, ::testing::HasSubstr(part));
        for (auto const& part : c.absent) EXPECT_THAT(filled, ::testing::Not(::testing::HasSubstr(part)));
    }
}

// A stand-in LibreOffice that leaves what LibreOffice leaves: a folder "lu….tmp" in its temporary
// folder while it runs, and a file "lu….tmp" beside each output it writes, renamed into place once
// whole. With TESVANE_TEST_HANG set it writes its pid there and hangs on its first file.
constexpr char const* k_littering_soffice = R"(#!/bin/sh
files=""
while [ $# -gt 0 ]; do case "$1" in --outdir) shift; out="$1";; *.fodt) files="$files $1";; esac; shift; done
own=$(mktemp -d "${TMPDIR:-/tmp}/luXXXXXX.tmp")
i=0
for f in $files; do
  stem=$(basename "$f" .fodt)
  i=$((i + 1))
  part="$out/lu$$k$i.tmp"
  : > "$part"
  if [ -n "$TESVANE_TEST_HANG" ]; then echo $$ > "$TESVANE_TEST_HANG"; while :; do sleep 1; done; fi
  printf '%%PDF-1.7\n%%%%EOF\n' > "$part"
  mv "$part" "$out/$stem.pdf"
done
rm -rf "$own"
)";

//! Names "lu….tmp" in `folder` (and below it, when asked).
std::vector<std::string> libreoffice_litter(fs::path const& folder, bool below = false) {
    // Names come back relative to folder, so one found deeper keeps its subfolders, and sorted,
    // because the order of a directory listing is not fixed.
    std::vector<std::string> names;
    auto take = [&](fs::directory_entry const& entry) {
        std::string name = entry.path().filename().string();
        if (name.starts_with("lu") && name.ends_with(".tmp")) names.push_back(entry.path().lexically_relative(folder).string());
    };
    if (below) {
        for (auto const& entry : fs::recursive_directory_iterator(folder)) take(entry);
    } else {
        for (auto const& entry : fs::directory_iterator(folder)) take(entry);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The program is killed while LibreOffice writes (its guard then kills LibreOffice): the next start
// leaves nothing of LibreOffice's in the temporary folder, and the next run into the output folder
// removes the file it left there, while a file of another run, younger than a minute, stays.
TEST(LibreOfficeLitterTest, AKilledRunLeavesNothingPastTheNextStartAndTheNextRunIntoItsFolder) {
    TempDir dir;
    // The killed program gets a temporary folder of its own, so the test can search it without
    // meeting the files of other programs.
    fs::path temp_base = dir / "tmp";
    fs::create_directories(temp_base);
    fs::path soffice = dir / "soffice";
    testing::write_text_file(soffice, k_littering_soffice);
    fs::permissions(soffice, fs::perms::owner_all);
    fs::path data = dir / "data";
    GenerateRequest request;
    request.templatePath = (dir / "通知.docx").string();
    request.outputDir = (dir / "out").string();
    request.rows = {{"a"}, {"b"}};
    request.varMap = {{"x", {"{$x}"}, 0}};
    testing::seed_template(request.templatePath, data / "template_cache", testing::fodt_document("<text:p>{$x}</text:p>"));
    // Only the sink and the data folder are set, so the job runs the script as a real process
    // rather than through World. Each run gets a fresh AppState, as a newly started program would.
    auto generate = [&](testing::RecordingSink& sink) {
        AppState state;
        state.stop_marker = data / "stop.marker";
        GenerateEnv env{sink};
        env.data_folder = data;
        return generate_batch(env, state, request, soffice, data / "lo_profile");
    };

    fs::path hung = dir / "hung.pid";
    pid_t program = fork();
    ASSERT_GE(program, 0);
    // The two variables are set in the child alone, so the later run in this process neither hangs
    // nor uses temp_base.
    if (program == 0) {
        ::setenv("TMPDIR", temp_base.c_str(), 1);
        ::setenv("TESVANE_TEST_HANG", hung.c_str(), 1);
        testing::RecordingSink sink;
        // _exit skips destructors and exit handlers: the child must not delete the TempDir that
        // the parent still uses, nor carry on as a second test program.
        _exit(generate(sink).ok() ? 0 : 1);
    }
    // The script makes its temporary folder and its partial output before it writes its pid, so a
    // pid in the file means that there is litter to find.
    bool hanging = testing::eventually([&] { return !testing::read_text_file(hung).empty(); }, 60s);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    // Checked only after the kill and the wait, so that a timeout leaves no child behind.
    ASSERT_TRUE(hanging);
    pid_t libreoffice = std::stoi(testing::read_text_file(hung));
    // The script must be gone first, or it could still hold or change the files counted below.
    ASSERT_TRUE(testing::becomes_gone(libreoffice, 30s));
    ASSERT_FALSE(libreoffice_litter(temp_base, true).empty());
    // There is one file because the script hangs on its first output.
    ASSERT_EQ(libreoffice_litter(request.outputDir).size(), 1u);

    // The next start.
    remove_stale_private_dirs(temp_base);
    EXPECT_THAT(libreoffice_litter(temp_base, true), ElementsAre());

    // The next run into the folder, a while later.
    fs::path left = fs::path(request.outputDir) / libreoffice_litter(request.outputDir).front();
    // Age is what tells this leftover from the file of a run still at work: two minutes is past
    // the limit of one, while the file made next is new and has to stay.
    fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    testing::write_text_file(fs::path(request.outputDir) / "lu1another.tmp", "");
    testing::RecordingSink sink;
    auto done = generate(sink);
    ASSERT_TRUE(done.ok()) << done.error().message;
    EXPECT_EQ(done->processed, 2u);
    EXPECT_THAT(libreoffice_litter(request.outputDir), ElementsAre("lu1another.tmp"));
}

TEST(MissingVariablesTest, CountsOverTheXmlWithSplitPlaceholders) {
    std::string xml = R"(<text:p>{$a<text:span>b</text:span>}</text:p>)";
    // ab is found although a span splits its placeholder. c is found through its second
    // placeholder, as one match is enough. d has no match and is the only one named.
    EXPECT_THAT(missing_variables({{"ab", {"{$ab}"}, 0}, {"c", {"{$c}", "{$ab}"}, 0}, {"d", {"{$d}"}, 0}}, xml),
                ElementsAre("d"));
}

}  // namespace
}  // namespace tesvane
