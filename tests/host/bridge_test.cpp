// Routing, permission refusals, envelopes, plugin handlers and ordering of the page bridge.

#include "host/bridge.h"

#include <gtest/gtest.h>

#include <deque>
#include <set>
#include <thread>

#include "config/permission_manifests.h"
#include "host/main_queue.h"

namespace tesvane::host {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

//! Stands in for the GTK main loop: posted work waits until the test drains it.
struct FakeMain {
    // Guards the queue, since tests post replies and events from worker threads while the test
    // thread owns the draining.
    std::mutex mutex;
    std::deque<std::function<void()>> work;
    void post(std::function<void()> f) {
        std::lock_guard lock(mutex);
        work.push_back(std::move(f));
    }
    // Takes one item at a time and runs it after the lock is released. Running it under the lock
    // would deadlock as soon as the item posted more work, because std::mutex is not recursive.
    // Work posted by an item is run in the same drain, which ends when the queue is empty.
    void drain() {
        for (;;) {
            std::function<void()> f;
            {
                std::lock_guard lock(mutex);
                if (work.empty()) return;
                f = std::move(work.front());
                work.pop_front();
            }
            f();
        }
    }
};

struct RecordingPages : PageScripts {
    std::vector<std::pair<std::string, std::string>> scripts;
    // Optional and not owned. A test points it at a local vector that also receives replies, so
    // the relative order of scripts and replies can be checked; the vector must outlive the last
    // script run.
    std::vector<std::string>* log = nullptr;
    void run_script(std::string const& window, std::string const& script) override {
        scripts.emplace_back(window, script);
        if (log) log->push_back("script " + script);
    }
};

// Records what the bridge asks of the interface and answers nothing by itself. A dialog stays open
// until the test calls the stored callback, which makes the time between question and answer
// testable. Restart fails by default, so its text can be followed into a rejection.
struct FakeUi : HostUi {
    std::vector<std::optional<std::string>> themes;
    std::vector<MessageDialogRequest> dialogs;
    std::function<void(bool)> answer;
    Status restart_result = make_error("re-exec failed: No such file or directory");
    void set_theme(std::string const&, std::optional<std::string> const& theme) override { themes.push_back(theme); }
    void message_dialog(MessageDialogRequest const& request, std::function<void(bool)> done) override {
        dialogs.push_back(request);
        answer = std::move(done);
    }
    Status restart() override { return restart_result; }
};

// An update whose download is scripted by its fields. The default chunks add up to the announced
// length, 100 + 50 = 150. The absent body checks that a missing optional value is sent as null and
// not left out.
struct FakeUpdate : PendingUpdate {
    std::vector<std::uint64_t> chunks{100, 50};
    std::optional<std::uint64_t> length = 150;
    Status download_result;
    int installs = 0;
    std::string current_version() const override { return "0.1.13"; }
    std::string version() const override { return "0.2.0"; }
    std::optional<std::string> date() const override { return "2026-12-01T00:00:00Z"; }
    std::optional<std::string> body() const override { return std::nullopt; }
    Status download(std::function<void(std::optional<std::uint64_t>)> started,
                    std::function<void(std::uint64_t)> chunk) override {
        // Start, chunks and result come in this order and on the calling thread. The result is
        // returned after the callbacks, so a failing download can already have announced its
        // start.
        started(length);
        for (auto c : chunks) chunk(c);
        return download_result;
    }
    Status install() override {
        ++installs;
        return {};
    }
};

struct FakeUpdater : UpdateService {
    // By default the check succeeds with a null pointer, which means no update was found. That is
    // distinct from an error result, and the page sees it as the value null.
    Result<std::shared_ptr<PendingUpdate>> answer = std::shared_ptr<PendingUpdate>();
    Result<std::shared_ptr<PendingUpdate>> check() override { return answer; }
};

// Builds a bridge from fakes and offers call() for a full round trip. A message goes through
// admit, then to dispatch or a plugin handler, and the reply waits in FakeMain until it is
// drained. The lists checked and dispatched record how far a message got, so a test can show that
// a refused call never reached the dispatcher.
class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() {
        BridgeParts parts;
        parts.version = "0.1.13";
        // Stands in for the command authority: a few plugin keys for the window "main", and the
        // application's commands for its own page only.
        parts.admit = [this](std::string const& cmd, std::string const& window, CallOrigin const& origin) -> Result<CallTarget> {
            // Recorded before any decision, so refused calls are counted too.
            checked.push_back(cmd + "@" + window);
            bool local = origin.kind == CallOrigin::Kind::Local;
            if (!cmd.starts_with("plugin:")) {
                if (local) return CallTarget::Dispatcher;
                return make_error(command_not_allowed_message(cmd));
            }
            if (local && window == "main" && allowed_keys.count(cmd) > 0) return CallTarget::Plugin;
            return make_error(command_not_allowed_message(cmd));
        };
        parts.dispatch = [this](std::string const& name, json const& args, ReplyFn reply) {
            // Returning false tells the bridge that the name is unknown, which it reports as
            // "Command … not found". Returning true means the command was accepted, even if its
            // reply comes later.
            if (name != "get_settings" && name != "slow_command" && name != "throws") return false;
            dispatched.push_back(name + " " + args.dump());
            if (name == "throws") throw std::runtime_error("boom");
            if (name == "slow_command") {
                // Keeps the reply for the test to call later, from a thread of its choice, as a
                // long-running command would.
                held_reply = reply;
                return true;
            }
            reply(ordered_json{{"templatePath", "模板.docx"}});
            return true;
        };
        parts.post_to_main = [this](std::function<void()> f) { main.post(std::move(f)); };
        // Runs the work on another thread but waits for it, so handlers really leave the main
        // thread while the test stays deterministic. This cannot deadlock on the queue, because
        // posting to FakeMain only stores the work.
        parts.run_blocking = [](std::function<void()> f) { std::thread(std::move(f)).join(); };
        parts.pages = pages;
        parts.ui = ui;
        parts.updater = updater;
        bridge = std::make_shared<Bridge>(std::move(parts));
    }

    //! Sends one call and returns the delivered envelope as JSON (after the main loop ran).
    json call(std::string const& message, std::string const& window = "main", CallOrigin const& origin = CallOrigin::local()) {
        std::vector<std::string> delivered;
        // The callback refers to a local vector, so this helper suits calls that are answered by
        // the time the queue is drained. slow_command has to use handle_message directly, or its
        // late reply would write to a vector that is gone.
        bridge->handle_message(window, origin, message, [&](std::string text) { delivered.push_back(text); });
        main.drain();
        // An EXPECT, because ASSERT cannot be used in a function that returns a value. The next
        // line therefore has to handle an empty vector itself.
        EXPECT_EQ(delivered.size(), 1u) << message;
        return delivered.empty() ? json() : json::parse(delivered.front());
    }

    static json rejected(std::string const& text) { return json{{"ok", false}, {"error", text}}; }
    static json resolved(json const& value) { return json{{"ok", true}, {"value", value}}; }

    FakeMain main;
    std::shared_ptr<RecordingPages> pages = std::make_shared<RecordingPages>();
    std::shared_ptr<FakeUi> ui = std::make_shared<FakeUi>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::set<std::string> allowed_keys{"plugin:event|listen",     "plugin:event|unlisten",  "plugin:event|emit",
                                       "plugin:app|version",      "plugin:window|set_theme", "plugin:dialog|message",
                                       "plugin:process|restart",  "plugin:updater|check",    "plugin:updater|download",
                                       "plugin:updater|install",  "plugin:app|name",         "plugin:menu|new"};
    std::vector<std::string> checked;
    std::vector<std::string> dispatched;
    ReplyFn held_reply;
    // Declared last, so the fixture's reference goes first on destruction, while the queue and the
    // lists that its callbacks reach through the fixture still exist.
    std::shared_ptr<Bridge> bridge;
};

TEST_F(BridgeTest, MalformedMessagesAreRejectedWithTheirFault) {
    struct Case {
        char const* message;
        char const* error;
    } const cases[] = {
        {"not json", "invalid call: not JSON"},
        {"[1,2]", "invalid call: invalid type: sequence, expected a map"},
        {R"({"args":{}})", "invalid call: missing field `cmd`"},
        {R"({"cmd":5})", "invalid call: invalid type: integer `5`, expected a string"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(call(c.message), rejected(c.error));
    }
    EXPECT_TRUE(dispatched.empty());
}

//! `depth` arrays inside one another: [[[…]]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST_F(BridgeTest, DeeplyNestedCallsAreRefusedBeforeTheyAreCopied) {
    // The call's own object is one level, so arguments nested 255 deep are the most a call carries.
    struct Case {
        std::size_t depth;
        bool refused;
    } const cases[] = {{64, false}, {255, false}, {256, true}, {10'000, true}, {1'000'000, true}};
    // With the call's own object, 255 arrays make 256 levels, which is allowed, and 256 arrays
    // make 257, which is refused. The million-level case would be likely to exhaust the stack of
    // any code that recursed once per level. The list is cleared each round so that its size
    // speaks for that round alone.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.depth);
        dispatched.clear();
        json reply = call(R"({"cmd":"get_settings","args":)" + nested_arrays(c.depth) + "}");
        if (c.refused) {
            EXPECT_EQ(reply, rejected("invalid call: nested deeper than 256 levels"));
            EXPECT_TRUE(dispatched.empty());
        } else {
            EXPECT_EQ(reply["ok"], true);
            ASSERT_EQ(dispatched.size(), 1u);
            EXPECT_EQ(dispatched[0], "get_settings " + nested_arrays(c.depth));
        }
    }
    // Brackets inside strings are text, escaped quotes included; the same depth in the id counts.
    std::string text = "\\\"" + std::string(300, '[') + std::string(300, '{');
    EXPECT_EQ(call(json{{"cmd", "get_settings"}, {"args", {{"text", text}}}}.dump())["ok"], true);
    EXPECT_EQ(call(R"({"id":)" + nested_arrays(300) + R"(,"cmd":"get_settings"})"),
              rejected("invalid call: nested deeper than 256 levels"));
}

TEST_F(BridgeTest, ApplicationCommandGoesToTheDispatcher) {
    EXPECT_EQ(call(R"({"id":1,"cmd":"get_settings","args":{"x":1}})"), resolved({{"templatePath", "模板.docx"}}));
    EXPECT_EQ(dispatched, std::vector<std::string>{R"(get_settings {"x":1})"});
    // Absent args reach the command as an empty object.
    call(R"({"cmd":"get_settings"})");
    EXPECT_EQ(dispatched.back(), "get_settings {}");
}

TEST_F(BridgeTest, UnknownNamesAndRefusedPluginsGetTheFrameworkTexts) {
    // Admission comes before the lookup of a handler. A plugin call that is not permitted is
    // therefore refused as not allowed whether or not a handler exists, while an unknown
    // application command from the local page is admitted and then not found. Names match exactly:
    // a capital letter or the window "main2" is enough to miss.
    struct Case {
        char const* cmd;
        char const* window;
        CallOrigin origin;
        char const* error;
    } const cases[] = {
        {"Get_Settings", "main", CallOrigin::local(), "Command Get_Settings not found"},
        {"no_such_command", "main", CallOrigin::local(), "Command no_such_command not found"},
        {"get_settings", "main", CallOrigin::remote("https://example.invalid/"), "Command get_settings not allowed by ACL"},
        {"plugin:window|close", "main", CallOrigin::local(), "Command plugin:window|close not allowed by ACL"},
        {"plugin:log|log", "main", CallOrigin::local(), "Command plugin:log|log not allowed by ACL"},
        {"plugin:app|version", "main2", CallOrigin::local(), "Command plugin:app|version not allowed by ACL"},
        {"plugin:app|version", "main", CallOrigin::remote("https://example.invalid/"), "Command plugin:app|version not allowed by ACL"},
        // Allowed, but no handler in this host.
        {"plugin:app|name", "main", CallOrigin::local(), "Command plugin:app|name not found"},
        {"plugin:menu|new", "main", CallOrigin::local(), "Command plugin:menu|new not found"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.cmd);
        EXPECT_EQ(call(json{{"cmd", c.cmd}}.dump(), c.window, c.origin), rejected(c.error));
    }
    EXPECT_TRUE(dispatched.empty());
    // Every call, application commands included, went through the admission.
    EXPECT_EQ(checked.size(), std::size(cases));
    // Index 3 is the fourth case. The entry shows that the admission receives the full plugin key
    // together with the calling window.
    EXPECT_EQ(checked[3], "plugin:window|close@main");
}

TEST_F(BridgeTest, ReplyIsDeliveredOnlyOnTheMainLoopAndOnlyOnce) {
    std::vector<std::string> delivered;
    bridge->handle_message("main", CallOrigin::local(), R"({"cmd":"slow_command"})",
                           [&](std::string text) { delivered.push_back(text); });
    // Calling an empty std::function throws, so the test stops here if the dispatcher never stored
    // the reply.
    ASSERT_TRUE(held_reply);
    std::thread worker([&] {
        held_reply(ordered_json("first"));
        held_reply(ordered_json("second"));
    });
    worker.join();
    // The worker has finished, so both replies were already made. Nothing may be delivered yet,
    // since delivery belongs to the main loop; after the drain the first reply arrives and the
    // second is ignored.
    EXPECT_TRUE(delivered.empty());
    main.drain();
    EXPECT_EQ(delivered, std::vector<std::string>{R"({"ok":true,"value":"first"})"});
}

TEST_F(BridgeTest, ThrowingCommandIsRejectedWithItsText) {
    // The exception's what() text becomes the error, so the page's call is settled even when a
    // command fails this way.
    EXPECT_EQ(call(R"({"cmd":"throws"})"), rejected("boom"));
}

TEST_F(BridgeTest, EnvelopeOfInvalidUtf8IsStillValidJson) {
    // The JSON library's dump() throws on invalid UTF-8 by default, which would leave the page
    // without a reply. The envelope replaces the byte FF with U+FFFD, written EF BF BD.
    std::string text = reply_envelope(make_error(std::string("坏\xff字")));
    json parsed = json::parse(text);
    EXPECT_EQ(parsed["ok"], false);
    EXPECT_EQ(parsed["error"], "坏\xEF\xBF\xBD字");
}

TEST_F(BridgeTest, EventsReachEveryListenerOfEveryWindowUntilUnlistened) {
    json first = call(R"({"cmd":"plugin:event|listen","args":{"event":"print-progress","target":{"kind":"Any"},"handler":7}})");
    ASSERT_EQ(first["ok"], true);
    // The second listener gives no target, which shows that the field is optional. The third call
    // listens to another event, so the emit below yields two scripts and not three.
    json second = call(R"({"cmd":"plugin:event|listen","args":{"event":"print-progress","handler":9}})", "main");
    call(R"({"cmd":"plugin:event|listen","args":{"event":"print-done","handler":11}})");

    std::thread([&] { bridge->emit("print-progress", ordered_json{{"seq", 1}, {"status", "done"}}); }).join();
    main.drain();
    // The ids are read from the replies and not assumed, because the bridge assigns them. They are
    // separate from the handler numbers 7 and 9, which the page chose.
    auto id1 = first["value"].get<std::uint64_t>();
    auto id2 = second["value"].get<std::uint64_t>();
    ASSERT_EQ(pages->scripts.size(), 2u);
    EXPECT_EQ(pages->scripts[0].second, "window.__TESVANE__.runCallback(7, {\"event\":\"print-progress\",\"id\":" +
                                            std::to_string(id1) + ",\"payload\":{\"seq\":1,\"status\":\"done\"}})");
    EXPECT_EQ(pages->scripts[1].second, "window.__TESVANE__.runCallback(9, {\"event\":\"print-progress\",\"id\":" +
                                            std::to_string(id2) + ",\"payload\":{\"seq\":1,\"status\":\"done\"}})");

    // A listener is removed by event name and id, so the other listener of the same event stays
    // and receives the next emit.
    EXPECT_EQ(call(json{{"cmd", "plugin:event|unlisten"}, {"args", {{"event", "print-progress"}, {"eventId", id1}}}}.dump()),
              resolved(nullptr));
    pages->scripts.clear();
    bridge->emit("print-progress", ordered_json{{"seq", 2}});
    main.drain();
    ASSERT_EQ(pages->scripts.size(), 1u);
    EXPECT_NE(pages->scripts[0].second.find("runCallback(9, "), std::string::npos);

    // The page's own emit goes the same way.
    pages->scripts.clear();
    EXPECT_EQ(call(R"({"cmd":"plugin:event|emit","args":{"event":"print-done","payload":{"processed":3}}})"),
              resolved(nullptr));
    // No separate drain is needed here, because call() drains the queue, and the script posted by
    // the emit runs in that drain.
    ASSERT_EQ(pages->scripts.size(), 1u);
    EXPECT_NE(pages->scripts[0].second.find("runCallback(11, "), std::string::npos);
}

TEST_F(BridgeTest, ListenWithoutHandlerIsAnArgumentError) {
    // The error names the command as `listen`, without the plugin prefix, and tells a missing
    // field apart from one of the wrong type in the next check.
    EXPECT_EQ(call(R"({"cmd":"plugin:event|listen","args":{"event":"print-done"}})"),
              rejected("invalid args `handler` for command `listen`: missing field `handler`"));
    EXPECT_EQ(call(R"({"cmd":"plugin:event|listen","args":{"event":3,"handler":1}})"),
              rejected("invalid args `event` for command `listen`: invalid type: integer `3`, expected a string"));
}

TEST_F(BridgeTest, RepliesAndEventsKeepTheOrderTheyWereSentIn) {
    std::vector<std::string> log;
    pages->log = &log;
    call(R"({"cmd":"plugin:event|listen","args":{"event":"print-done","handler":3}})");
    bridge->handle_message("main", CallOrigin::local(), R"({"cmd":"slow_command"})",
                           [&](std::string text) { log.push_back("reply " + text); });
    // Event, reply and event are sent from one worker thread, then drained together. Their order
    // holds because replies and events wait in the same queue; a second path for either would let
    // one overtake the other.
    std::thread([&] {
        bridge->emit("print-done", ordered_json{{"n", 1}});
        held_reply(ordered_json(nullptr));
        bridge->emit("print-done", ordered_json{{"n", 2}});
    }).join();
    main.drain();
    // The listen call's own reply went to the vector inside call(), so the log holds just the two
    // events and the held reply.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("{\"n\":1}"), std::string::npos);
    EXPECT_EQ(log[1], R"(reply {"ok":true,"value":null})");
    EXPECT_NE(log[2].find("{\"n\":2}"), std::string::npos);
}

TEST_F(BridgeTest, VersionThemeAndRestart) {
    EXPECT_EQ(call(R"({"cmd":"plugin:app|version"})"), resolved("0.1.13"));

    EXPECT_EQ(call(R"({"cmd":"plugin:window|set_theme","args":{"label":"main","value":"dark"}})"), resolved(nullptr));
    EXPECT_EQ(call(R"({"cmd":"plugin:window|set_theme","args":{"label":"main","value":null}})"), resolved(nullptr));
    EXPECT_EQ(call(R"({"cmd":"plugin:window|set_theme","args":{"value":"blue"}})"),
              rejected("invalid args `value` for command `set_theme`: unknown variant `blue`, expected `light` or `dark`"));
    // Two entries for three calls: null arrives as an empty optional, and "blue" is rejected while
    // the arguments are parsed, before the interface is asked.
    EXPECT_EQ(ui->themes, (std::vector<std::optional<std::string>>{"dark", std::nullopt}));

    EXPECT_EQ(call(R"({"cmd":"plugin:process|restart"})"), rejected("re-exec failed: No such file or directory"));
}

TEST_F(BridgeTest, MessageDialogAnswersOkOrCancel) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        std::vector<std::string> delivered;
        bridge->handle_message(
            "main", CallOrigin::local(),
            R"({"cmd":"plugin:dialog|message","args":{"title":"软件更新","message":"发现新版本 0.2.0，是否现在下载安装？","kind":"info","buttons":"OkCancel"}})",
            [&](std::string text) { delivered.push_back(text); });
        // Checked before the queue is drained, so the dialog request has to be made during
        // handle_message itself. The reply then waits for the user's answer, and the drain in
        // between must deliver nothing.
        ASSERT_FALSE(ui->dialogs.empty());
        EXPECT_EQ(ui->dialogs.back().title, "软件更新");
        EXPECT_TRUE(ui->dialogs.back().ok_cancel);
        main.drain();
        EXPECT_TRUE(delivered.empty()) << "the dialog is still open";
        ui->answer(ok);
        main.drain();
        EXPECT_EQ(delivered, std::vector<std::string>{ok ? R"({"ok":true,"value":"Ok"})" : R"({"ok":true,"value":"Cancel"})"});
    }
    EXPECT_EQ(call(R"({"cmd":"plugin:dialog|message","args":{"message":"x","buttons":"YesNoMaybe"}})"),
              rejected("invalid args `buttons` for command `message`: unknown variant string \"YesNoMaybe\", expected "
                       "`Ok` or `OkCancel`"));
}

TEST_F(BridgeTest, UpdaterCheckDownloadInstall) {
    EXPECT_EQ(call(R"({"cmd":"plugin:updater|check"})"), resolved(nullptr));

    auto update = std::make_shared<FakeUpdate>();
    updater->answer = std::shared_ptr<PendingUpdate>(update);
    json found = call(R"({"cmd":"plugin:updater|check"})");
    ASSERT_EQ(found["ok"], true);
    json value = found["value"];
    // The rid is assigned by the bridge, so it is spliced into the expected text. Both sides are
    // json values with sorted keys, so the comparison covers names and values but not the order in
    // which they were sent.
    EXPECT_EQ(value.dump(), json::parse(R"({"rid":)" + value["rid"].dump() +
                                        R"(,"currentVersion":"0.1.13","version":"0.2.0","date":"2026-12-01T00:00:00Z","body":null})")
                                .dump());
    auto rid = value["rid"].get<std::uint64_t>();

    std::vector<std::string> log;
    pages->log = &log;
    std::vector<std::string> delivered;
    // Uses handle_message so that the reply lands in the same log as the scripts. The page must
    // see Started, one Progress per chunk and Finished before the call resolves, or its progress
    // callback would still be called after the end.
    bridge->handle_message("main", CallOrigin::local(),
                           json{{"cmd", "plugin:updater|download"}, {"args", {{"rid", rid}, {"onEvent", 42}}}}.dump(),
                           [&](std::string text) { log.push_back("reply " + text); });
    main.drain();
    EXPECT_EQ(log, (std::vector<std::string>{
                       R"(script window.__TESVANE__.runCallback(42, {"event":"Started","data":{"contentLength":150}}))",
                       R"(script window.__TESVANE__.runCallback(42, {"event":"Progress","data":{"chunkLength":100}}))",
                       R"(script window.__TESVANE__.runCallback(42, {"event":"Progress","data":{"chunkLength":50}}))",
                       R"(script window.__TESVANE__.runCallback(42, {"event":"Finished"}))",
                       R"(reply {"ok":true,"value":null})"}));

    // The same rid still works after the download, so downloading does not release the update.
    EXPECT_EQ(call(json{{"cmd", "plugin:updater|install"}, {"args", {{"rid", rid}}}}.dump()), resolved(nullptr));
    EXPECT_EQ(update->installs, 1);
    EXPECT_EQ(call(R"({"cmd":"plugin:updater|install","args":{"rid":999}})"), rejected("resource id 999 is invalid"));
}

TEST_F(BridgeTest, FailedDownloadRejectsWithoutFinishedEvent) {
    auto update = std::make_shared<FakeUpdate>();
    update->length = std::nullopt;
    update->chunks = {};
    update->download_result = make_error("signature verification failed");
    updater->answer = std::shared_ptr<PendingUpdate>(update);
    auto rid = call(R"({"cmd":"plugin:updater|check"})")["value"]["rid"].get<std::uint64_t>();
    EXPECT_EQ(call(json{{"cmd", "plugin:updater|download"}, {"args", {{"rid", rid}, {"onEvent", 1}}}}.dump()),
              rejected("signature verification failed"));
    // The start was announced before the failure and its script is still delivered. A length that
    // is not known is sent as null, and Finished is left out, so the rejection is the page's sign
    // that the download ended.
    ASSERT_EQ(pages->scripts.size(), 1u);
    EXPECT_EQ(pages->scripts[0].second,
              R"(window.__TESVANE__.runCallback(1, {"event":"Started","data":{"contentLength":null}}))");
}

TEST_F(BridgeTest, TheApplicationsAuthorityDecidesThePagesPluginCalls) {
    auto authority = std::make_shared<CommandAuthority const>(build_command_authority());
    BridgeParts parts;
    parts.version = "0.1.13";
    parts.admit = [authority](std::string const& cmd, std::string const& window, CallOrigin const& origin) {
        return admit_page_call(*authority, cmd, origin, window, window);
    };
    // Knows no command, so "not found" for start_generate below shows that the real authority
    // admitted the name and passed it on. In the same way plugin:path|join is admitted but has no
    // handler, unlike plugin:window|set_title, which is refused.
    parts.dispatch = [](std::string const&, json const&, ReplyFn) { return false; };
    parts.post_to_main = [this](std::function<void()> f) { main.post(std::move(f)); };
    parts.run_blocking = [](std::function<void()> f) { f(); };
    parts.pages = pages;
    parts.ui = ui;
    bridge = std::make_shared<Bridge>(std::move(parts));

    EXPECT_EQ(call(R"({"cmd":"plugin:app|version"})"), resolved("0.1.13"));
    EXPECT_EQ(call(R"({"cmd":"plugin:window|set_theme","args":{"value":"light"}})"), resolved(nullptr));
    EXPECT_EQ(call(R"({"cmd":"plugin:process|exit"})"), rejected("Command plugin:process|exit not allowed by ACL"));
    EXPECT_EQ(call(R"({"cmd":"plugin:window|set_title"})"), rejected("Command plugin:window|set_title not allowed by ACL"));
    EXPECT_EQ(call(R"({"cmd":"plugin:path|join"})"), rejected("Command plugin:path|join not found"));
    EXPECT_EQ(call(R"({"cmd":"plugin:app|version"})", "main", CallOrigin::remote("https://example.invalid/")),
              rejected("Command plugin:app|version not allowed by ACL"));
    EXPECT_EQ(call(R"({"cmd":"start_generate"})"), rejected("Command start_generate not found"));
}

TEST(MainQueue, RunsWorkInPostingOrderAndWakesOncePerBatch) {
    int wakes = 0;
    MainQueue queue([&] { ++wakes; });
    std::vector<int> order;
    queue.post([&] { order.push_back(1); });
    // Posts from inside a running item. The new work goes behind item 3, which is already queued,
    // so the order is 1, 2, 3, 4 and one drain covers all four. A queue that held its lock while
    // running items would deadlock here.
    queue.post([&] {
        order.push_back(2);
        queue.post([&] { order.push_back(4); });
    });
    queue.post([&] { order.push_back(3); });
    EXPECT_EQ(wakes, 1);
    queue.drain();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    queue.post([&] { order.push_back(5); });
    // Three posts before the drain caused one wake. A total of two leaves room for a single wake
    // between items 4 and 5, so work added during a drain causes no extra wake, while the first
    // post after it does.
    EXPECT_EQ(wakes, 2);
}

}  // namespace
}  // namespace tesvane::host
