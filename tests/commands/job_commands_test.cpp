// The job record behind get_job_state: what a page that loads while a job runs, or after one ended
// unseen, finds; and the job id on the events of a generation.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <future>
#include <map>
#include <thread>

#include "command_harness.h"
#include "commands/blocking_pool.h"
#include "commands/generation_commands.h"
#include "commands/job_commands.h"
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
    // The two row events so far; the record's members keep their order, the number last.
    EXPECT_EQ(job["eventNo"], 2);
    EXPECT_EQ(job.items().begin().key(), "id");
    EXPECT_EQ((--job.end()).key(), "eventNo");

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
              json::parse(R"({"processed":1,"failed":1,"skipped":0,"total":2,"cancelled":false,"outputDir":"/out","message":"","jobId":1,"eventNo":4})"));
    EXPECT_EQ(ended.value()["error"], nullptr);
    // The end alone: no copy of the batch or the rows.
    EXPECT_FALSE(ended.value().contains("batch"));
    EXPECT_FALSE(ended.value().contains("rows"));
    EXPECT_EQ(call("get_job_state").value()["generate"]["rows"].size(), 2u);

    // Every event carries the job's id and its number within the job; "print-done" comes last.
    auto events = m_events->events();
    ASSERT_EQ(events.size(), 4u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].second["jobId"], 1) << events[i].first;
        EXPECT_EQ(events[i].second["eventNo"], i + 1) << events[i].first;
    }
    EXPECT_EQ(events.back().first, "print-done");
    EXPECT_EQ(call("get_job_state").value()["generate"]["eventNo"], 4);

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

//! What reaches the page, in order: the bridge posts events and replies to one queue.
class PageQueue : public EventSink {
public:
    struct Entry {
        enum Kind { Event, Asked, Answer } kind;
        json value;  //!< the event's payload, or the answer's generation record
    };
    void emit(std::string const& name, json const& payload) override {
        if (name == "print-progress") push({Entry::Event, payload});
    }
    std::size_t push(Entry entry) {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        return m_entries.size() - 1;
    }
    std::vector<Entry> entries() {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

using RowView = std::map<std::uint64_t, std::pair<std::string, std::string>>;

void apply_row(RowView& rows, json const& state) {
    rows[state["seq"].get<std::uint64_t>()] = {state["status"].get<std::string>(), state["message"].get<std::string>()};
}

//! The rows a page that asked at `asked` ends with: the answer's rows, then the events it held
//! while asking and those after, each unless the record already covers it. An event that does not
//! say which it is cannot be told from one the record covers, so only those after the answer count.
RowView page_rows_after(std::vector<PageQueue::Entry> const& queue, std::size_t asked) {
    RowView rows;
    std::size_t answer = asked + 1;
    while (queue[answer].kind != PageQueue::Entry::Answer) ++answer;
    json const& record = queue[answer].value;
    for (auto const& row : record["rows"]) apply_row(rows, row);
    std::uint64_t covered = record.value("eventNo", std::uint64_t{0});
    for (std::size_t i = asked + 1; i < queue.size(); ++i) {
        json const& event = queue[i].value;
        if (queue[i].kind != PageQueue::Entry::Event) continue;
        bool numbered = event.contains("eventNo");
        if (numbered ? event["eventNo"].get<std::uint64_t>() > covered : i > answer) apply_row(rows, event);
    }
    return rows;
}

TEST_F(JobState, ARecordTakenWhileEventsGoOutLeavesThePageEveryRowsLastState) {
    auto queue = std::make_shared<PageQueue>();
    JobBoard& board = *m_env.state.jobs;
    JobTicket job(board, job_kind::generate, {{"seqs", json::array()}, {"rows", json::array()}});
    JobEvents events(*queue, board, job.id());
    std::atomic<bool> running = true;
    std::thread emitter([&] {
        GenerateCounters counters;
        for (std::uint64_t seq = 1; seq <= 1500; ++seq) {
            report_progress(events, make_progress(seq, "processing", std::nullopt, "正在生成", counters, 1500));
            counters.processed += 1;
            report_progress(events, make_progress(seq, "done", "/out/x.pdf", "已生成", counters, 1500));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        running = false;
    });
    std::vector<std::size_t> asked_at;
    while (running) {
        // The answer goes to the queue as the bridge posts it, in the order of the events.
        std::promise<void> answered;
        asked_at.push_back(queue->push({PageQueue::Entry::Asked, nullptr}));
        bool handled = dispatch_command(m_env, "get_job_state", json::object(), [&](CommandReply reply) {
            queue->push({PageQueue::Entry::Answer, reply.ok() ? reply.value()["generate"] : json(nullptr)});
            answered.set_value();
        });
        if (!handled) break;
        answered.get_future().wait();
    }
    emitter.join();
    job.finish(json::object());

    auto entries = queue->entries();
    RowView last;
    json const record = board.snapshot(job_kind::generate);
    for (auto const& row : record["rows"]) apply_row(last, row);
    ASSERT_EQ(last.size(), 1500u);
    ASSERT_FALSE(asked_at.empty());
    int short_answers = 0;
    for (std::size_t asked : asked_at)
        if (page_rows_after(entries, asked) != last) ++short_answers;
    EXPECT_EQ(short_answers, 0) << "of " << asked_at.size() << " answers";
}

TEST_F(JobState, PagesWaitingForAnEndHoldNoThreadAndGetOnlyTheEnd) {
    JobBoard& board = *m_env.state.jobs;
    json rows = json::array();
    for (int i = 0; i < 3000; ++i) rows.push_back(json::array({fmt::format("行{}", i), "90"}));
    std::uint64_t id = board.begin(job_kind::generate, {{"seqs", json::array()}, {"rows", rows}});
    std::size_t idle = command_pool().busy_count();
    std::vector<std::future<CommandReply>> waiting;
    for (int i = 0; i < 1000; ++i) waiting.push_back(call_async("get_job_state", {{"waitEnd", id}}));

    // No timing: the pool's busy threads must come back to where they were while the pages wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (command_pool().busy_count() > idle && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(command_pool().busy_count(), idle);
    for (auto& w : waiting) ASSERT_EQ(w.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    board.finish(id, json{{"processed", 3000}});
    json const end{{"id", id},
                   {"kind", "generate"},
                   {"running", false},
                   {"result", {{"processed", 3000}}},
                   {"error", nullptr}};
    int others = 0;
    for (auto& w : waiting) {
        auto answer = wait_reply(w);
        if (!answer.ok() || answer.value() != end) ++others;
    }
    EXPECT_EQ(others, 0) << "answers other than the end alone";
}

}  // namespace
}  // namespace tesvane::testing
