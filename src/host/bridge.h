#pragma once
// The page bridge without any toolkit: parses calls, checks permissions, routes them to the
// application's commands or the host's plugins, and builds the reply and event texts.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.h"
#include "config/command_authority.h"
#include "host/event_hub.h"
#include "lib/result.h"

namespace tesvane::host {

//! One call as the page's script posts it: {id?, cmd, args}.
struct CallMessage {
    nlohmann::json id;  //!< echoed only for the page's own bookkeeping; null when absent
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};

//! Deepest nesting of arrays and objects a call may carry, the call's own object included.
inline constexpr std::size_t k_max_call_depth = 256;

//! Reads the posted text; refusals are English like the framework's other argument texts.
//! A text nested deeper than k_max_call_depth is refused before it is parsed.
Result<CallMessage> parse_call_message(std::string_view text);

//! The text the script turns into a settled promise: {"ok":true,"value":…} or {"ok":false,"error":"…"}.
std::string reply_envelope(CommandReply const& reply);

//! The permission decision for one call: where it goes, or the refusal text
//! ("Command {name} not allowed by ACL").
using AdmitCall = std::function<Result<CallTarget>(std::string const& command, std::string const& window_label,
                                                   CallOrigin const& origin)>;

//! Runs a function on the GTK main thread, after everything posted before it.
using PostToMain = std::function<void(std::function<void()>)>;

//! Runs blocking work off the main thread.
using RunBlocking = std::function<void(std::function<void()>)>;

//! The page-facing half of the webview: evaluates one script in a window's page (main thread).
class PageScripts {
public:
    virtual ~PageScripts() = default;
    virtual void run_script(std::string const& window_label, std::string const& script) = 0;
};

//! What plugin:dialog|message asks.
struct MessageDialogRequest {
    std::string title;
    std::string message;
    std::string kind = "info";  //!< "info", "warning" or "error"
    bool ok_cancel = false;     //!< buttons "OkCancel" rather than "Ok"
};

//! Native facilities the plugins need; called on the main thread.
class HostUi {
public:
    virtual ~HostUi() = default;
    //! "light", "dark", or absent to follow the system.
    virtual void set_theme(std::string const& window_label, std::optional<std::string> const& theme) = 0;
    //! Shows the dialog without blocking; `done(true)` for OK, `done(false)` for Cancel or close.
    virtual void message_dialog(MessageDialogRequest const& request, std::function<void(bool)> done) = 0;
    //! Starts the program afresh in place of this process; returns only on failure.
    virtual Status restart() = 0;
};

//! An update found by a check, until it is downloaded and installed.
class PendingUpdate {
public:
    virtual ~PendingUpdate() = default;
    virtual std::string current_version() const = 0;
    virtual std::string version() const = 0;
    virtual std::optional<std::string> date() const = 0;
    virtual std::optional<std::string> body() const = 0;
    //! Fetches and verifies the package (blocking); reports the length once, then each chunk.
    virtual Status download(std::function<void(std::optional<std::uint64_t>)> started,
                            std::function<void(std::uint64_t)> chunk) = 0;
    //! Replaces the installed program with the downloaded one (blocking).
    virtual Status install() = 0;
};

//! The self-update facility (blocking calls, made off the main thread).
class UpdateService {
public:
    virtual ~UpdateService() = default;
    //! A newer version, or nullptr when there is none.
    virtual Result<std::shared_ptr<PendingUpdate>> check() = 0;
};

//! How the application's own commands are reached; the real one is dispatch_command.
using AppDispatch = std::function<bool(std::string const& name, nlohmann::json const& args, ReplyFn reply)>;

struct BridgeParts {
    std::string version;  //!< answered by plugin:app|version
    AdmitCall admit;
    AppDispatch dispatch;
    PostToMain post_to_main;
    RunBlocking run_blocking;
    std::shared_ptr<PageScripts> pages;
    std::shared_ptr<HostUi> ui;
    std::shared_ptr<UpdateService> updater;  //!< may be null: the updater calls then fail
};

class Bridge : public std::enable_shared_from_this<Bridge> {
public:
    //! Gets the page's settled promise text; called on the main thread, exactly once per call.
    using Deliver = std::function<void(std::string envelope)>;

    explicit Bridge(BridgeParts parts);
    Bridge(Bridge const&) = delete;
    Bridge& operator=(Bridge const&) = delete;

    //! One posted message from the window `window_label` (main thread).
    void handle_message(std::string const& window_label, CallOrigin const& origin, std::string_view message,
                        Deliver deliver);

    //! Sends an event to every listener of every window; callable from any thread.
    void emit(std::string const& event, nlohmann::ordered_json const& payload);

    //! Forgets the listeners of a window whose page went away (main thread).
    void forget_window(std::string const& window_label);

private:
    void route(std::string const& window_label, CallOrigin const& origin, CallMessage call, ReplyFn reply);
    void run_plugin(std::string const& window_label, CallMessage const& call, ReplyFn reply);
    void updater_check(ReplyFn reply);
    void updater_download(nlohmann::json const& args, ReplyFn reply);
    void updater_install(nlohmann::json const& args, ReplyFn reply);
    void call_back(std::string const& window_label, std::uint64_t callback, nlohmann::ordered_json const& value);
    std::shared_ptr<PendingUpdate> pending(std::uint64_t rid);

    BridgeParts m_parts;
    EventHub m_events;
    std::mutex m_updates_mutex;
    std::map<std::uint64_t, std::shared_ptr<PendingUpdate>> m_updates;
    std::uint64_t m_next_rid = 1;
};

}  // namespace tesvane::host
