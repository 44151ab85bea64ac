/*
 * Gives command tests their fakes and a fixture that sends commands and waits for the replies.
 * CommandTest opens its state in a temporary folder and places the fakes in m_env, so a test can
 * inspect the same objects the command used. The fakes guard their records with a mutex and return
 * copies, which lets a test read them while a command runs on another thread. FakeQueueHelper
 * instead works through files, because its script runs as a separate process.
 */
#include "command_harness.h"

#include <stdlib.h>

#include <stdexcept>

namespace tesvane::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> const& value) : m_name(std::move(name)) {
    // Copied into a string before the change, since setenv may invalidate the pointer from getenv.
    // An unset variable leaves m_old absent, which differs from one set to empty text.
    if (char const* old = ::getenv(m_name.c_str())) m_old = old;
    if (value) {
        ::setenv(m_name.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (m_old) {
        ::setenv(m_name.c_str(), m_old->c_str(), 1);
    } else {
        ::unsetenv(m_name.c_str());
    }
}

fs::path write_program(fs::path const& dir, std::string const& name, std::string const& script) {
    fs::path program = dir / name;
    write_text_file(program, "#!/bin/sh\n" + script);
    // owner_all includes the execute bit, without which the PATH search in queue_helper_program
    // would pass the script over.
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

namespace {

std::string path_with_first(fs::path const& dir) {
    char const* path = ::getenv("PATH");
    // The old folders stay behind the new one because the script itself needs dirname and cat. The
    // fixed list is used only when PATH is unset.
    return dir.string() + ":" + (path ? path : "/usr/bin:/bin");
}

}  // namespace

// The script's empty loop leaves the last argument in word: "-Command printers" gives "printers".
// It then enters its own folder, so the relative file names resolve there. The run is logged
// before the answer is looked up, so failing runs appear in the log too. PATH returns to its old
// value when m_path is destroyed.
FakeQueueHelper::FakeQueueHelper(fs::path const& dir) : m_dir(dir), m_path("PATH", path_with_first(dir)) {
    // The command word is the last argument, as the helper is run in PowerShell's place.
    write_program(m_dir, "tesvane-printq",
                  "for word; do :; done\n"
                  "cd \"$(dirname \"$0\")\"\n"
                  "echo \"$word $TV_PURGE_PRINTER\" >> runs\n"
                  "[ -f \"answer-$word\" ] || { echo \"no $word service\" >&2; exit 3; }\n"
                  "cat \"answer-$word\"\n");
}

void FakeQueueHelper::answer(std::string const& word, std::string const& output) {
    write_text_file(m_dir / ("answer-" + word), output);
}

void FakeQueueHelper::fail(std::string const& word) {
    std::error_code ignored;
    fs::remove(m_dir / ("answer-" + word), ignored);
}

std::vector<std::string> FakeQueueHelper::runs() const {
    std::vector<std::string> lines;
    std::string text = read_text_file(m_dir / "runs");
    size_t start = 0;
    // Only lines ended by a line break are returned. A run without TV_PURGE_PRINTER keeps the
    // separating space, so it reads "printers " and not "printers".
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

void Gate::open() {
    {
        // Setting the flag under the mutex means a waiter cannot miss the opening between testing
        // the flag and going to sleep. Nothing resets it, so later waits return at once.
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_cv.notify_all();
}

bool Gate::wait(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return m_open; });
}

std::optional<std::string> FakeDialogs::show(Call call) {
    {
        // The call is recorded before opened is signalled, so a test woken by that gate already
        // finds it in calls(). The lock ends with this block; held across the wait below, it would
        // block calls() while the dialog is open.
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    opened.open();
    if (hold) hold->wait();
    // Read after the hold, so a test may choose the answer while the dialog is open, but must set
    // it before opening the gate. The result of the wait is ignored: after its 30-second timeout
    // the answer is returned anyway.
    return answer;
}

std::optional<std::string> FakeDialogs::pick_file(std::string const& title, std::vector<FileFilter> const& filters) {
    return show({title, filters, false});
}

std::optional<std::string> FakeDialogs::pick_folder(std::string const& title) { return show({title, {}, true}); }

std::vector<FakeDialogs::Call> FakeDialogs::calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

Status FakeShell::open_uri(std::string const& uri) {
    std::lock_guard lock(m_mutex);
    // Recorded ahead of the failure check, so refused calls are listed as well.
    m_calls.push_back("open " + uri);
    if (failure) return make_error(*failure);
    return {};
}

Status FakeShell::reveal(std::string const& path) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back("reveal " + path);
    if (failure) return make_error(*failure);
    return {};
}

std::vector<std::string> FakeShell::calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

void RecordingEvents::emit(std::string const& name, nlohmann::ordered_json const& payload) {
    std::lock_guard lock(m_mutex);
    m_events.emplace_back(name, payload);
}

std::vector<std::pair<std::string, nlohmann::ordered_json>> RecordingEvents::events() {
    std::lock_guard lock(m_mutex);
    return m_events;
}

CommandTest::CommandTest() {
    auto state = open_app_state(m_dir.path());
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed setup throws, and
    // the test body does not run.
    if (!state) throw std::runtime_error(state.error().message);
    m_env.state = std::move(state).value();
    m_env.events = m_events;
    m_env.dialogs = m_dialogs;
    m_env.shell = m_shell;
    m_env.resource_dir = m_dir.path() / "resources";
}

std::future<CommandReply> CommandTest::call_async(std::string const& name, nlohmann::json const& args) {
    // Shared with the callback, which keeps the promise alive when the reply comes after this
    // function has returned.
    auto promise = std::make_shared<std::promise<CommandReply>>();
    auto future = promise->get_future();
    auto replies = std::make_shared<std::atomic<int>>(0);
    bool handled = dispatch_command(m_env, name, args, [promise, replies](CommandReply reply) {
        // A second reply would be a fault of the command surface; make it visible.
        if (replies->fetch_add(1) > 0) {
            ADD_FAILURE() << "a call was answered twice";
            return;
        }
        promise->set_value(std::move(reply));
    });
    // No reply will come for an unknown command, so the promise is fulfilled here and the caller
    // need not wait for the timeout.
    if (!handled) promise->set_value(make_error("Command " + name + " not found"));
    return future;
}

fs::path CommandTest::write(std::string const& name, std::string const& content) const {
    fs::path file = m_dir.path() / name;
    write_text_file(file, content);
    return file;
}

CommandReply CommandTest::call(std::string const& name, nlohmann::json const& args) {
    auto future = call_async(name, args);
    return wait_reply(future);
}

CommandReply wait_reply(std::future<CommandReply>& reply, std::chrono::seconds timeout) {
    if (reply.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "no reply within " << timeout.count() << " s";
        // A placeholder error lets the test carry on to its own checks. Giving up the future does
        // not block, as it comes from a promise and not from std::async.
        return make_error("<no reply>");
    }
    return reply.get();
}

}  // namespace tesvane::testing
