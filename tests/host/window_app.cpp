// The window tests' own program: the real host and context with the test page (tests/host/page) in
// place of the embedded one, plus a few test commands through which the page reports to the driver
// (TESVANE_TEST_SCENARIO chooses what the page does).

#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "config/app_context.h"
#include "host/run.h"
#include "platform/temp_folder.h"

extern char** environ;

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_report_mutex;

void write_report(json const& value) {
    char const* path = std::getenv("TESVANE_TEST_REPORT");
    if (!path) return;
    std::lock_guard lock(g_report_mutex);
    std::ofstream out(path, std::ios::app);
    out << value.dump() << "\n";
}

GtkWindow* main_window() {
    GApplication* app = g_application_get_default();
    if (!app) return nullptr;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

//! The main window's webview.
WebKitWebView* main_webview() {
    GtkWindow* window = main_window();
    GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

ordered_json window_state() {
    ordered_json state;
    GtkWindow* window = main_window();
    if (!window) return state;
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    state["title"] = gtk_window_get_title(window);
    state["width"] = width;
    state["height"] = height;
    state["visible"] = gtk_widget_get_visible(GTK_WIDGET(window)) != 0;
    state["active"] = gtk_window_is_active(window) != 0;
    state["hasIcon"] = gtk_window_get_icon(window) != nullptr;
    GtkSettings* settings = gtk_settings_get_default();
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    state["preferDark"] = dark != 0;
    if (WebKitWebView* view = main_webview()) {
        auto policy = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(view));
        state["acceleration"] = policy == WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER ? "never" : "allowed";
    }
    return state;
}

//! The file choosers on screen, in the order GTK lists them.
std::vector<GtkWidget*> visible_choosers() {
    std::vector<GtkWidget*> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            out.push_back(GTK_WIDGET(l->data));
    g_list_free(toplevels);
    return out;
}

//! One answer to a file chooser, polled from the main loop.
struct ChooserAnswer {
    tesvane::ReplyFn reply;
    int tries = 0;
    GtkWidget* chooser = nullptr;  //!< the one being answered, once a chooser is on screen
};

//! Chooses the file named by TESVANE_TEST_PICK in the open file chooser (the newest when several
//! are open), as a user would: waits for the chooser, selects the file, and presses "Open" once
//! the selection shows it.
gboolean answer_chooser(gpointer data) {
    auto* answer = static_cast<ChooserAnswer*>(data);
    char const* file = std::getenv("TESVANE_TEST_PICK");
    auto choosers = visible_choosers();
    bool give_up = ++answer->tries >= 600;  // 30 s
    if (answer->chooser && std::find(choosers.begin(), choosers.end(), answer->chooser) == choosers.end())
        answer->chooser = nullptr;
    if (!answer->chooser) {
        if (choosers.empty() && !give_up) return G_SOURCE_CONTINUE;
        if (!choosers.empty()) {
            answer->chooser = choosers.back();
            gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(answer->chooser), file ? file : "");
            if (!give_up) return G_SOURCE_CONTINUE;
        }
    }
    if (answer->chooser && !give_up) {
        gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(answer->chooser));
        bool shows_it = current && file && std::string(current) == file;
        g_free(current);
        if (!shows_it) return G_SOURCE_CONTINUE;
    }
    ordered_json seen;
    if (answer->chooser) {
        seen["title"] = gtk_window_get_title(GTK_WINDOW(answer->chooser));
        seen["filters"] = ordered_json::array();
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(answer->chooser));
        for (GSList* f = filters; f; f = f->next) seen["filters"].push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(filters);
        seen["open"] = choosers.size();
        gtk_dialog_response(GTK_DIALOG(answer->chooser), GTK_RESPONSE_ACCEPT);
    }
    answer->reply(seen);
    delete answer;
    return G_SOURCE_REMOVE;
}

//! Stands in for a print run: one child process registered as printing's, progress events until
//! a stop arrives, then the child's end in "print-done". It lives in this process, so it goes on
//! when the page's process dies.
void fake_print_job(tesvane::CommandEnv env, tesvane::ReplyFn reply) {
    env.state.print_stop->store(false);
    char const* argv[] = {"sleep", "600", nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t child = -1;
    int rc = posix_spawnp(&child, "sleep", nullptr, &attr, const_cast<char**>(argv), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return reply(tesvane::make_error("cannot start sleep"));
    auto pid = static_cast<std::uint32_t>(child);
    env.state.print_child_pids->with([&](auto& list) { list.push_back({pid, tesvane::ChildOwner::Printing}); });
    int status = 0;
    bool ended = false;
    for (int seq = 1; seq <= 1200 && !ended; ++seq) {  // 240 s at most
        env.events->emit("print-progress", ordered_json{{"seq", seq}, {"status", "printing"}});
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ended = waitpid(child, &status, WNOHANG) == child;
        if (!ended && env.state.print_stop->load()) {
            // The stop kills the child; give its signal a moment to land.
            ended = waitpid(child, &status, 0) == child;
        }
    }
    env.state.print_child_pids->with([&](auto& list) { std::erase_if(list, [&](auto const& c) { return c.pid == pid; }); });
    if (!ended) {
        kill(-child, SIGKILL);
        waitpid(child, &status, 0);
    }
    ordered_json done{{"stopped", env.state.print_stop->load()},
                      {"childKilled", ended && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL}};
    env.events->emit("print-done", done);
    reply(done);
}

bool test_commands(tesvane::CommandEnv const& env, std::string const& name, json const& args, tesvane::ReplyFn reply) {
    if (name == "test_report") {
        write_report(args);
        reply(ordered_json(nullptr));
        return true;
    }
    if (name == "test_echo") {
        // Answered from another thread, as the real commands do.
        std::thread([args, reply] { reply(ordered_json(args)); }).detach();
        return true;
    }
    if (name == "test_late_echo") {
        // Answered after `ms`, as a picker answers once the user has chosen.
        int ms = args.value("ms", 0);
        std::thread([args, reply, ms] {
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
            reply(ordered_json(args));
        }).detach();
        return true;
    }
    if (name == "test_emit") {
        auto events = env.events;
        std::thread([events, args, reply] {
            events->emit(args.at("event").get<std::string>(), ordered_json(args.at("payload")));
            reply(ordered_json(nullptr));
        }).detach();
        return true;
    }
    if (name == "test_probe_address") {
        char const* probe = std::getenv("TESVANE_TEST_PROBE");
        reply(ordered_json(probe ? probe : ""));
        return true;
    }
    if (name == "test_window_state") {
        reply(window_state());
        return true;
    }
    if (name == "test_scenario") {
        char const* scenario = std::getenv("TESVANE_TEST_SCENARIO");
        reply(ordered_json(scenario ? scenario : "main"));
        return true;
    }
    if (name == "test_page_loads") {
        // Counted natively: the page forgets everything when its process dies.
        static int loads = 0;
        reply(ordered_json(++loads));
        return true;
    }
    if (name == "test_glib_record") {
        // From the main loop, as GTK's and WebKit's own records come.
        auto* text = new std::string(args.at("text").get<std::string>());
        g_idle_add(
            [](gpointer data) {
                std::unique_ptr<std::string> owned(static_cast<std::string*>(data));
                g_log("tesvane-test", G_LOG_LEVEL_WARNING, "%s", owned->c_str());
                return G_SOURCE_REMOVE;
            },
            text);
        reply(ordered_json(nullptr));
        return true;
    }
    if (name == "test_print_job") {
        std::thread(fake_print_job, env, reply).detach();
        return true;
    }
    if (name == "test_open_choosers") {
        reply(ordered_json(visible_choosers().size()));
        return true;
    }
    if (name == "test_answer_dialog") {
        ordered_json seen;
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* l = toplevels; l; l = l->next) {
            if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
            gchar* text = nullptr;
            g_object_get(l->data, "text", &text, nullptr);
            seen["title"] = gtk_window_get_title(GTK_WINDOW(l->data));
            seen["text"] = text ? text : "";
            g_free(text);
            bool ok = args.value("response", "") == "ok";
            gtk_dialog_response(GTK_DIALOG(l->data), ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
            break;
        }
        g_list_free(toplevels);
        reply(seen);
        return true;
    }
    if (name == "test_pick_file") {
        // The picker blocks a worker thread, as the commands use it.
        auto dialogs = env.dialogs;
        std::thread([dialogs, reply] {
            auto chosen = dialogs->pick_file("选择数据源表格", {{"表格文件", {"xlsx", "xls", "xlsm", "xlsb", "ods", "csv"}}});
            reply(chosen ? ordered_json(*chosen) : ordered_json(nullptr));
        }).detach();
        return true;
    }
    if (name == "test_answer_chooser") {
        // The chooser appears once the worker's request reached the main loop.
        g_timeout_add(50, answer_chooser, new ChooserAnswer{reply});
        return true;
    }
    if (name == "test_hide") {
        if (GtkWindow* window = main_window()) gtk_widget_hide(GTK_WIDGET(window));
        reply(ordered_json(nullptr));
        return true;
    }
    if (name == "test_close") {
        reply(ordered_json(nullptr));
        if (GtkWindow* window = main_window()) gtk_window_close(window);
        return true;
    }
    if (name == "test_screenshot") {
        GtkWindow* window = main_window();
        bool saved = false;
        if (window) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
            int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
            if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, width, height)) {
                char const* path = std::getenv("TESVANE_TEST_SCREENSHOT");
                saved = path && gdk_pixbuf_save(shot, path, "png", nullptr, nullptr);
                g_object_unref(shot);
            }
        }
        reply(ordered_json(saved));
        return true;
    }
    return false;
}

}  // namespace

namespace tesvane {
//! Generated by the asset tool from tests/host/page.
AssetTable window_test_asset_table();
}  // namespace tesvane

int main(int argc, char** argv) {
    // Made at once, so the window tests can see it taken away on the host's exit path.
    [[maybe_unused]] auto temp = tesvane::private_temp_dir();
    tesvane::host::HostOptions options;
    // The real context, with the test page's asset table in place of the embedded page.
    std::vector<std::string> args(argv, argv + argc);
    options.build_config = [args] {
        if (std::getenv("TESVANE_TEST_CONTEXT_FAILS")) throw std::runtime_error("asset table missing");
        return tesvane::host::host_config_from(tesvane::build_context(tesvane::window_test_asset_table()), args);
    };
    options.extra_commands = test_commands;
    return tesvane::host::run_host(argc, argv, std::move(options));
}
