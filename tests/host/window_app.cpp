// The window tests' own program: the real host and context with the test page (tests/host/page) in
// place of the embedded one, plus a few test commands through which the page reports to the driver.

#include <gtk/gtk.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "config/app_context.h"
#include "host/run.h"
#include "platform/temp_folder.h"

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
    return state;
}

//! Chooses the file named by TESVANE_TEST_PICK in the open file chooser, as a user would: waits
//! for the chooser, selects the file, and presses "Open" once the selection shows it.
gboolean answer_chooser(gpointer data) {
    static int tries = 0;
    static bool selected = false;
    auto* reply = static_cast<tesvane::ReplyFn*>(data);
    char const* file = std::getenv("TESVANE_TEST_PICK");
    GtkWidget* chooser = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) chooser = GTK_WIDGET(l->data);
    g_list_free(toplevels);
    bool give_up = ++tries >= 600;  // 30 s
    if (!chooser && !give_up) return G_SOURCE_CONTINUE;
    if (chooser && !selected) {
        gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), file ? file : "");
        selected = true;
        return G_SOURCE_CONTINUE;
    }
    if (chooser && !give_up) {
        gchar* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
        bool shows_it = current && file && std::string(current) == file;
        g_free(current);
        if (!shows_it) return G_SOURCE_CONTINUE;
    }
    ordered_json seen;
    if (chooser) {
        seen["title"] = gtk_window_get_title(GTK_WINDOW(chooser));
        seen["filters"] = ordered_json::array();
        GSList* filters = gtk_file_chooser_list_filters(GTK_FILE_CHOOSER(chooser));
        for (GSList* f = filters; f; f = f->next) seen["filters"].push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
        g_slist_free(filters);
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    }
    (*reply)(seen);
    delete reply;
    return G_SOURCE_REMOVE;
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
        g_timeout_add(50, answer_chooser, new tesvane::ReplyFn(reply));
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
