/*
 * Takes a page's posted JSON call from text to reply: handle_message parses it, route asks for
 * admission and passes it to the application's dispatch or to run_plugin, and reply_envelope turns
 * the outcome into text. Replies go through once_on_main, which posts the first one to the main
 * thread and drops later ones for the same call. The listener table is used on the main thread
 * only and has no lock, while pending updates are shared with blocking tasks under a mutex. An
 * update is checked for first, then downloaded and installed by the id that the check returned.
 */
#include "host/bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <utility>

#include "lib/json_read.h"
#include "lib/log.h"

namespace tesvane::host {

namespace jr = tesvane::json_read;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

//! The command part of "plugin:<plugin>|<command>", as the argument refusals name it.
std::string plugin_command_part(std::string const& key) {
    // "plugin:event|listen" gives "listen"; a key without a bar is returned whole.
    auto bar = key.find('|');
    return bar == std::string::npos ? key : key.substr(bar + 1);
}

//! Looks up a member of the call's arguments; a missing one reads as null.
json const& member(json const& args, char const* key) {
    // Static because the function returns a reference, which must outlive the call. Other results
    // point into `args` and last only as long as it does.
    static json const null_value;
    if (!args.is_object()) return null_value;
    auto it = args.find(key);
    return it == args.end() ? null_value : *it;
}

Result<std::string> string_arg(std::string const& command, json const& args, char const* key) {
    // Unlike member(), an absent key is an error here. A key that is present but null goes on to
    // the reader, which judges it like any other value.
    if (!args.is_object() || !args.contains(key)) return jr::argument_error(command, key, jr::missing_field(key));
    auto value = jr::read_string(args.at(key));
    if (!value) return jr::argument_error(command, key, value.error());
    return value;
}

Result<std::uint64_t> u64_arg(std::string const& command, json const& args, char const* key) {
    if (!args.is_object() || !args.contains(key)) return jr::argument_error(command, key, jr::missing_field(key));
    auto value = jr::read_u64(args.at(key));
    if (!value) return jr::argument_error(command, key, value.error());
    return value;
}

//! Wraps a reply so that it is sent once, on the main thread, in the order replies were made.
ReplyFn once_on_main(PostToMain post, Bridge::Deliver deliver) {
    // The flag is shared because a ReplyFn is copied freely, into dialog callbacks and blocking
    // tasks; a flag held by value would let each copy send its own reply.
    auto sent = std::make_shared<std::atomic<bool>>(false);
    return [post = std::move(post), deliver = std::move(deliver), sent](CommandReply reply) {
        // exchange() sets the flag and returns its old value in one step, so when two threads
        // reply at once only one gets through.
        if (sent->exchange(true)) return;
        // The envelope is built on the replying thread, and only finished text crosses to the main
        // thread.
        std::string text = reply_envelope(reply);
        post([deliver, text = std::move(text)]() { deliver(text); });
    };
}

}  // namespace

namespace {

//! Deepest nesting of arrays and objects in a JSON text, counted outside strings; stops counting
//! past `limit`. Malformed texts are left to the parser.
std::size_t nesting_depth_up_to(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            // Skips the escaped character, so that \" does not end the string and brackets after
            // it are not counted by mistake.
            if (c == '\\') ++i;
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // The result is then limit + 1, enough for the caller's comparison without reading the
            // rest of a long text.
            if (deepest > limit) return deepest;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // The depth > 0 test above keeps a stray closing bracket from wrapping the unsigned
            // counter. {"a":[1,"[["]} reaches depth 2, as the brackets inside the string do not
            // count.
            --depth;
        }
    }
    return deepest;
}

}  // namespace

Result<CallMessage> parse_call_message(std::string_view text) {
    // Checked before parsing: copying, printing or comparing a deeper value recurses once per level.
    if (nesting_depth_up_to(text, k_max_call_depth) > k_max_call_depth)
        return make_error(fmt::format("invalid call: nested deeper than {} levels", k_max_call_depth));
    // The false argument makes a syntax error come back as a discarded value instead of an
    // exception.
    json parsed = json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return make_error("invalid call: not JSON");
    if (!parsed.is_object()) return make_error("invalid call: " + jr::invalid_type(parsed, "a map").message);
    CallMessage call;
    if (auto it = parsed.find("id"); it != parsed.end()) call.id = std::move(*it);
    auto cmd = parsed.find("cmd");
    if (cmd == parsed.end()) return make_error("invalid call: " + jr::missing_field("cmd").message);
    auto name = jr::read_string(*cmd);
    if (!name) return make_error("invalid call: " + name.error().message);
    call.cmd = std::move(name).value();
    // Absent or null arguments leave the default empty object. Other types are accepted here,
    // which is why the argument helpers test is_object() themselves.
    if (auto args = parsed.find("args"); args != parsed.end() && !args->is_null()) call.args = std::move(*args);
    return call;
}

std::string reply_envelope(CommandReply const& reply) {
    ordered_json envelope;
    if (reply.ok()) {
        envelope["ok"] = true;
        envelope["value"] = reply.value();
    } else {
        envelope["ok"] = false;
        envelope["error"] = reply.error().message;
    }
    return script_json(envelope);
}

Bridge::Bridge(BridgeParts parts) : m_parts(std::move(parts)) {}

void Bridge::handle_message(std::string const& window_label, CallOrigin const& origin, std::string_view message,
                            Deliver deliver) {
    // Made before parsing, so that a malformed message is answered the same way as a valid call.
    ReplyFn reply = once_on_main(m_parts.post_to_main, std::move(deliver));
    auto call = parse_call_message(message);
    if (!call) {
        reply(call.take_error());
        return;
    }
    try {
        // `reply` is passed as a copy and stays usable in the handler below. If the call had
        // already replied before it threw, the shared flag drops the error reply.
        route(window_label, origin, std::move(call).value(), reply);
    } catch (std::exception const& e) {
        reply(make_error(e.what()));
    }
}

void Bridge::route(std::string const& window_label, CallOrigin const& origin, CallMessage call, ReplyFn reply) {
    // Admission comes before any routing, so plugin commands and application commands are both
    // subject to it.
    auto admitted = m_parts.admit(call.cmd, window_label, origin);
    if (!admitted) return reply(admitted.take_error());
    if (*admitted == CallTarget::Plugin) return run_plugin(window_label, call, std::move(reply));
    // False means that dispatch knows no such command, and the reply is then made here. After
    // true, replying is left to the command, which may do so later.
    if (!m_parts.dispatch(call.cmd, call.args, reply)) reply(make_error(command_not_found_message(call.cmd)));
}

void Bridge::run_plugin(std::string const& window_label, CallMessage const& call, ReplyFn reply) {
    std::string const& key = call.cmd;
    std::string const command = plugin_command_part(key);
    // These arguments belong to the call held by route() and are gone once it returns, so work
    // that finishes later must copy what it needs.
    json const& args = call.args;

    if (key == "plugin:event|listen") {
        auto event = string_arg(command, args, "event");
        if (!event) return reply(event.take_error());
        auto handler = u64_arg(command, args, "handler");
        if (!handler) return reply(handler.take_error());
        return reply(ordered_json(m_events.listen(window_label, *event, *handler)));
    }
    if (key == "plugin:event|unlisten") {
        auto event = string_arg(command, args, "event");
        if (!event) return reply(event.take_error());
        auto id = u64_arg(command, args, "eventId");
        if (!id) return reply(id.take_error());
        m_events.unlisten(window_label, *event, *id);
        return reply(ordered_json(nullptr));
    }
    if (key == "plugin:event|emit") {
        auto event = string_arg(command, args, "event");
        if (!event) return reply(event.take_error());
        // The event is posted before the reply, and posted functions run in order, so listeners
        // get it before the emitting page's promise settles. A missing payload is sent as null.
        emit(*event, ordered_json(member(args, "payload")));
        return reply(ordered_json(nullptr));
    }
    if (key == "plugin:app|version") return reply(ordered_json(m_parts.version));
    if (key == "plugin:window|set_theme") {
        json const& value = member(args, "value");
        std::optional<std::string> theme;
        // An absent or null value leaves the theme empty, which means following the system.
        if (!value.is_null()) {
            auto text = jr::read_string(value);
            if (!text) return reply(jr::argument_error(command, "value", text.error()));
            if (*text != "light" && *text != "dark")
                return reply(jr::argument_error(
                    command, "value", make_error(fmt::format("unknown variant `{}`, expected `light` or `dark`", *text))));
            theme = *text;
        }
        std::string label = window_label;
        // The calling window is the default target; a label that is not a string is ignored rather
        // than refused.
        if (auto const& given = member(args, "label"); given.is_string()) label = given.get<std::string>();
        m_parts.ui->set_theme(label, theme);
        return reply(ordered_json(nullptr));
    }
    if (key == "plugin:dialog|message") {
        auto message = string_arg(command, args, "message");
        if (!message) return reply(message.take_error());
        MessageDialogRequest request;
        request.message = *message;
        // A title or kind of the wrong type silently keeps its default, whereas the buttons below
        // are checked strictly because they decide which answers are possible.
        if (auto const& title = member(args, "title"); title.is_string()) request.title = title.get<std::string>();
        if (auto const& kind = member(args, "kind"); kind.is_string()) request.kind = kind.get<std::string>();
        auto const& buttons = member(args, "buttons");
        // Absent, null and "Ok" all leave the single-button dialog; anything else except
        // "OkCancel" is refused before a dialog appears.
        if (buttons.is_string() && buttons.get<std::string>() == "OkCancel") request.ok_cancel = true;
        else if (!buttons.is_null() && !(buttons.is_string() && buttons.get<std::string>() == "Ok"))
            return reply(jr::argument_error(command, "buttons",
                                            make_error(fmt::format("unknown variant {}, expected `Ok` or `OkCancel`",
                                                                   jr::describe(buttons)))));
        // The call returns at once, and the captured copy of the reply keeps the promise open
        // until the user answers.
        m_parts.ui->message_dialog(request, [reply](bool ok) { reply(ordered_json(ok ? "Ok" : "Cancel")); });
        return;
    }
    if (key == "plugin:process|restart") {
        Status restarted = m_parts.ui->restart();
        if (!restarted) return reply(restarted.take_error());
        return reply(ordered_json(nullptr));
    }
    if (key == "plugin:updater|check") return updater_check(std::move(reply));
    if (key == "plugin:updater|download") {
        auto rid = u64_arg(command, args, "rid");
        if (!rid) return reply(rid.take_error());
        auto callback = u64_arg(command, args, "onEvent");
        if (!callback) return reply(callback.take_error());
        auto update = pending(*rid);
        if (!update) return reply(make_error(fmt::format("resource id {} is invalid", *rid)));
        // A weak pointer, so that a long download does not keep the bridge alive. If the bridge
        // goes away, progress events stop but the download continues, and the reply still works
        // because it owns what it needs.
        std::weak_ptr<Bridge> self = weak_from_this();
        std::string label = window_label;
        std::uint64_t on_event = *callback;
        m_parts.run_blocking([self, update, label, on_event, reply]() {
            auto send = [&](ordered_json event) {
                if (auto bridge = self.lock()) bridge->call_back(label, on_event, event);
            };
            // Both callbacks refer to locals of this task through `send`, so they may run only
            // while download() is in progress.
            Status downloaded = update->download(
                [&](std::optional<std::uint64_t> length) {
                    ordered_json data;
                    // A length that is not known is sent as null, so the page must not count on a
                    // total.
                    data["contentLength"] = length ? ordered_json(*length) : ordered_json(nullptr);
                    send(ordered_json{{"event", "Started"}, {"data", data}});
                },
                [&](std::uint64_t chunk) {
                    send(ordered_json{{"event", "Progress"}, {"data", ordered_json{{"chunkLength", chunk}}}});
                });
            if (!downloaded) return reply(downloaded.take_error());
            // Posted ahead of the reply, so the page sees Finished before its promise settles. A
            // failed download sends no Finished, only the error.
            send(ordered_json{{"event", "Finished"}});
            reply(ordered_json(nullptr));
        });
        return;
    }
    if (key == "plugin:updater|install") {
        auto rid = u64_arg(command, args, "rid");
        if (!rid) return reply(rid.take_error());
        // This is the same object that the download call used, which is how the downloaded package
        // is found again.
        auto update = pending(*rid);
        if (!update) return reply(make_error(fmt::format("resource id {} is invalid", *rid)));
        m_parts.run_blocking([update, reply]() {
            Status installed = update->install();
            if (!installed) return reply(installed.take_error());
            reply(ordered_json(nullptr));
        });
        return;
    }
    // Allowed, but this host carries no such plugin command.
    reply(make_error(command_not_found_message(key)));
}

void Bridge::updater_check(ReplyFn reply) {
    if (!m_parts.updater) return reply(make_error("the updater is not available"));
    std::weak_ptr<Bridge> self = weak_from_this();
    auto updater = m_parts.updater;
    m_parts.run_blocking([self, updater, reply]() {
        auto found = updater->check();
        if (!found) return reply(found.take_error());
        std::shared_ptr<PendingUpdate> update = std::move(found).value();
        // No newer version is a success with the value null, not an error.
        if (!update) return reply(ordered_json(nullptr));
        // The bridge owns the id table, so without it the update could not be given an id for
        // later calls.
        auto bridge = self.lock();
        if (!bridge) return reply(make_error("the updater is not available"));
        std::uint64_t rid = 0;
        {
            // Checks run on blocking threads while pending() reads the map from the main thread.
            // Ids start at 1 and are not reused: a second check gets 2 even when it finds the same
            // version.
            std::lock_guard lock(bridge->m_updates_mutex);
            rid = bridge->m_next_rid++;
            bridge->m_updates[rid] = update;
        }
        ordered_json value;
        value["rid"] = rid;
        value["currentVersion"] = update->current_version();
        value["version"] = update->version();
        auto date = update->date();
        value["date"] = date ? ordered_json(*date) : ordered_json(nullptr);
        auto body = update->body();
        value["body"] = body ? ordered_json(*body) : ordered_json(nullptr);
        reply(std::move(value));
    });
}

std::shared_ptr<PendingUpdate> Bridge::pending(std::uint64_t rid) {
    // The lock covers only the lookup. The returned shared pointer keeps the update alive
    // afterwards, so a slow download or install does not hold up other calls.
    std::lock_guard lock(m_updates_mutex);
    auto it = m_updates.find(rid);
    return it == m_updates.end() ? nullptr : it->second;
}

void Bridge::call_back(std::string const& window_label, std::uint64_t callback, ordered_json const& value) {
    std::string script = callback_script(callback, value);
    // The posted function holds the pages directly and so does not depend on the bridge still
    // existing when it runs.
    auto pages = m_parts.pages;
    m_parts.post_to_main([pages, window_label, script = std::move(script)]() { pages->run_script(window_label, script); });
}

void Bridge::emit(std::string const& event, ordered_json const& payload) {
    // Listeners are read on the main thread, so a listen made before the event is delivered counts.
    std::weak_ptr<Bridge> self = weak_from_this();
    // Event and payload are copied because the caller's references may end first. The bridge must
    // be owned by a shared_ptr: otherwise the weak pointer is empty and the event is silently
    // dropped.
    m_parts.post_to_main([self, event, payload]() {
        auto bridge = self.lock();
        if (!bridge) return;
        for (auto& delivery : bridge->m_events.deliveries(event, payload))
            bridge->m_parts.pages->run_script(delivery.window_label, delivery.script);
    });
}

// Pending updates are not tied to a window, so their ids stay valid.
void Bridge::forget_window(std::string const& window_label) { m_events.forget_window(window_label); }

}  // namespace tesvane::host
