#pragma once
// Drives commands through dispatch_command with JSON in and out, over a temporary data folder
// and the real settings database, with recording fakes for the pickers, the shell and events.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.h"
#include "support/temp_dir.h"

namespace tesvane::testing {

//! Opens a gate once; waiters block until then (or until the timeout, returning false).
class Gate {
public:
    void open();
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};

//! Sets an environment variable for one test and puts the old value back afterwards.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> const& value);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    std::string m_name;
    std::optional<std::string> m_old;
};

//! Writes an executable shell script `name` into `dir` and returns its path.
std::filesystem::path write_program(std::filesystem::path const& dir, std::string const& name,
                                    std::string const& script);

//! A stand-in for the queue helper, found first on PATH: answers each command word from the file
//! of that name in its folder ("printers", "count", "purge"), fails with status 3 when the file is
//! missing, and logs one line per run ("<word> <TV_PURGE_PRINTER>") to "runs".
class FakeQueueHelper {
public:
    explicit FakeQueueHelper(std::filesystem::path const& dir);
    void answer(std::string const& word, std::string const& output);
    void fail(std::string const& word);
    std::vector<std::string> runs() const;

private:
    std::filesystem::path m_dir;
    ScopedEnv m_path;
};

class FakeDialogs : public DialogService {
public:
    struct Call {
        std::string title;
        std::vector<FileFilter> filters;
        bool folder = false;
    };
    std::optional<std::string> pick_file(std::string const& title, std::vector<FileFilter> const& filters) override;
    std::optional<std::string> pick_folder(std::string const& title) override;

    std::optional<std::string> answer;  //!< what the "user" chooses; absent = cancel
    Gate* hold = nullptr;               //!< when set, the dialog stays open until the gate opens
    Gate opened;                        //!< opened as soon as a dialog is shown
    std::vector<Call> calls();

private:
    std::optional<std::string> show(Call call);
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

class FakeShell : public ShellService {
public:
    Status open_uri(std::string const& uri) override;
    Status reveal(std::string const& path) override;

    std::optional<std::string> failure;  //!< error text every call answers with
    std::vector<std::string> calls();     //!< "open <uri>" / "reveal <path>"

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class RecordingEvents : public EventSink {
public:
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events();

private:
    std::mutex m_mutex;
    std::vector<std::pair<std::string, nlohmann::ordered_json>> m_events;
};

//! A fresh data folder, its settings database, and the fakes, for every test.
class CommandTest : public ::testing::Test {
protected:
    CommandTest();

    //! Calls a command and waits for its one reply.
    CommandReply call(std::string const& name, nlohmann::json const& args = nlohmann::json::object());
    //! Calls a command; the future holds its reply once it comes.
    std::future<CommandReply> call_async(std::string const& name,
                                         nlohmann::json const& args = nlohmann::json::object());
    //! Writes `content` to `name` inside the test folder (parents made) and returns the full path.
    std::filesystem::path write(std::string const& name, std::string const& content) const;

    TempDir m_dir;
    std::shared_ptr<FakeDialogs> m_dialogs = std::make_shared<FakeDialogs>();
    std::shared_ptr<FakeShell> m_shell = std::make_shared<FakeShell>();
    std::shared_ptr<RecordingEvents> m_events = std::make_shared<RecordingEvents>();
    CommandEnv m_env;
};

//! Waits for a future reply (bounded, so a lost reply fails the test instead of hanging it).
CommandReply wait_reply(std::future<CommandReply>& reply, std::chrono::seconds timeout = std::chrono::seconds(60));

}  // namespace tesvane::testing

#define EXPECT_REPLY_VALUE(reply, expected)                                                        \
    do {                                                                                           \
        auto const& tesvane_reply_ = (reply);                                                      \
        ASSERT_TRUE(tesvane_reply_.ok()) << tesvane_reply_.error().message;                        \
        EXPECT_EQ(tesvane_reply_.value().dump(), nlohmann::ordered_json(expected).dump());         \
    } while (0)

#define EXPECT_REPLY_ERROR(reply, text)                                                            \
    do {                                                                                           \
        auto const& tesvane_reply_ = (reply);                                                      \
        ASSERT_FALSE(tesvane_reply_.ok()) << tesvane_reply_.value().dump();                        \
        EXPECT_EQ(tesvane_reply_.error().message, std::string(text));                              \
    } while (0)
