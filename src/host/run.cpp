#include "host/run.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "commands/blocking_pool.h"
#include "commands/dispatch.h"
#include "config/permission_manifests.h"
#include "host/gtk_host.h"
#include "host/host_log.h"
#include "host/main_queue.h"
#include "lib/demo_seed.h"
#include "lib/glib_log.h"
#include "lib/log.h"
#include "lib/startup.h"
#include "platform/gio_shell.h"
#include "platform/temp_folder.h"
#include "printing/printers.h"

namespace tesvane::host {

namespace {

constexpr size_t k_context_stack_size = 8 * 1024 * 1024;
//! The status with which GTK itself ends a start that finds no display.
constexpr int k_no_display_status = 1;

//! Everything the running application keeps; one per process, alive until it ends.
struct Host {
    AppState state;
    HostOptions options;
    HostConfig config;
    std::shared_ptr<GtkDialogs> dialogs;
    std::shared_ptr<WindowRegistry> windows = std::make_shared<WindowRegistry>();
    std::shared_ptr<Bridge> bridge;
    CommandEnv env;
    bool main_window_made = false;
};

struct ContextJob {
    std::function<HostConfig()> build;
    std::optional<HostConfig> config;
    std::string failure;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->config = job->build();
    } catch (std::exception const& e) {
        job->failure = e.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

//! Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
HostConfig build_on_large_stack(std::function<HostConfig()> build) {
    ContextJob job{std::move(build), std::nullopt, {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, k_context_stack_size);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(k_startup_failure_status);
    }
    pthread_setname_np(thread, "tesvane-context");
    pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "the generated context failed during its creation: %s\n", job.failure.c_str());
        std::exit(k_startup_failure_status);
    }
    return std::move(*job.config);
}

//! The first-run work once the window exists: start line, demo data, icon, printer warm-up.
void setup_app(Host& host) {
    log_info(start_line(package_version(*host.config.context)));
    seed_demo_data(host.state, host.env.resource_dir, development_dir());
    set_window_icon(*host.windows, std::string(k_main_window_label));
    // Fills the printer cache once; nothing waits for it.
    std::thread([state = host.state]() { warm_printer_cache(state); }).detach();
}

//! A second start was handed to this instance: show and focus "main".
void focus_main_window(Host& host) { show_and_focus(*host.windows, std::string(k_main_window_label)); }

void make_window(Host& host, GtkApplication* app, WindowDescription const& description) {
    WebViewSetup setup;
    std::string label = description.label;
    setup.label = label;
    setup.start_url = start_address(description.url);
    setup.website_data = data_dir() / "webview";
    setup.website_cache = data_dir() / "webview-cache";
    setup.assets = std::shared_ptr<AssetTable const>(host.config.context, host.config.context->assets.get());
#ifdef NDEBUG
    setup.developer_extras = description.devtools.value_or(false);
#else
    setup.developer_extras = description.devtools.value_or(true);
#endif
    setup.javascript_enabled = !description.javascriptDisabled;
    std::weak_ptr<Bridge> bridge = host.bridge;
    setup.on_message = [bridge, label](CallOrigin const& origin, std::string text, Bridge::Deliver deliver) {
        if (auto b = bridge.lock()) b->handle_message(label, origin, text, std::move(deliver));
    };
    setup.on_page_reset = [bridge, label]() {
        if (auto b = bridge.lock()) b->forget_window(label);
    };
    create_window(app, description, std::move(setup), *host.windows);
}

//! The windows of the configuration that the framework creates at start-up.
void make_windows(Host& host, GtkApplication* app) {
    for (auto const& description : host.config.context->config.app.windows)
        if (description.create) make_window(host, app, description);
}

void on_activate(GtkApplication* app, gpointer data) {
    Host& host = *static_cast<Host*>(data);
    if (host.main_window_made) {
        focus_main_window(host);
        return;
    }
    host.main_window_made = true;
    make_windows(host, app);
    setup_app(host);
}

//! The application whose run a rescue carries on; set before its run starts.
GtkApplication* running_app = nullptr;

//! What the program's end does after the application's run, with the status the run gave.
[[noreturn]] void end_process(int status) {
    // _exit runs no atexit handler, so the private folder goes here.
    remove_private_temp_dir();
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}

//! WebKitGTK's record of a web process that died before it told its process id: WebKitGTK ends
//! the program after it, from inside the failed launch.
constexpr char const* k_failed_web_launch = "readPIDFromPeer: Unexpected short read from PID socket";

//! Carries the application on in place of the abort after a failed web process launch. The launch's
//! frame stays below, suspended for good; the window gets a new web process for its page; the
//! application's run goes on here until its last window has gone, as g_application_run's would,
//! and the process ends as after that run (with 0, the status it returns here).
void outlive_failed_web_launch() {
    if (!on_main_thread() || !running_app) return;
    g_idle_add(
        [](gpointer) {
            for (GList* w = gtk_application_get_windows(running_app); w; w = w->next)
                restart_if_stalled(gtk_bin_get_child(GTK_BIN(w->data)));
            return G_SOURCE_REMOVE;
        },
        nullptr);
    while (gtk_application_get_windows(running_app)) g_main_context_iteration(nullptr, TRUE);
    end_process(0);
}

//! The primary instance's start before GTK's: the log first, so that GTK's records of its own
//! start (an unknown locale, say) reach it in the log's format; then the display, whose absence
//! ends the start with a line in the log.
void start_primary() {
    start_logging();
    // A crashed run leaves its filled documents (personal data) in its private folder.
    remove_stale_private_dirs();
    if (Status display = open_display(); !display) {
        host_log_error(display.error().message + "，程序退出");
        end_process(k_no_display_status);
    }
}

//! Registers the application on the session bus: the single-instance facility. Ends a second
//! start here, after handing it to the running instance and before it opens the log, whose size
//! rule would otherwise delete a full log of the running instance. The primary instance opens
//! the log while it registers (start_primary).
void register_single_instance_or_exit(GtkApplication* app, char** program) {
    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(app), nullptr, &error)) {
        std::fprintf(stderr, "Failed to register: %s\n", error ? error->message : "");
        if (error) g_error_free(error);
        std::exit(1);
    }
    if (!g_application_get_is_remote(G_APPLICATION(app))) return;
    // A remote instance's run only activates the running one (which shows "main") and returns.
    int status = g_application_run(G_APPLICATION(app), 1, program);
    end_process(status);
}

}  // namespace

int run_host(int argc, char** argv, HostOptions options) {
    mark_main_thread();
    g_set_prgname(k_app_identifier);
    gdk_set_program_class(k_app_identifier);

    // The Host lives until the process ends: jobs and the warm-up may still hold parts of it.
    auto* host = new Host;
    host->options = std::move(options);
    host->state = start_storage_or_exit();

    std::vector<std::string> args(argv, argv + argc);
    auto build = host->options.build_config ? host->options.build_config : [args] { return build_host_config(args); };
    host->config = build_on_large_stack(build);

    // Facilities, in the order the framework initialises them: file dialogs, process control
    // (restart, from the configuration), the updater (from the configuration), single instance
    // (the GtkApplication, which ends a second start) and logging (opened by the primary instance
    // as it registers, before GTK starts).
    host->dialogs = std::make_shared<GtkDialogs>();
    GtkApplication* app = new_application(host->config.context->config.identity.identifier, start_primary);
    // The second start's arguments are not used: only the program name reaches GApplication.
    char* program[] = {argc > 0 ? argv[0] : const_cast<char*>("tesvane"), nullptr};
    register_single_instance_or_exit(app, program);

    host->env.state = host->state;
    host->env.dialogs = host->dialogs;
    host->env.shell = std::make_shared<GioShell>();
    host->env.resource_dir = app_base_dir();

    BridgeParts parts;
    parts.version = package_version(*host->config.context);
    parts.admit = admit_by(host->config.context);
    CommandEnv* env = &host->env;
    auto extra = host->options.extra_commands;
    parts.dispatch = [env, extra](std::string const& name, nlohmann::json const& args, ReplyFn reply) {
        if (extra && extra(*env, name, args, reply)) return true;
        return dispatch_command(*env, name, args, std::move(reply));
    };
    parts.post_to_main = post_to_main;
    parts.run_blocking = [](std::function<void()> work) { command_pool().submit(std::move(work)); };
    parts.pages = host->windows;
    parts.ui = std::make_shared<GtkUi>(host->windows, host->config.restart);
    parts.updater = host->config.updater;
    host->bridge = std::make_shared<Bridge>(std::move(parts));
    host->env.events = std::make_shared<BridgeEventSink>(host->bridge);

    g_signal_connect(app, "activate", G_CALLBACK(on_activate), host);
    running_app = app;
    rescue_fatal_record({k_failed_web_launch, outlive_failed_web_launch});
    int status = g_application_run(G_APPLICATION(app), 1, program);
    // Closing the window ends the process; running jobs and children are not waited for.
    end_process(status);
}

int run(int argc, char** argv) { return run_host(argc, argv, HostOptions{}); }

}  // namespace tesvane::host
