// print_pdfs and stop_print.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "command_harness.h"
#include "lib/settings_store.h"

extern char** environ;

namespace tesvane::testing {
namespace {

using json = nlohmann::ordered_json;

//! A `sleep` in a process group of its own, killed and reaped at the end whatever happened.
class SleepingChild {
public:
    // Process group 0 in the spawn attributes makes the child the leader of a new group whose id
    // is its own pid. A signal to `-m_pid` therefore reaches the sleeper and never the test
    // process.
    SleepingChild() {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        char const* argv[] = {"sleep", "60", nullptr};
        int rc = posix_spawnp(&m_pid, "sleep", nullptr, &attr, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attr);
        // posix_spawnp returns its error code and may leave the pid unspecified, so a failure is
        // stored as 0. Tests assert that `pid()` is not 0 before using the child, and the
        // destructor skips 0, where `kill(-0)` would signal the test's own group.
        if (rc != 0) m_pid = 0;
    }
    ~SleepingChild() {
        // A reaped pid may be given to an unrelated process, so nothing is signalled once
        // `m_reaped` is set.
        if (m_pid > 0 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    //! True once the child has died (it is reaped then); waits up to `timeout`.
    bool died_within(std::chrono::milliseconds timeout) {
        // The check comes before the sleep, so even a zero timeout looks once. waitpid with
        // WNOHANG returns 0 while the child lives and its pid once it has ended. After a true
        // result there is no child left to wait for, so a further call would return false.
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return m_reaped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

private:
    pid_t m_pid = 0;
    bool m_reaped = false;
};

class StopPrint : public CommandTest {
protected:
    FakeQueueHelper m_helper{m_dir.path() / "bin"};
};

// The flag stays set after the first stop, so only the count tells a second stop from the first.
// An argument the command does not know is ignored.
TEST_F(StopPrint, WithNoRunSetsTheFlagCountsAndAnswersNull) {
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_TRUE(m_env.state.print_stop->load());
    EXPECT_EQ(m_env.state.print_stop_count->load(), 1u);
    EXPECT_REPLY_VALUE(call("stop_print", {{"unused", 1}}), nullptr);
    EXPECT_EQ(m_env.state.print_stop_count->load(), 2u);
    // Nothing was being sent: no purge runs.
    EXPECT_TRUE(m_helper.runs().empty());
}

// Each sleeper has its own process group, so a kill aimed at one cannot take the other along by
// accident.
TEST_F(StopPrint, KillsPrintingsProcessesOnlyAndLeavesTheListAlone) {
    SleepingChild printing, generation;
    ASSERT_NE(printing.pid(), 0u);
    ASSERT_NE(generation.pid(), 0u);
    std::vector<ChildProcess> listed = {{printing.pid(), ChildOwner::Printing},
                                        {generation.pid(), ChildOwner::Generation}};
    m_env.state.print_child_pids->with([&](auto& pids) { pids = listed; });

    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_TRUE(printing.died_within(std::chrono::seconds(10)));
    // Survival can only be shown for a time window. Waiting for the printing child first means the
    // stop has already done its killing when these 300 ms begin.
    EXPECT_FALSE(generation.died_within(std::chrono::milliseconds(300)));
    // The killed pid is still listed: the stop signals the processes but does not remove their
    // entries.
    auto after = m_env.state.print_child_pids->copy();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].pid, printing.pid());
}

// The helper answers with 1-based positions in the chunk. Of 3, 0, 2 and 9 against three
// documents, 3 gives "3.pdf" and 2 gives "2.pdf", while 0 and 9 match nothing. The names are
// appended after "earlier.pdf" in the order reported, not in chunk order.
TEST_F(StopPrint, PurgesTheChunkBeingSentAndRecordsWhatWasWithdrawn) {
    m_env.state.purge_request->with([](auto& request) { request = PurgeRequest{"Lab 打印机", {"1.pdf", "2.pdf", "3.pdf"}}; });
    m_env.state.withdrawn_docs->with([](auto& docs) { docs = {"earlier.pdf"}; });
    // Positions out of range are reported but withdraw nothing.
    m_helper.answer("purge", "3\r\n0\r\n2\r\n9\r\n");
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_EQ(m_helper.runs(), std::vector<std::string>{"purge Lab 打印机"});
    EXPECT_EQ(m_env.state.withdrawn_docs->copy(), (std::vector<std::string>{"earlier.pdf", "3.pdf", "2.pdf"}));
    // The stop copies the request; the job clears it itself.
    EXPECT_TRUE(m_env.state.purge_request->copy().has_value());
}

// One recorded run shows that the purge was attempted, so the empty withdrawn list comes from its
// failure and not from a skipped purge.
TEST_F(StopPrint, AFailedPurgeIsLoggedAndTheStopStillAnswersNull) {
    m_env.state.purge_request->with([](auto& request) { request = PurgeRequest{"Lab", {"1.pdf"}}; });
    m_helper.fail("purge");
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_EQ(m_helper.runs().size(), 1u);
    EXPECT_TRUE(m_env.state.withdrawn_docs->copy().empty());
}

// A printer in the cache, a stand-in `lp` configured as the print component, and PDFs to print.
class PrintPdfs : public CommandTest {
protected:
    // "Fake" is the one cached printer, and the empty printer name in `print_args` resolves to it.
    // The script appends one line with its arguments to "printed" each time it runs.
    PrintPdfs() {
        m_env.state.printer_cache->with([](auto& cache) { cache = std::vector<PrinterInfo>{{"Fake", true, "就绪"}}; });
        m_helper.answer("count", "0\n");
        m_lp = write_program(m_dir.path() / "component", "lp", "echo \"$@\" >> \"$(dirname \"$0\")/printed\"\n");
        set_component(m_lp.string());
        m_items = json::array();
        for (int seq : {1, 2}) {
            auto pdf = write(fmt::format("out/{}.pdf", seq), "%PDF-1.4");
            m_items.push_back({{"seq", seq}, {"path", pdf.string()}});
        }
    }
    // The lock is held until this helper returns, so it is free again before a following
    // `print_pdfs` reads the setting. A failed ASSERT leaves only this helper, not the test that
    // called it.
    void set_component(std::string const& path) {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(put_setting(guard.value()->db, "sumatra_path", path).ok());
    }
    json print_args() const { return {{"items", m_items}, {"printer", ""}}; }
    size_t printed_files() {
        std::string text = read_text_file(m_lp.parent_path() / "printed");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    FakeQueueHelper m_helper{m_dir.path() / "bin"};
    std::filesystem::path m_lp;
    json m_items;
};

// The text contains the path, so it matches only after `set_component("/nowhere/lp")`.
std::string const k_missing_component =
    "设置里指定的打印组件找不到：/nowhere/lp。请到「设置 → 引擎与打印」里重新选 SumatraPDF.exe 的位置，或点「清除」改回"
    "自动查找。";

// A complete run ends with `lastSeq` at the last item's seq, here 2, and `resumeSeq` at 0, as
// nothing is left to resume.
TEST_F(PrintPdfs, PrintsTheBatchAndAnswersItsResult) {
    EXPECT_REPLY_VALUE(call("print_pdfs", print_args()),
                       (json{{"printer", "Fake"}, {"total", 2}, {"printed", 2}, {"missing", 0}, {"failed", 0},
                             {"stopped", false}, {"lastSeq", 2}, {"resumeSeq", 0}, {"message", ""},
                             {"notWithdrawn", {{"count", 0}, {"reason", ""}}}}));
    EXPECT_EQ(printed_files(), 2u);
    EXPECT_FALSE(m_env.state.printing->load());
    auto events = m_events->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().first, "print-job-progress");
}

// Each step makes two checks fail at once and sees which message wins. That gives the order: empty
// items, running generation, missing component, running print.
TEST_F(PrintPdfs, RefusesInTheOrderOfItsChecks) {
    // Empty items come first, even while a generation runs.
    m_env.state.gen_running->store(true);
    EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", json::array()}, {"printer", ""}}), "没有可打印的 PDF。");
    EXPECT_REPLY_ERROR(call("print_pdfs", print_args()), "正在生成，等生成结束再打印。");
    m_env.state.gen_running->store(false);

    // A second run is refused only after the component check.
    m_env.state.printing->store(true);
    set_component("/nowhere/lp");
    EXPECT_REPLY_ERROR(call("print_pdfs", print_args()), k_missing_component);
    set_component(m_lp.string());
    EXPECT_REPLY_ERROR(call("print_pdfs", print_args()), "正在打印，请等这一批送完。");
    // The refused calls leave the other run's flag and its stop state alone.
    EXPECT_TRUE(m_env.state.printing->load());
    // No real run owns the flag here, so the test clears it by hand. The next refusal must then
    // leave it clear, which shows that a failed component check does not keep the claim.
    m_env.state.printing->store(false);

    set_component("/nowhere/lp");
    EXPECT_REPLY_ERROR(call("print_pdfs", print_args()), k_missing_component);
    EXPECT_FALSE(m_env.state.printing->load());
    EXPECT_EQ(printed_files(), 0u);
}

// The script is rewritten at the path the fixture already stored as the component, so the setting
// needs no change.
TEST_F(PrintPdfs, ARunningPrintShowsItsItemsProgressAndStopThenItsResult) {
    // The stand-in lp waits for the file "go" beside it, so the run stays in its first chunk.
    m_lp = write_program(m_dir.path() / "component", "lp",
                         "while [ ! -e \"$(dirname \"$0\")/go\" ]; do sleep 0.05; done\n"
                         "echo \"$@\" >> \"$(dirname \"$0\")/printed\"\n");
    auto printing = call_async("print_pdfs", print_args());
    // `progress` may not be an object until the first event has gone out, so its type is checked
    // before its phase is read.
    auto sending = [&] {
        auto reply = call("get_job_state");
        if (!reply.ok()) return false;
        json const& job = reply.value()["print"];
        return job.is_object() && job["progress"].is_object() && job["progress"]["phase"] == "sending";
    };
    // Polls for up to 600 × 50 ms, or 30 seconds, and stops as soon as the chunk is being sent.
    for (int i = 0; i < 600 && !sending(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto running = call("get_job_state");
    ASSERT_TRUE(running.ok() && running.value()["print"].is_object());
    json const job = running.value()["print"];
    EXPECT_EQ(job["kind"], "print");
    EXPECT_EQ(job["running"], true);
    EXPECT_EQ(job["batch"], (json{{"printer", ""}, {"items", m_items}}));
    // Both items are in one chunk, hence seq 1 to `seqEnd` 2 with `current` still 0. The job id
    // and event number are taken from the record itself, so the check requires the progress to
    // agree with its record without fixing their values.
    EXPECT_EQ(job["progress"], (json{{"seq", 1}, {"seqEnd", 2}, {"phase", "sending"}, {"ok", false}, {"current", 0},
                                     {"total", 2}, {"queued", 0}, {"stalled", false}, {"jobId", job["id"]},
                                     {"eventNo", job["eventNo"]}}));
    EXPECT_EQ(job["stopping"], false);
    // The record's `stopping` follows this flag at the moment of asking. Setting it directly, not
    // through `stop_print`, leaves the count and the child processes alone, and it is put back
    // before `lp` is let go.
    m_env.state.print_stop->store(true);
    EXPECT_EQ(call("get_job_state").value()["print"]["stopping"], true);
    m_env.state.print_stop->store(false);
    // Must come before the wait below: the script loops until this file exists, so the reply would
    // not arrive without it.
    std::ofstream(m_lp.parent_path() / "go") << "";

    auto reply = wait_reply(printing);
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    auto ended = call("get_job_state");
    ASSERT_TRUE(ended.ok() && ended.value()["print"].is_object());
    EXPECT_EQ(ended.value()["print"]["running"], false);
    EXPECT_EQ(ended.value()["print"]["result"], reply.value());
    for (auto const& [name, payload] : m_events->events()) EXPECT_EQ(payload["jobId"], job["id"]) << name;
}

// The list is not empty, so it passes the first check and fails later because its file does not
// exist, with the same message as an empty list. An unknown printer is the second failure, and the
// flag must be clear after each.
TEST_F(PrintPdfs, TheFlagIsReleasedWhenTheJobFails) {
    json gone = json::array({{{"seq", 1}, {"path", (m_dir.path() / "gone.pdf").string()}}});
    EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", gone}, {"printer", ""}}), "没有可打印的 PDF。");
    EXPECT_FALSE(m_env.state.printing->load());
    EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", m_items}, {"printer", "No Such"}}),
                       "找不到打印机「No Such」，可能已被移除或改名。请在「一键打印」那行的打印机下拉里重新选择。");
    EXPECT_FALSE(m_env.state.printing->load());
}

TEST_F(PrintPdfs, ReadsItemsAsObjectsOrPairsAndRefusesTheRest) {
    // A pair is read by position, seq first and then path. The same call also shows that "fake"
    // finds the printer "Fake" and that the unknown key `extra` is ignored.
    json pairs = json::array({json::array({1, m_items[0]["path"]}), json::array({2, m_items[1]["path"]})});
    auto reply = call("print_pdfs", {{"items", pairs}, {"printer", "fake"}, {"extra", true}});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value()["printed"], 2);

    struct Case {
        json items;
        char const* cause;
    };
    // The causes cover the list itself, an item's type, missing fields, field types and pair
    // length. 2147483648 is one more than the largest i32, so it is refused as a value, whereas
    // 1.5 is refused as a type.
    Case const cases[] = {
        {json("x"), "invalid type: string \"x\", expected a sequence"},
        {json::array({"x"}), "invalid type: string \"x\", expected struct PrintItem"},
        {json::array({{{"path", "/a.pdf"}}}), "missing field `seq`"},
        {json::array({{{"seq", 1}}}), "missing field `path`"},
        {json::array({{{"seq", 1.5}, {"path", "/a.pdf"}}}), "invalid type: floating point `1.5`, expected i32"},
        {json::array({{{"seq", 2147483648LL}, {"path", "/a.pdf"}}}), "invalid value: integer `2147483648`, expected i32"},
        {json::array({{{"seq", 1}, {"path", nullptr}}}), "invalid type: null, expected a string"},
        {json::array({json::array({1})}), "invalid length 1, expected struct PrintItem with 2 elements"},
        {json::array({json::array({1, "/a.pdf", 3})}), "invalid length 3, expected fewer elements in array"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.items.dump());
        EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", c.items}, {"printer", ""}}),
                           std::string("invalid args `items` for command `print_pdfs`: ") + c.cause);
    }
    EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", m_items}, {"printer", ""}, {"resumeKey", 5}}),
                       "invalid args `resumeKey` for command `print_pdfs`: invalid type: integer `5`, expected a string");
    EXPECT_REPLY_ERROR(call("print_pdfs", {{"items", m_items}}),
                       "invalid args `printer` for command `print_pdfs`: command print_pdfs missing required key "
                       "printer");
    // Still the two runs of the accepted pairs call: none of the refused calls reached `lp`.
    EXPECT_EQ(printed_files(), 2u);
}

// The stop leaves `print_stop` set, so a run that took the flag as it found it would end at once
// with nothing printed.
TEST_F(PrintPdfs, AStopBeforeTheCallDoesNotStopTheNextRun) {
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    auto reply = call("print_pdfs", print_args());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply.value()["stopped"], false);
    EXPECT_EQ(reply.value()["printed"], 2);
}

TEST_F(PrintPdfs, AStopDuringTheComponentChoiceStopsTheRun) {
    // Holding the settings lock keeps print_pdfs inside its component choice (the setting read).
    std::future<CommandReply> printing;
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        printing = call_async("print_pdfs", print_args());
        // Gives the call time to start and block on the lock. A stop that came before the call had
        // begun would count as an earlier one and be ignored, as in the test above.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The stop is answered while print_pdfs waits, and clears nothing the run will need.
        EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
        // Still unanswered, so the stop fell inside the call. The block must end before the reply
        // is awaited, because `print_pdfs` needs the lock held here.
        EXPECT_EQ(printing.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    }
    // `total` still counts both items, while `printed` and `lastSeq` stay 0 because the stop took
    // effect before the first file was sent.
    EXPECT_REPLY_VALUE(wait_reply(printing),
                       (json{{"printer", "Fake"}, {"total", 2}, {"printed", 0}, {"missing", 0}, {"failed", 0},
                             {"stopped", true}, {"lastSeq", 0}, {"resumeSeq", 0}, {"message", ""},
                             {"notWithdrawn", {{"count", 0}, {"reason", ""}}}}));
    EXPECT_EQ(printed_files(), 0u);
    EXPECT_FALSE(m_env.state.printing->load());
}

// The inner block releases the poisoned lock before the call. Both files must still print, so the
// component setting has to be read despite the poisoning.
TEST_F(PrintPdfs, APoisonedSettingsLockIsReadAllTheSame) {
    {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        guard.value().poison();
    }
    auto reply = call("print_pdfs", print_args());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(printed_files(), 2u);
}

}  // namespace
}  // namespace tesvane::testing
