/*
 * Builds the WebKitGTK widget that shows the application's page, keeps it on the application's own
 * origin and brings it back when its process dies. create_webview attaches a ViewData to the
 * widget, connects the signals and starts an asynchronous save of the content rules;
 * on_rules_saved then asks for the first page. Scheme requests are answered from the asset table,
 * and messages posted by the page go to on_message with a callback that carries the answer back.
 * After a process death a paced timer loads the start page again, and the flags and timer id in
 * ViewData tell these states apart.
 */
#include "host/webview.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <cstring>
#include <memory>

#include "host/gtk_thread.h"
#include "host/host_log.h"
#include "host/page_script.h"
#include "host/reload_pacing.h"

namespace tesvane::host {

namespace {

// The same word opens k_app_origin and the address in the content rules, so the three have to
// change together.
constexpr char const* k_scheme = "tesvane";

//! Only the application's own origin is loaded, navigated to or served.
bool is_app_address(char const* uri) { return uri && origin_of_page(uri).kind == CallOrigin::Kind::Local; }

//! Owned by the webview (object data), so signal handlers can reach the setup.
struct ViewData {
    explicit ViewData(WebViewSetup s) : setup(std::move(s)) {}
    // The timer holds the view as a bare pointer, so a reload still pending when the view goes is
    // cancelled here; otherwise it would fire on a freed view.
    ~ViewData() {
        if (reload_source) g_source_remove(reload_source);
    }
    // A copy would carry the same source id, and the second destructor would remove a source
    // already gone.
    ViewData(ViewData const&) = delete;
    ViewData& operator=(ViewData const&) = delete;

    WebViewSetup setup;
    bool page_requested = false;  //!< the content rules are in place and the page was asked for
    bool page_committed = false;  //!< the page last asked for has come from its web process
    ReloadPacing reload_pacing;
    guint reload_source = 0;      //!< the pending reload after the page's process died
};

// Null while no record is attached; on_load_changed and on_web_process_terminated return early in
// that case.
ViewData* view_data(WebKitWebView* view) {
    return static_cast<ViewData*>(g_object_get_data(G_OBJECT(view), "tesvane-view"));
}

struct SchemeData {
    std::shared_ptr<AssetTable const> assets;
};

void serve_scheme_request(WebKitURISchemeRequest* request, gpointer user_data) {
    auto* data = static_cast<SchemeData*>(user_data);
    char const* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_app_address(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the application's origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    char const* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_asset(*data->assets, path ? path : "");
    if (!response) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    // g_bytes_new copies the body, so WebKit can go on reading the stream after `response` has
    // left scope. The stream takes its own reference to the bytes, which is why ours can be
    // dropped at once.
    gsize length = response->body.size();
    GBytes* bytes = g_bytes_new(response->body.data(), length);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
    webkit_uri_scheme_response_set_content_type(reply, response->mime_type.c_str());
    webkit_uri_scheme_request_finish_with_response(request, reply);
    g_object_unref(reply);
    g_object_unref(stream);
}

//! One web context per process: the scheme and the website data live there.
WebKitWebContext* shared_context(WebViewSetup const& setup) {
    // The first call decides: its folders and asset table serve the whole process, and those of a
    // later setup are not read. The unguarded static relies on create_webview running on the GTK
    // thread.
    static WebKitWebContext* context = nullptr;
    if (context) return context;
    std::string data = setup.website_data.string();
    std::string cache = setup.website_cache.string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The context owns the SchemeData and frees it through the callback; its shared pointer keeps
    // the asset table alive for requests that come later.
    webkit_web_context_register_uri_scheme(context, k_scheme, serve_scheme_request, new SchemeData{setup.assets},
                                           [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
    return context;
}

gboolean on_message_with_reply(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                               gpointer user_data) {
    auto* view = WEBKIT_WEB_VIEW(user_data);
    ViewData* data = view_data(view);
    // A posted value that is not a string is converted by JavaScript's rules; a null result goes
    // on as an empty message.
    char* text = jsc_value_to_string(value);
    std::string message = text ? text : "";
    g_free(text);
    // The origin comes from the webview's current address and not from the message, so the posted
    // text has no say in it.
    char const* uri = webkit_web_view_get_uri(view);
    CallOrigin origin = origin_of_page(uri ? uri : "");

    // The answer may come after this handler has returned, so the reply and the script context are
    // each held by an extra reference. The callback gives both back, so it has to be called
    // exactly once: a second call would release them twice, and no call would leak them and leave
    // the page's promise open.
    webkit_script_message_reply_ref(reply);
    JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    data->setup.on_message(origin, std::move(message), [reply, context](std::string envelope) {
        assert_gtk_thread("script message reply");
        JSCValue* answer = jsc_value_new_string(context, envelope.c_str());
        webkit_script_message_reply_return_value(reply, answer);
        g_object_unref(answer);
        g_object_unref(context);
        webkit_script_message_reply_unref(reply);
    });
    // TRUE tells WebKit that the reply is taken care of, even if it has not been sent yet.
    return TRUE;
}

// TRUE means the decision has been made here; FALSE leaves it to WebKit's default, which is the
// way for the application's own navigations and for response decisions.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        char const* uri = webkit_uri_request_get_uri(request);
        if (!is_app_address(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Returning no widget makes a script's request for a new window fail.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Content rules: the page loads nothing from any other origin (scripts, images, fetches, ...).
constexpr char const* k_own_origin_only_rules = R"JSON([
  {"trigger": {"url-filter": ".*"}, "action": {"type": "block"}},
  {"trigger": {"url-filter": "^tesvane://localhost/"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^data:"}, "action": {"type": "ignore-previous-rules"}},
  {"trigger": {"url-filter": "^blob:"}, "action": {"type": "ignore-previous-rules"}}
])JSON";

// The flags are set before the load starts, so a process that dies during it already counts as one
// with a page to reload, and a commit left over from an earlier page does not hide a stall.
void load_start_page(WebKitWebView* view) {
    ViewData* data = view_data(view);
    data->page_requested = true;
    data->page_committed = false;
    webkit_web_view_load_uri(view, data->setup.start_url.c_str());
}

void on_rules_saved(GObject* store, GAsyncResult* result, gpointer user_data) {
    auto* view = WEBKIT_WEB_VIEW(user_data);
    GError* error = nullptr;
    WebKitUserContentFilter* filter =
        webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
    if (filter) {
        // The content manager keeps its own reference to the filter, so the one from the finished
        // save is released.
        webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(view), filter);
        webkit_user_content_filter_unref(filter);
    } else {
        // A failed save is logged and the page still loads, without the filter; on_decide_policy
        // goes on refusing navigations to other origins.
        host_log_warn(std::string("页面加载规则不可用：") + (error ? error->message : ""));
        if (error) g_error_free(error);
    }
    // The page is loaded only once the rules are in place.
    load_start_page(view);
    // Releases the reference create_webview took for the duration of the save, and the store it
    // made for it.
    g_object_unref(view);
    g_object_unref(store);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    ViewData* data = view_data(view);
    if (!data) return;
    // Runs at the start of the load, before the new page's scripts, so that listeners the new page
    // registers are not cleared along with the old ones.
    if (event == WEBKIT_LOAD_STARTED && data->setup.on_page_reset) data->setup.on_page_reset();
    if (event == WEBKIT_LOAD_COMMITTED) data->page_committed = true;
}

char const* termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "崩溃";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "超出内存上限";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "被程序终止";
    }
    // Reached for a reason the switch does not name, such as one added by another WebKit release.
    return "未知原因";
}

gboolean reload_start_page(gpointer user_data) {
    auto* view = WEBKIT_WEB_VIEW(user_data);
    // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; a stale id would
    // be removed again later and would make page_stalled see a reload still pending.
    view_data(view)->reload_source = 0;
    load_start_page(view);
    return G_SOURCE_REMOVE;
}

//! The page's process died: the window would keep a stale picture with no live page behind it, so
//! the page is loaded afresh, later and later while new pages keep dying. Commands and jobs live in
//! this process and go on; the new page listens again, asks get_job_state for the job in progress
//! and follows it from there.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    ViewData* data = view_data(view);
    if (!data) return;
    // The rules are still being saved, and on_rules_saved will load the page; a reload from here
    // would run ahead of them.
    if (!data->page_requested) {
        host_log_error(fmt::format("页面进程已终止（{}），页面尚未加载", termination_reason(reason)));
        return;
    }
    auto delay = data->reload_pacing.next_delay(ReloadPacing::Clock::now());
    host_log_error(
        fmt::format("页面进程已终止（{}），{} 毫秒后重新加载页面", termination_reason(reason), delay.count()));
    // A second death before the timer fires replaces the pending reload, so one at most is
    // waiting.
    if (data->reload_source) g_source_remove(data->reload_source);
    // Not holding the view: its data removes the source when the view goes.
    data->reload_source = g_timeout_add(static_cast<guint>(delay.count()), reload_start_page, view);
}

//! Asked for and not come, with no reload pending: its web process may never have started.
bool page_stalled(WebKitWebView* view) {
    ViewData* data = view_data(view);
    return data && data->page_requested && !data->page_committed && !data->reload_source;
}

}  // namespace

void restart_if_stalled(GtkWidget* widget) {
    assert_gtk_thread("restart_if_stalled");
    if (!widget || !WEBKIT_IS_WEB_VIEW(widget)) return;
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    // Covers three cases to leave alone: rules not yet saved, page already committed, and a reload
    // already scheduled, so repeated calls during the delay do not end the process again.
    if (!page_stalled(view)) return;
    host_log_error("WebKit 子进程未能启动，重新启动未加载页面的进程");
    // Ends the launch WebKit still waits for; web-process-terminated then reloads the page.
    webkit_web_view_terminate_web_process(view);
}

// "index.html" and "/index.html" both give index.html under k_app_origin, and an empty text gives
// the origin's root. Text containing "://" passes unchanged, so a foreign address is turned down
// later, by on_decide_policy.
std::string start_address(std::string const& description_url) {
    if (description_url.find("://") != std::string::npos) return description_url;
    std::string path = description_url.starts_with('/') ? description_url : "/" + description_url;
    return std::string(k_app_origin) + path;
}

GtkWidget* create_webview(WebViewSetup setup) {
    assert_gtk_thread("create_webview");
    WebKitWebContext* context = shared_context(setup);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected at document start so that the bridge exists before the page's own scripts run, and
    // in the top frame alone, so embedded frames do not get it.
    std::string script(page_bridge_script());
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    // The name has to match the detail of the signal connected below, or posted messages would
    // reach no handler.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, k_message_handler, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, setup.developer_extras);
    webkit_settings_set_enable_javascript(settings, setup.javascript_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // A form page gains nothing from GL, and a fault in a software GL driver kills the page's process.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context and the content manager can be set only at construction, hence g_object_new with
    // properties. The new widget's reference is floating, for the container that takes it in.
    GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                                content, "settings", settings, nullptr));
    g_object_unref(settings);
    WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
    // Moves `setup` away, so later code reads it through view_data. It comes before the signals
    // are connected, because their handlers look the record up.
    g_object_set_data_full(G_OBJECT(view), "tesvane-view", new ViewData(std::move(setup)),
                           [](gpointer p) { delete static_cast<ViewData*>(p); });

    std::string signal = std::string("script-message-with-reply-received::") + k_message_handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message_with_reply), view);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);

    // Read from the attached record because `setup` has been moved from.
    std::string rules_dir = (view_data(view)->setup.website_data / "content-rules").string();
    WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(rules_dir.c_str());
    // Wraps the literal without copying it, which is fine as it lasts as long as the program.
    GBytes* rules = g_bytes_new_static(k_own_origin_only_rules, std::strlen(k_own_origin_only_rules));
    // Returns before the save is done; the extra reference keeps the view alive until
    // on_rules_saved runs and starts the first load.
    webkit_user_content_filter_store_save(store, "own-origin-only", rules, nullptr, on_rules_saved, g_object_ref(view));
    g_bytes_unref(rules);
    return widget;
}

// Starts the script and does not wait: without a callback, its result and any script error are
// dropped.
void run_page_script(GtkWidget* webview, std::string const& script) {
    assert_gtk_thread("run_page_script");
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webview), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace tesvane::host
