// load_excel, scan_template, start_generate and pause_generate.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <future>
#include <stdexcept>

#include "command_harness.h"
#include "commands/generation_commands.h"
#include "generation/template_scan.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using LoadExcel = CommandTest;

TEST_F(LoadExcel, AnswersTheTableAsTheRecordWithItsKeysInOrder) {
    auto csv = write("成绩.csv", "姓名,成绩\n张三,90\n李四,85\n");
    auto reply = call("load_excel", {{"path", csv.string()}, {"headerRow", 1}, {"wantVars", {"姓名"}}});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    std::vector<std::string> keys;
    // Collected by iteration because the order is under test: ordered_json yields its keys in the
    // order they were inserted.
    for (auto it = reply.value().begin(); it != reply.value().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sheet", "hasHeader", "headerRow", "headers", "rows", "total",
                                              "columnLabels", "sampleRow"}));
    EXPECT_EQ(reply.value()["headers"], json({"姓名", "成绩"}));
    // json::array is spelt out because plain braces around two pairs of strings would build an
    // object, {"张三": "90", "李四": "85"}. The scores come back as text, not as numbers.
    EXPECT_EQ(reply.value()["rows"], json::array({json::array({"张三", "90"}), json::array({"李四", "85"})}));
    EXPECT_EQ(reply.value()["total"], 2);
}

// The file is missing in all three calls, so the last two also show that arguments are read before
// the file is looked for. A headerRow of -1 is a readable integer and gets as far as the missing
// file.
TEST_F(LoadExcel, PassesTheLoadingsErrorAndRefusesBadArguments) {
    std::string gone = (m_dir.path() / "gone.xlsx").string();
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", -1}, {"wantVars", json::array()}}),
                       "文件不存在：" + gone);
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", "1"}, {"wantVars", json::array()}}),
                       "invalid args `headerRow` for command `load_excel`: invalid type: string \"1\", expected i32");
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", 1}}),
                       "invalid args `wantVars` for command `load_excel`: command load_excel missing required key "
                       "wantVars");
}

using ScanTemplate = CommandTest;

TEST_F(ScanTemplate, AMissingTemplateIsRefusedWithThePathAsSent) {
    // The trailing blank must come back in the error text, which shows that the path is not
    // trimmed.
    std::string gone = (m_dir.path() / "无此模板.docx").string() + " ";
    EXPECT_REPLY_ERROR(call("scan_template", {{"path", gone}}), "模板不存在：" + gone);
    EXPECT_REPLY_ERROR(call("scan_template", {{"path", json::array()}}),
                       "invalid args `path` for command `scan_template`: invalid type: sequence, expected a string");
}

class StartGenerate : public CommandTest {
protected:
    json request(std::string const& template_path, json rows = json::array({json::array({"张三", "90"})})) const {
        return {{"request",
                 {{"template", template_path}, {"outputDir", (m_dir.path() / "out").string()}, {"rows", rows},
                  {"varMap", json::array()}, {"seqs", json::array({1})}}}};
    }
    //! A template file and a stand-in soffice that answers every call only after `seconds`.
    std::filesystem::path slow_engine(int seconds) {
        // The sleep keeps the job, and with it the running flag, alive while other starts arrive;
        // exit 1 then makes the conversion fail, so no real engine is needed.
        auto soffice = write_program(m_dir.path() / "lo", "soffice", fmt::format("sleep {}\nexit 1\n", seconds));
        // Built in place because ScopedEnv cannot be copied; the variable gets its old value back
        // when the fixture is destroyed.
        m_soffice.emplace("TESVANE_SOFFICE", soffice.string());
        return write("模板.docx", "PK not really a document");
    }
    size_t print_done_events() {
        size_t n = 0;
        for (auto const& [name, payload] : m_events->events()) n += name == "print-done";
        return n;
    }

    std::optional<ScopedEnv> m_soffice;
};

TEST_F(StartGenerate, RefusesInOrderAndLeavesFlagAndMarkerAlone) {
    std::string tmpl = write("t.docx", "x").string();
    std::string gone = " " + (m_dir.path() / "gone.docx").string() + " ";
    struct Case {
        json args;
        std::string refusal;
    };
    // The first case has neither rows nor a template and must be told about the rows, which fixes
    // the order of the checks. In the second, an ideographic space (U+3000) between blanks counts
    // as no template at all.
    std::vector<Case> const cases = {
        {request("", json::array()), "没有可生成的数据行"},
        {request(" \u3000 "), "请先选择模板文件"},
        // Checked exactly as received: blanks around the path are part of it.
        {request(gone), "模板不存在：" + gone},
        {request(" " + tmpl), "模板不存在： " + tmpl},
    };
    // Marker and pause are set beforehand, so a refused start that cleared either of them would
    // show in the loop.
    write("data/stop.marker", "1");
    m_env.state.gen_pause->store(true);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.refusal);
        EXPECT_REPLY_ERROR(call("start_generate", c.args), c.refusal);
        EXPECT_FALSE(m_env.state.gen_running->load());
        EXPECT_TRUE(m_env.state.gen_pause->load());
        EXPECT_TRUE(std::filesystem::exists(m_env.state.stop_marker));
    }
    // Another job's flag: refused, and that job's pause state is not touched.
    m_env.state.gen_running->store(true);
    // This request would pass the earlier checks, as its template exists and it has a row; only
    // the claimed flag refuses it.
    EXPECT_REPLY_ERROR(call("start_generate", request(tmpl)), "已有任务在运行");
    EXPECT_TRUE(m_env.state.gen_running->load());
    EXPECT_TRUE(m_env.state.gen_pause->load());
    EXPECT_TRUE(std::filesystem::exists(m_env.state.stop_marker));
    EXPECT_EQ(print_done_events(), 0u);
}

TEST_F(StartGenerate, AnUnreadableRequestIsTheFrameworksRefusal) {
    EXPECT_REPLY_ERROR(call("start_generate", json::object()),
                       "invalid args `request` for command `start_generate`: command start_generate missing required "
                       "key request");
    json no_var_map = request("/t.docx");
    // Everything else in the request stays readable, so the refusal must name this field. The
    // template path is not looked at before that.
    no_var_map["request"].erase("varMap");
    EXPECT_REPLY_ERROR(call("start_generate", no_var_map),
                       "invalid args `request` for command `start_generate`: missing field `varMap`");
    EXPECT_FALSE(m_env.state.gen_running->load());
}

TEST_F(StartGenerate, TwentySimultaneousStartsRunOneJob) {
    auto tmpl = slow_engine(1);
    std::vector<std::future<CommandReply>> replies;
    for (int i = 0; i < 20; ++i) replies.push_back(call_async("start_generate", request(tmpl.string())));
    size_t refused = 0;
    std::vector<std::string> others;
    for (auto& reply : replies) {
        auto outcome = wait_reply(reply, std::chrono::seconds(120));
        if (!outcome.ok() && outcome.error().message == "已有任务在运行") {
            ++refused;
        } else {
            // The one start that got the flag lands here whether its job succeeded or failed, so
            // the count does not depend on the outcome.
            others.push_back(outcome.ok() ? outcome.value().dump() : outcome.error().message);
        }
    }
    EXPECT_EQ(refused, 19u);
    ASSERT_EQ(others.size(), 1u);
    // The one job ran (and failed on the stand-in engine) and said so once.
    EXPECT_EQ(print_done_events(), 1u);
    EXPECT_FALSE(m_env.state.gen_running->load());
    // Released: the next start runs again.
    EXPECT_NE(call("start_generate", request(tmpl.string())).error().message, "已有任务在运行");
}

TEST_F(StartGenerate, APauseDuringTheLookupHoldsForTheJob) {
    auto tmpl = write("t.docx", "x");
    write("data/stop.marker", "1");
    m_env.state.gen_pause->store(true);
    // The two gates hold the start between claiming the flag and running the job: the first tells
    // that the lookup has begun, the second keeps it from returning until the pause has been sent.
    Gate lookup_started, lookup_may_end;
    // Stays absent if the job never runs, which a plain bool could not tell from a job that saw no
    // pause.
    std::optional<bool> paused_at_job_start;
    bool marker_at_job_start = false;
    GenerationEngines engines;
    engines.locate = [&]() -> std::optional<LibreOfficeInstall> {
        lookup_started.open();
        lookup_may_end.wait();
        return LibreOfficeInstall{"/usr/bin/soffice", m_dir.path() / "lo_profile"};
    };
    engines.run_job = [&](EventSink&, AppState const& state, LibreOfficeInstall const&,
                          GenerateRequest const&) -> Result<GenerateDone> {
        paused_at_job_start = state.gen_pause->load();
        marker_at_job_start = std::filesystem::exists(state.stop_marker);
        return GenerateDone{};
    };
    // Runs on its own thread because the lookup blocks until this one opens the gate. The future
    // is declared after everything that thread uses, so on an early return its destructor waits
    // for the thread before those locals are destroyed.
    auto start = std::async(std::launch::async, [&] { return start_generate_with(m_env, request(tmpl.string()), engines); });
    ASSERT_TRUE(lookup_started.wait());
    // The old pause was cleared when the flag was claimed; this new one must reach the job.
    EXPECT_FALSE(m_env.state.gen_pause->load());
    EXPECT_FALSE(std::filesystem::exists(m_env.state.stop_marker));
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);
    lookup_may_end.open();
    EXPECT_REPLY_VALUE(start.get(), nullptr);
    EXPECT_EQ(paused_at_job_start, std::optional<bool>(true));
    EXPECT_TRUE(marker_at_job_start);
    EXPECT_FALSE(m_env.state.gen_running->load());
}

TEST_F(StartGenerate, TheFlagIsReleasedOnEveryEnd) {
    auto tmpl = write("t.docx", "x");
    LibreOfficeInstall install{"/usr/bin/soffice", m_dir.path() / "lo_profile"};
    struct Case {
        char const* what;
        GenerationEngines engines;
        std::optional<std::string> refusal;  //!< absent: the reply is null
    };
    std::vector<Case> cases;
    // The job callable is left empty in this case and the next, since neither gets past the
    // lookup.
    cases.push_back({"no LibreOffice", {[] { return std::optional<LibreOfficeInstall>(); }, nullptr},
                     std::string(k_libreoffice_missing)});
    cases.push_back({"lookup ended abnormally",
                     {[]() -> std::optional<LibreOfficeInstall> { throw std::runtime_error("lookup broke"); }, nullptr},
                     std::string("task panicked with message \"lookup broke\"")});
    auto found = [install] { return std::optional<LibreOfficeInstall>(install); };
    cases.push_back({"job error",
                     {found, [](EventSink&, AppState const&, LibreOfficeInstall const&,
                                GenerateRequest const&) -> Result<GenerateDone> { return make_error("模板转换失败：x"); }},
                     std::string("模板转换失败：x")});
    // std::bad_alloc is not a std::runtime_error, so this also shows that other standard
    // exceptions are described by their what() text.
    cases.push_back({"job ended abnormally",
                     {found, [](EventSink&, AppState const&, LibreOfficeInstall const&,
                                GenerateRequest const&) -> Result<GenerateDone> { throw std::bad_alloc(); }},
                     std::string("task panicked with message \"std::bad_alloc\"")});
    cases.push_back({"job done",
                     {found, [](EventSink&, AppState const& state, LibreOfficeInstall const&,
                                GenerateRequest const&) -> Result<GenerateDone> {
                          // Still claimed while the job runs.
                          EXPECT_TRUE(state.gen_running->load());
                          return GenerateDone{};
                      }},
                     std::nullopt});
    // The cases share one environment, so a flag left set by one would also make the next answer
    // "已有任务在运行" in place of its own result.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Called directly and not through the dispatcher, because each case brings its own
        // engines.
        auto reply = start_generate_with(m_env, request(tmpl.string()), c.engines);
        if (c.refusal) {
            EXPECT_REPLY_ERROR(reply, *c.refusal);
        } else {
            EXPECT_REPLY_VALUE(reply, nullptr);
        }
        EXPECT_FALSE(m_env.state.gen_running->load());
    }
}

using PauseGenerate = CommandTest;

TEST_F(PauseGenerate, SetsTheFlagAndWritesTheMarkerWhetherOrNotAJobRuns) {
    write("data/stop.marker", "old content");
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);
    EXPECT_TRUE(m_env.state.gen_pause->load());
    EXPECT_EQ(read_text_file(m_env.state.stop_marker), "1");
}

TEST_F(PauseGenerate, UnwritableMarkerIsTheSystemsTextAndTheFlagStaysSet) {
    // The parent folder does not exist, and the expected error shows that writing the marker does
    // not create it.
    m_env.state.stop_marker = m_dir.path() / "no such folder" / "stop.marker";
    EXPECT_REPLY_ERROR(call("pause_generate"), "No such file or directory (os error 2)");
    // A failed marker write must not undo the pause: the flag is set even though the reply is an
    // error.
    EXPECT_TRUE(m_env.state.gen_pause->load());
}

TEST_F(PauseGenerate, AMarkerThatIsALinkIsNotFollowed) {
    std::filesystem::path const target = write("elsewhere.txt", "not the marker");
    std::filesystem::create_directories(m_env.state.stop_marker.parent_path());
    std::filesystem::create_symlink(target, m_env.state.stop_marker);
    // Error 40 is ELOOP, which Linux gives when a symbolic link is opened with O_NOFOLLOW.
    // Following the link would have overwritten the target, whose content is checked last.
    EXPECT_REPLY_ERROR(call("pause_generate"), "Too many levels of symbolic links (os error 40)");
    EXPECT_TRUE(m_env.state.gen_pause->load());
    EXPECT_EQ(read_text_file(target), "not the marker");
}

TEST_F(PauseGenerate, AMarkerThatIsAFifoIsNotWaitedFor) {
    std::filesystem::create_directories(m_env.state.stop_marker.parent_path());
    // Opening a FIFO for writing normally blocks until someone opens it for reading. Nobody does
    // here, so the command must open it without blocking, which gives error 6 (ENXIO) at once.
    ASSERT_EQ(::mkfifo(m_env.state.stop_marker.c_str(), 0600), 0);
    auto reply = call_async("pause_generate");
    // Remembered instead of asserted on the spot, so that a blocked command can first be released
    // below.
    bool const answered = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!answered) {
        // Opening the read end lets the blocked writer go on, so the test can end.
        int reader = ::open(m_env.state.stop_marker.c_str(), O_RDONLY | O_NONBLOCK);
        reply.wait();
        ::close(reader);
    }
    // By now the reply is ready in either case, so a command that blocked is reported as a failure
    // and does not hang the run.
    EXPECT_TRUE(answered) << "pause_generate waited for a reader of the marker";
    EXPECT_REPLY_ERROR(reply.get(), "No such device or address (os error 6)");
    EXPECT_TRUE(m_env.state.gen_pause->load());
}

}  // namespace
}  // namespace tesvane::testing
