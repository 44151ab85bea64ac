// The dispatcher, the argument reader, the pool and the reply rules, through dispatch_command.

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "command_harness.h"
#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/command_table.h"
#include "commands/reply.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;

// The full list the table is held to: a command added to the table or dropped from it needs the
// same change here.
std::set<std::string> const k_all_commands = {
    "get_settings",     "save_settings",      "pick_excel_file",   "pick_template_file", "pick_output_dir",
    "load_excel",       "scan_template",      "start_generate",    "pause_generate",     "reveal_in_explorer",
    "open_path",        "get_engine_status",  "list_printers",     "refresh_printers",   "get_sumatra_status",
    "pick_sumatra_file", "print_pdfs",        "stop_print",        "detect_existing_files", "get_job_state",
};

// The loop finds names that are unknown, repeated or not looked up to their own entry; only the
// set comparison at the end finds a name that the table lacks.
TEST(CommandTable, HoldsTheNineteenCommandsAndTheJobStateOnce) {
    std::set<std::string> seen;
    for (auto const& entry : command_table()) {
        EXPECT_TRUE(k_all_commands.contains(std::string(entry.name))) << entry.name;
        EXPECT_TRUE(seen.insert(std::string(entry.name)).second) << "twice: " << entry.name;
        EXPECT_EQ(find_command(entry.name), &entry);
        // Each entry carries exactly one of the two kinds of handler: the null checks differ only
        // when one pointer is set and the other is null.
        EXPECT_NE(entry.handler == nullptr, entry.answering == nullptr) << entry.name;
    }
    EXPECT_EQ(seen, k_all_commands);
}

using DispatchTest = CommandTest;

TEST_F(DispatchTest, NameOutsideTheTableIsNotHandledAndNeverAnswered) {
    for (std::string name : {"Get_settings", "get_settings ", "GET_SETTINGS", "getSettings", "", "plugin:app|version"}) {
        SCOPED_TRACE(name);
        std::atomic<int> replies = 0;
        EXPECT_FALSE(dispatch_command(m_env, name, json::object(), [&](CommandReply) { ++replies; }));
        EXPECT_EQ(replies.load(), 0);
    }
}

TEST_F(DispatchTest, EveryRegisteredNameIsHandledAndAnsweredOnce) {
    // Arguments that the commands with arguments refuse, so no job starts; the others just run.
    json args{{"path", 0}, {"headerRow", "x"}, {"request", 0}, {"items", 0}, {"force", 0}, {"outputDir", 0},
              {"settings", 0}};
    FakeQueueHelper helper(m_dir.path() / "bin");
    helper.answer("printers", "[]");
    for (auto const& name : k_all_commands) {
        SCOPED_TRACE(name);
        // The callback shares ownership, so the promise is still there for a reply that comes
        // after a failed wait. It takes a single value: a second reply would make set_value throw
        // std::future_error.
        auto answered = std::make_shared<std::promise<CommandReply>>();
        auto future = answered->get_future();
        ASSERT_TRUE(dispatch_command(m_env, name, args, [answered](CommandReply reply) {
            answered->set_value(std::move(reply));
        }));
        auto reply = wait_reply(future);
        // An error reply is accepted, since the arguments are chosen to be refused; the test fails
        // only if its text contains "Command ".
        if (!reply.ok()) {
            EXPECT_EQ(reply.error().message.find("Command "), std::string::npos) << reply.error().message;
        }
    }
}

TEST_F(DispatchTest, CommandWithoutArgumentsAcceptsNoneEmptyOrExtraMembers) {
    for (json args : {json(nullptr), json::object(), json{{"unused", 1}, {"path", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_REPLY_VALUE(call("pause_generate", args), nullptr);
    }
}

// The framework's refusal names the key and the command and ends with the reader's text.
struct ArgumentCase {
    char const* command;
    json args;
    char const* refusal;
};

class ArgumentRefusal : public CommandTest, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ArgumentRefusal, IsTheFrameworkText) {
    auto const& c = GetParam();
    EXPECT_REPLY_ERROR(call(c.command, c.args), c.refusal);
}

// A readable list for the case that has to get past outputDir and names to report the missing ext.
json const k_names = json::array({"a"});

// A missing key and a null value are told apart: {} gives "missing required key path", while
// {"path": null} gives "invalid type: null". Null arguments count as an empty object, and "Path"
// does not stand in for "path". For integers, 1.5 is an invalid type, but 2147483648, one above
// the 32-bit maximum, is an invalid value.
INSTANTIATE_TEST_SUITE_P(
    Commands, ArgumentRefusal,
    ::testing::Values(
        ArgumentCase{"open_path", json::object(),
                     "invalid args `path` for command `open_path`: command open_path missing required key path"},
        ArgumentCase{"open_path", json(nullptr),
                     "invalid args `path` for command `open_path`: command open_path missing required key path"},
        ArgumentCase{"open_path", json{{"Path", "/tmp"}},
                     "invalid args `path` for command `open_path`: command open_path missing required key path"},
        ArgumentCase{"open_path", json{{"path", nullptr}},
                     "invalid args `path` for command `open_path`: invalid type: null, expected a string"},
        ArgumentCase{"reveal_in_explorer", json{{"path", 7}},
                     "invalid args `path` for command `reveal_in_explorer`: invalid type: integer `7`, expected a "
                     "string"},
        ArgumentCase{"detect_existing_files", json{{"outputDir", "/x"}, {"names", "a"}, {"ext", "pdf"}},
                     "invalid args `names` for command `detect_existing_files`: invalid type: string \"a\", "
                     "expected a sequence"},
        ArgumentCase{"detect_existing_files", json{{"outputDir", "/x"}, {"names", {1}}, {"ext", "pdf"}},
                     "invalid args `names` for command `detect_existing_files`: invalid type: integer `1`, "
                     "expected a string"},
        // The first unreadable input ends the call: outputDir is read before names.
        ArgumentCase{"detect_existing_files", json{{"outputDir", false}, {"names", 3}},
                     "invalid args `outputDir` for command `detect_existing_files`: invalid type: boolean `false`, "
                     "expected a string"},
        ArgumentCase{"detect_existing_files", json{{"outputDir", " "}, {"names", k_names}},
                     "invalid args `ext` for command `detect_existing_files`: command detect_existing_files "
                     "missing required key ext"},
        ArgumentCase{"save_settings", json::object(),
                     "invalid args `settings` for command `save_settings`: command save_settings missing required "
                     "key settings"},
        ArgumentCase{"save_settings", json{{"settings", nullptr}},
                     "invalid args `settings` for command `save_settings`: invalid type: null, expected struct "
                     "AppSettings"},
        ArgumentCase{"save_settings", json{{"settings", {{"headerRow", 1.5}}}},
                     "invalid args `settings` for command `save_settings`: invalid type: floating point `1.5`, "
                     "expected i32"},
        ArgumentCase{"save_settings", json{{"settings", {{"headerRow", 2147483648LL}}}},
                     "invalid args `settings` for command `save_settings`: invalid value: integer `2147483648`, "
                     "expected i32"}));

TEST(CommandArgs, ReadsThirtyTwoBitIntegersOnlyInRange) {
    struct Case {
        json value;
        // Absent when the value must be refused; the refusal text is compared only then.
        std::optional<std::int32_t> read;
        char const* refusal;
    };
    // Covers both ends of the range and the first value beyond each. 3.0 is refused although it is
    // whole: the kind of JSON number decides, not its value.
    Case const cases[] = {
        {json(-2147483648LL), -2147483648, ""},
        {json(2147483647), 2147483647, ""},
        {json(-1), -1, ""},
        {json(2147483648LL), std::nullopt,
         "invalid args `headerRow` for command `load_excel`: invalid value: integer `2147483648`, expected i32"},
        {json(-2147483649LL), std::nullopt,
         "invalid args `headerRow` for command `load_excel`: invalid value: integer `-2147483649`, expected i32"},
        {json(3.0), std::nullopt,
         "invalid args `headerRow` for command `load_excel`: invalid type: floating point `3.0`, expected i32"},
        {json("3"), std::nullopt,
         "invalid args `headerRow` for command `load_excel`: invalid type: string \"3\", expected i32"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value.dump());
        json args{{"headerRow", c.value}};
        auto read = CommandArgs("load_excel", args).i32("headerRow");
        if (c.read) {
            ASSERT_TRUE(read.ok()) << read.error().message;
            EXPECT_EQ(*read, *c.read);
        } else {
            ASSERT_FALSE(read.ok());
            EXPECT_EQ(read.error().message, c.refusal);
        }
    }
}

TEST(BlockingPool, GrowsSoThatEveryTaskRunsAtOnce) {
    // Twenty tasks that each wait for all the others: a pool that did not grow would deadlock.
    BlockingPool pool(std::chrono::milliseconds(200));
    constexpr int tasks = 20;
    std::atomic<int> started = 0;
    Gate all_started;
    std::atomic<int> finished = 0;
    Gate all_finished;
    for (int i = 0; i < tasks; ++i) {
        pool.submit([&] {
            // The increment gives each task its own number, so one task alone sees 20 and opens
            // the gate.
            if (++started == tasks) all_started.open();
            // This limit alone does not expose a pool that stops growing. With ten threads, the
            // first ten tasks would give up after 20 s and the other ten would then open the gate,
            // still within the 30 s allowed below; the thread count check at the end catches that.
            all_started.wait(std::chrono::seconds(20));
            if (++finished == tasks) all_finished.open();
        });
    }
    ASSERT_TRUE(all_finished.wait()) << "only " << started.load() << " tasks ran at once";
    EXPECT_GE(pool.thread_count(), static_cast<size_t>(tasks));
}

TEST(BlockingPool, IdleThreadsEndAndNewWorkStillRuns) {
    BlockingPool pool(std::chrono::milliseconds(50));
    Gate first;
    pool.submit([&] { first.open(); });
    ASSERT_TRUE(first.wait());
    // Polls for about 2 s at most (100 times 20 ms) and leaves early at zero; the check after it
    // turns a timeout into a failure.
    for (int i = 0; i < 100 && pool.thread_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(pool.thread_count(), 0u);
    Gate second;
    pool.submit([&] { second.open(); });
    EXPECT_TRUE(second.wait());
}

TEST(RunBlocking, AnAbnormalEndBecomesTheRuntimesDescription) {
    // The int return type is spelt out because a body that only throws would deduce void, which is
    // the case the next lambda covers.
    auto thrown = run_blocking([]() -> int { throw std::runtime_error("boom"); });
    ASSERT_FALSE(thrown.ok());
    EXPECT_EQ(thrown.error().message, "task panicked with message \"boom\"");
    // An int carries no text, so the description ends without the "with message" part.
    auto odd = run_blocking([] { throw 42; });
    ASSERT_FALSE(odd.ok());
    EXPECT_EQ(odd.error().message, "task panicked");
    auto fine = run_blocking([] { return 7; });
    ASSERT_TRUE(fine.ok());
    EXPECT_EQ(*fine, 7);
}

TEST(ReplyText, InvalidUtf8IsReplacedInStringsAndKeysAndOrderIsKept) {
    // \xff can never occur in UTF-8, and \xc3 starts a two-byte sequence that is cut off here.
    // Each becomes one U+FFFD, the bytes ef bf bd. "z" must stay ahead of "a", which a sorting
    // JSON object would swap.
    nlohmann::ordered_json value = {{"z", "ok"}, {"bad\xff", {"a\xc3", "fine"}}, {"a", 1}};
    // Has to come before dump(), which by default throws on a string that is not valid UTF-8.
    repair_reply_text(value);
    EXPECT_EQ(value.dump(), "{\"z\":\"ok\",\"bad\xef\xbf\xbd\":[\"a\xef\xbf\xbd\",\"fine\"],\"a\":1}");
}

TEST_F(DispatchTest, AnOpenPickerHoldsUpNoOtherCommand) {
    Gate close_dialog;
    m_dialogs->hold = &close_dialog;
    auto picker = call_async("pick_output_dir");
    // Without this wait the calls below could be answered before the dialog is up, and would prove
    // nothing.
    ASSERT_TRUE(m_dialogs->opened.wait());
    // While the dialog is open, other calls (the same command included) are answered.
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_REPLY_VALUE(call("detect_existing_files", json{{"outputDir", ""}, {"names", {"a"}}, {"ext", "pdf"}}),
                       json::array({""}));
    // A zero wait only looks: the timeout shows that the picker is still unanswered after the
    // others have finished.
    EXPECT_EQ(picker.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // The fake's answer was left absent, which stands for cancel, so the picker's reply is null.
    close_dialog.open();
    EXPECT_REPLY_VALUE(wait_reply(picker), nullptr);
}

}  // namespace
}  // namespace tesvane::testing
