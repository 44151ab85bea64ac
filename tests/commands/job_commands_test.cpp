// The job record behind get_job_state: what a page that loads while a job runs, or after one ended
// unseen, finds; and the job id on the events of a generation.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>

#include "command_harness.h"
#include "commands/generation_commands.h"
#include "generation/generate_records.h"
#include "generation/template_scan.h"

namespace tesvane::testing {
namespace {

using json = nlohmann::ordered_json;

class JobState : public CommandTest {
protected:
    json request(std::string const& template_path) const {
        return {{"request",
                 {{"template", template_path},
                  {"outputDir", (m_dir.path() / "out").string()},
                  {"rows", json::array({json::array({"张三", "90"}), json::array({"李四", "85"})})},
                  {"varMap", json::array()},
                  {"seqs", json::array({4, 0})}}}};
    }
    //! A job that reports row 4 done, then waits for `go` before it reports row 2 and ends.
    GenerationEngines gated_engines(Gate& reported, Gate& go) {
        GenerationEngines engines;
        engines.locate = [this] { return std::optional<LibreOfficeInstall>({"/usr/bin/soffice", m_dir.path() / "lo"}); };
        engines.run_job = [&reported, &go](EventSink& events, AppState const&, LibreOfficeInstall const&,
                                           GenerateRequest const&) -> Result<GenerateDone> {
            GenerateCounters counters;
            report_progress(events, make_progress(4, "processing", std::nullopt, "正在生成", counters, 2));
            counters.processed = 1;
            report_progress(events, make_progress(4, "done", "/out/004_张三.pdf", "已生成", counters, 2));
            reported.open();
            go.wait();
            counters.failed = 1;
            report_progress(events, make_progress(2, "failed", std::nullopt, "转换失败：x", counters, 2));
            GenerateDone done{1, 1, 0, 2, false, "/out", ""};
            events.emit("print-done", to_json(done));
            return done;
        };
        return engines;
    }
};

TEST_F(JobState, NoJobYetIsNullForBothKinds) {
    EXPECT_REPLY_VALUE(call("get_job_state"), (json{{"generate", nullptr}, {"print", nullptr}}));
}

TEST_F(JobState, ARunningGenerationShowsItsBatchRowsAndProgressThenItsEndOnceHandedOver) {
    auto tmpl = write("t.docx", "x");
    Gate reported, go;
    auto engines = gated_engines(reported, go);
    auto args = request(tmpl.string());
    auto started = std::async(std::launch::async, [&] { return start_generate_with(m_env, args, engines); });
    ASSERT_TRUE(reported.wait());
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);

    auto running = call("get_job_state");
    ASSERT_TRUE(running.ok()) << running.error().message;
    EXPECT_EQ(running.value()["print"], nullptr);
    json const& job = running.value()["generate"];
    EXPECT_EQ(job["id"], 1);
    EXPECT_EQ(job["kind"], "generate");
    EXPECT_EQ(job["running"], true);
    EXPECT_EQ(job["batch"]["template"], tmpl.string());
    EXPECT_EQ(job["batch"]["outputDir"], (m_dir.path() / "out").string());
    EXPECT_EQ(job["batch"]["outputFormat"], "pdf");
    // A seq of 0 stands for the position + 1, as the job numbers it.
    EXPECT_EQ(job["batch"]["seqs"], json::parse("[4,2]"));
    EXPECT_EQ(job["batch"]["rows"], json::parse(R"([["张三","90"],["李四","85"]])"));
    EXPECT_EQ(job["rows"], json::parse(R"([{"seq":4,"status":"done","outputPath":"/out/004_张三.pdf","message":"已生成"}])"));
    EXPECT_EQ(job["progress"]["status"], "done");
    EXPECT_EQ(job["progress"]["current"], 1);
    EXPECT_EQ(job["result"], nullptr);
    EXPECT_EQ(job["pausing"], true);
    EXPECT_EQ(job["stopping"], false);

    // The job's own start is refused for a second one, which leaves the record alone.
    EXPECT_REPLY_ERROR(call("start_generate", request(tmpl.string())), "已有任务在运行");
    auto waiting = call_async("get_job_state", {{"waitEnd", 1}});
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    go.open();
    EXPECT_REPLY_VALUE(started.get(), nullptr);

    auto ended = wait_reply(waiting);
    ASSERT_TRUE(ended.ok()) << ended.error().message;
    EXPECT_EQ(ended.value()["id"], 1);
    EXPECT_EQ(ended.value()["running"], false);
    EXPECT_EQ(ended.value()["result"],
              json::parse(R"({"processed":1,"failed":1,"skipped":0,"total":2,"cancelled":false,"outputDir":"/out","message":"","jobId":1})"));
    EXPECT_EQ(ended.value()["error"], nullptr);
    EXPECT_EQ(ended.value()["rows"].size(), 2u);
    EXPECT_EQ(ended.value()["pausing"], false);

    // Every event carries the job's id; "print-done" comes last.
    auto events = m_events->events();
    ASSERT_EQ(events.size(), 4u);
    for (auto const& [name, payload] : events) EXPECT_EQ(payload["jobId"], 1) << name;
    EXPECT_EQ(events.back().first, "print-done");

    // Not handed over yet: a page that loads now gets the end; once taken, no later page does.
    EXPECT_EQ(call("get_job_state").value()["generate"]["id"], 1);
    EXPECT_REPLY_VALUE(call("get_job_state", {{"handedOver", 1}}), nullptr);
    EXPECT_EQ(call("get_job_state").value()["generate"], nullptr);
    // Waiting for a job that is over answers at once.
    EXPECT_EQ(call("get_job_state", {{"waitEnd", 1}}).value()["result"]["processed"], 1);
    EXPECT_REPLY_VALUE(call("get_job_state", {{"waitEnd", 7}}), nullptr);
}

//! Records each event together with the job record that a page asking at that moment would get.
class SnapshottingEvents : public EventSink {
public:
    explicit SnapshottingEvents(AppState state) : m_state(std::move(state)) {}
    void emit(std::string const& name, json const&) override {
        std::lock_guard lock(m_mutex);
        m_seen.emplace_back(name, m_state.jobs->snapshot("generate"));
    }
    std::vector<std::pair<std::string, json>> seen() {
        std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    AppState m_state;
    std::mutex m_mutex;
    std::vector<std::pair<std::string, json>> m_seen;
};

TEST_F(JobState, AFailedJobsEndIsOnTheBoardBeforeItsPrintDoneGoesOut) {
    auto tmpl = write("t.docx", "x");
    auto sink = std::make_shared<SnapshottingEvents>(m_env.state);
    m_env.events = sink;
    GenerationEngines engines;
    engines.locate = [this] { return std::optional<LibreOfficeInstall>({"/usr/bin/soffice", m_dir.path() / "lo"}); };
    engines.run_job = [](EventSink& events, AppState const&, LibreOfficeInstall const&,
                         GenerateRequest const&) -> Result<GenerateDone> {
        events.emit("print-done", to_json(GenerateDone{}));
        return make_error("模板转换失败：x");
    };
    EXPECT_REPLY_ERROR(start_generate_with(m_env, request(tmpl.string()), engines), "模板转换失败：x");
    auto seen = sink->seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "print-done");
    EXPECT_EQ(seen[0].second["running"], false);
    EXPECT_EQ(seen[0].second["error"], "模板转换失败：x");
    EXPECT_EQ(seen[0].second["result"]["processed"], 0);
}

TEST_F(JobState, EveryEndOfAClaimedStartIsRecordedAndEachStartIsANewJob) {
    auto tmpl = write("t.docx", "x");
    struct Case {
        char const* what;
        GenerationEngines engines;
        std::string error;
    };
    std::vector<Case> cases;
    cases.push_back({"no LibreOffice", {[] { return std::optional<LibreOfficeInstall>(); }, nullptr},
                     std::string(k_libreoffice_missing)});
    cases.push_back({"job ended abnormally",
                     {[this] { return std::optional<LibreOfficeInstall>({"/usr/bin/soffice", m_dir.path() / "lo"}); },
                      [](EventSink&, AppState const&, LibreOfficeInstall const&,
                         GenerateRequest const&) -> Result<GenerateDone> { throw std::bad_alloc(); }},
                     "task panicked with message \"std::bad_alloc\""});
    std::uint64_t id = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_REPLY_ERROR(start_generate_with(m_env, request(tmpl.string()), c.engines), c.error);
        auto reply = call("get_job_state");
        ASSERT_TRUE(reply.ok());
        json const& job = reply.value()["generate"];
        EXPECT_EQ(job["id"], ++id);
        EXPECT_EQ(job["running"], false);
        EXPECT_EQ(job["error"], c.error);
        EXPECT_EQ(job["result"], nullptr);
    }
    // A refusal before the claim is no job.
    EXPECT_REPLY_ERROR(call("start_generate", request("")), "请先选择模板文件");
    EXPECT_EQ(call("get_job_state").value()["generate"]["id"], id);
}

TEST_F(JobState, EachKindKeepsItsOwnJobAndAWaitForAReplacedJobIsNull) {
    JobBoard& board = *m_env.state.jobs;
    std::uint64_t print = board.begin(job_kind::print, {{"printer", ""}, {"items", json::array()}});
    // A generation may start while a print runs; the print's end must still reach a page.
    std::uint64_t generation = board.begin(job_kind::generate, json::object());
    auto waiting = call_async("get_job_state", {{"waitEnd", print}});
    board.finish(print, json{{"printed", 3}});
    auto ended = wait_reply(waiting);
    ASSERT_TRUE(ended.ok());
    EXPECT_EQ(ended.value()["result"], (json{{"printed", 3}}));
    auto both = call("get_job_state").value();
    EXPECT_EQ(both["print"]["id"], print);
    EXPECT_EQ(both["print"]["running"], false);
    EXPECT_EQ(both["generate"]["id"], generation);
    EXPECT_EQ(both["generate"]["running"], true);

    // The next generation takes the running one's place: a page waiting for that one is answered.
    auto replaced = call_async("get_job_state", {{"waitEnd", generation}});
    board.begin(job_kind::generate, json::object());
    EXPECT_REPLY_VALUE(wait_reply(replaced), nullptr);
}

TEST_F(JobState, ArgumentsThatAreNotJobIdsAreRefused) {
    EXPECT_REPLY_ERROR(call("get_job_state", {{"waitEnd", "1"}}),
                       "invalid args `waitEnd` for command `get_job_state`: invalid type: string \"1\", expected u64");
    EXPECT_REPLY_ERROR(call("get_job_state", {{"handedOver", -1}}),
                       "invalid args `handedOver` for command `get_job_state`: invalid value: integer `-1`, expected u64");
}

}  // namespace
}  // namespace tesvane::testing
