// The end-to-end tests' program: the real host with the real embedded page and context. Only here,
// each time the page has loaded (again after a reload), the script named by TESVANE_E2E_SCRIPT is
// run in it to click through the page; it reports back through the e2e_* commands. The shipped
// program has none of this.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/run.h"
#include "host/webview.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::mutex g_report_mutex;

GtkWindow* main_window() {
    GApplication* app = g_application_get_default();
    if (!app) return nullptr;
    GList* windows = gtk_application_get_windows(GTK_APPLICATION(app));
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

bool save_screenshot(std::string const& path) {
    GtkWindow* window = main_window();
    if (!window) return false;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk) return false;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!shot) return false;
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
    return saved;
}

bool e2e_commands(tesvane::CommandEnv const&, std::string const& name, json const& args, tesvane::ReplyFn reply) {
    if (name == "e2e_report") {
        if (char const* path = std::getenv("TESVANE_TEST_REPORT")) {
            std::lock_guard lock(g_report_mutex);
            std::ofstream(path, std::ios::app) << args.dump() << "\n";
        }
        reply(ordered_json(nullptr));
        return true;
    }
    if (name == "e2e_loads") {
        // Counted natively: a reloaded page has forgotten everything.
        static int loads = 0;
        reply(ordered_json(++loads));
        return true;
    }
    if (name == "e2e_scenario") {
        char const* scenario = std::getenv("TESVANE_E2E_SCENARIO");
        reply(ordered_json(scenario ? scenario : ""));
        return true;
    }
    if (name == "e2e_screenshot") {
        char const* dir = std::getenv("TESVANE_TEST_SCREENSHOT_DIR");
        bool saved = dir && args.contains("name") && args["name"].is_string() &&
                     save_screenshot(std::string(dir) + "/" + args["name"].get<std::string>() + ".png");
        reply(ordered_json(saved));
        return true;
    }
    return false;
}

std::string read_file(char const* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_FINISHED) tesvane::host::run_page_script(GTK_WIDGET(view), *static_cast<std::string*>(data));
}

//! Polls until the main window's webview exists, then runs the driving script after every load.
gboolean run_script_on_loads(gpointer data) {
    auto* script = static_cast<std::string*>(data);
    GtkWindow* window = main_window();
    GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) return G_SOURCE_CONTINUE;
    WebKitWebView* view = WEBKIT_WEB_VIEW(child);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), script);
    // A first load that finished before the handler was there.
    if (!webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view)) tesvane::host::run_page_script(child, *script);
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    tesvane::host::HostOptions options;
    options.extra_commands = e2e_commands;
    if (char const* path = std::getenv("TESVANE_E2E_SCRIPT")) {
        // Queued before the loop starts; it fires once the window exists.
        // The script stays for the whole run: it is run again after each reload.
        g_timeout_add(200, run_script_on_loads, new std::string(read_file(path)));
    }
    return tesvane::host::run_host(argc, argv, std::move(options));
}
