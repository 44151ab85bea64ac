// The window tests' own program: the real host with a test page in place of the embedded one,
// plus a few test commands through which the page reports to the driver.

#include <gtk/gtk.h>

#include <fstream>
#include <mutex>
#include <thread>

#include "host/run.h"

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr char const* k_index = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>window test</title>
<link rel="stylesheet" href="/assets/test.css"></head>
<body><h1>汇单通 窗口测试</h1><pre id="out">running…</pre>
<script type="module" src="/assets/test.js"></script></body></html>
)HTML";

constexpr char const* k_css = "body { font-family: sans-serif; background: #eef2ff; } pre { font-size: 13px; }";

constexpr char const* k_script = R"JS(
const T = window.__TESVANE__;
const out = document.getElementById("out");
const report = (value) => T.invoke("test_report", value);
const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: e }));

async function main() {
  const stored = localStorage.getItem("probe");
  await report({ stage: "loaded", href: location.href, stored, bridge: typeof T });
  if (stored === null) localStorage.setItem("probe", "persisted");

  const results = {};
  results.echo = await settle(T.invoke("test_echo", { text: "汉字 & <b>" }));
  results.version = await settle(T.invoke("plugin:app|version"));
  results.refused = await settle(T.invoke("plugin:window|close"));
  results.unhandled = await settle(T.invoke("plugin:app|name"));
  results.unknown = await settle(T.invoke("no_such_command"));
  results.theme = await settle(T.invoke("plugin:window|set_theme", { label: "main", value: "dark" }));

  const got = [];
  const handler = T.transformCallback((message) => got.push(message));
  const eventId = await T.invoke("plugin:event|listen", { event: "print-progress", target: { kind: "Any" }, handler });
  await T.invoke("test_emit", { event: "print-progress", payload: { seq: 3, status: "done" } });
  for (let i = 0; i < 50 && got.length === 0; i++) await new Promise((r) => setTimeout(r, 20));
  results.event = { eventId, got };

  const opened = window.open("https://example.invalid/", "_blank");
  results.newWindow = opened === null;
  const fetched = await settle(fetch("/assets/test.css").then((r) => r.text()));
  results.fetchOwn = fetched.ok && fetched.value.startsWith("body");
  results.fallback = await settle(fetch("/some/route").then((r) => r.text()));
  results.fallback = results.fallback.ok && results.fallback.value.includes("window test");

  out.textContent = JSON.stringify(results, null, 2);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await new Promise((r) => setTimeout(r, 300));
  results.screenshot = await settle(T.invoke("test_screenshot"));
  await report({ stage: "results", results, state: await T.invoke("test_window_state") });

  // Navigation away is refused: the page stays.
  location.href = "https://example.invalid/elsewhere";
  await new Promise((r) => setTimeout(r, 500));
  await report({ stage: "navigation", href: location.href });

  // The driver starts the program a second time, which must bring this window back.
  await T.invoke("test_hide");
  hiddenOnce = true;
  await report({ stage: "hidden" });
}

let hiddenOnce = false;
document.addEventListener("visibilitychange", async () => {
  if (document.visibilityState === "visible" && hiddenOnce) {
    await report({ stage: "shown", state: await T.invoke("test_window_state") });
    setTimeout(() => T.invoke("test_close"), 1500);
  }
});

main().catch((e) => report({ stage: "error", error: String(e) }));
)JS";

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
    if (name == "test_window_state") {
        reply(window_state());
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

int main(int argc, char** argv) {
    tesvane::host::HostOptions options;
    options.build_config = [] {
        tesvane::host::HostConfig config = tesvane::host::build_host_config();
        config.assets = [](std::string const& key) -> std::optional<std::string> {
            if (key == "/index.html") return std::string(k_index);
            if (key == "/assets/test.js") return std::string(k_script);
            if (key == "/assets/test.css") return std::string(k_css);
            return std::nullopt;
        };
        return config;
    };
    options.extra_commands = test_commands;
    return tesvane::host::run_host(argc, argv, std::move(options));
}
