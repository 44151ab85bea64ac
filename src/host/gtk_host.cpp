/*
 * Puts the host's windows, pickers, message boxes and theme on GTK. A picker may be started from a
 * worker: its work goes to the main loop's thread and the worker blocks until the response signal
 * brings the answer. The window, theme and message functions instead assert that they already run
 * on that thread. A window enters the registry under its label when it is made, and its destroy
 * signal takes it out again. Dialog callbacks travel through GTK as heap objects in the signal's
 * user data, and the response handler takes them over.
 */
#include "host/gtk_host.h"

#include <gtk/gtk.h>

#include <fmt/format.h>

#include <cstdlib>
#include <future>

#include "host/gtk_thread.h"
#include "host/host_log.h"
#include "host/main_queue.h"
#include "host/window_icon.h"

namespace {

//! GtkApplication whose start-up first runs a hook of the host: GtkApplication starts GTK there,
//! and only the primary instance gets that far.
struct TesvaneApplication {
    // Must stay the first member: the casts between this type and its GObject parents rely on both
    // starting at the same address.
    GtkApplication parent;
    // Owned by the instance and freed in finalize. It is a plain pointer because GObject allocates
    // the instance without running C++ constructors.
    std::function<void()>* before_gtk;
};

struct TesvaneApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(TesvaneApplication, tesvane_application, GTK_TYPE_APPLICATION)

void tesvane_application_startup(GApplication* app) {
    auto* self = reinterpret_cast<TesvaneApplication*>(app);
    // The pointer is null until new_application sets it, and the function it then holds may still
    // be empty, so both are tested.
    if (self->before_gtk && *self->before_gtk) (*self->before_gtk)();
    G_APPLICATION_CLASS(tesvane_application_parent_class)->startup(app);
}

void tesvane_application_finalize(GObject* object) {
    // Goes before the parent's finalize, after which the object's fields may no longer be used.
    delete reinterpret_cast<TesvaneApplication*>(object)->before_gtk;
    G_OBJECT_CLASS(tesvane_application_parent_class)->finalize(object);
}

void tesvane_application_class_init(TesvaneApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->startup = tesvane_application_startup;
    G_OBJECT_CLASS(klass)->finalize = tesvane_application_finalize;
}

void tesvane_application_init(TesvaneApplication* self) { self->before_gtk = nullptr; }

}  // namespace

namespace tesvane::host {

namespace {

// An empty variable is reported like a missing one.
std::string display_variable(char const* name) {
    char const* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string("未设置");
}

//! Runs `work` on the main thread and waits for its result (directly when already there).
template <typename T>
T on_main_and_wait(std::function<void(std::function<void(T)>)> work) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    auto finish = [promise](T value) { promise->set_value(std::move(value)); };
    // Waiting on the future here would block the very loop that has to deliver the answer.
    if (on_main_thread()) {
        // A picker started from the main thread itself: spin the loop until it answers.
        bool done = false;
        // The callback writes to these locals by reference, which holds because the function does
        // not return before the answer has come.
        std::optional<T> result;
        work([&](T value) {
            result = std::move(value);
            done = true;
        });
        while (!done) g_main_context_iteration(nullptr, TRUE);
        return std::move(*result);
    }
    // The work has to call its callback exactly once: without a call this thread waits forever,
    // and a second set_value would throw.
    post_to_main([work, finish]() { work(finish); });
    return future.get();
}

//! GtkFileFilter patterns are case-sensitive; "[xX][lL][sS][xX]" takes both spellings.
std::string any_case_pattern(std::string const& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // Only ASCII letters get a bracket pair; other characters are copied, so "mp3" becomes
        // "*.[mM][pP]3".
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

// Carries one chooser's callback through the signal's user data; made when the signal is
// connected.
struct ChooserData {
    std::function<void(std::optional<std::string>)> done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer user_data) {
    // Takes ownership, so the handler can run only once per chooser; the object is freed on
    // return.
    std::unique_ptr<ChooserData> data(static_cast<ChooserData*>(user_data));
    std::optional<std::string> chosen;
    // Any other response leaves the answer empty, which means cancelled. So does an accepted
    // choice that has no local path, for which GTK gives a null name.
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name) {
            chosen = name;
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(dialog);
    // A native dialog is no widget: destroying it does not drop the reference its creation
    // returned.
    g_object_unref(dialog);
    // Comes last, so the chooser is already gone when a waiting worker resumes.
    data->done(std::move(chosen));
}

std::optional<std::string> run_chooser(GtkFileChooserAction action, std::string const& title,
                                       std::vector<FileFilter> const& filters) {
    using Answer = std::optional<std::string>;
    // The lambda only shows the chooser and returns; the answer arrives later through the response
    // signal.
    return on_main_and_wait<Answer>([action, title, filters](std::function<void(Answer)> done) {
        assert_gtk_thread("file chooser");
        // No owner window: the pickers are not tied to the main window.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), nullptr, action, nullptr, nullptr);
        for (auto const& filter : filters) {
            GtkFileFilter* gtk_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
            for (auto const& extension : filter.extensions)
                gtk_file_filter_add_pattern(gtk_filter, any_case_pattern(extension).c_str());
            // The chooser takes over the filter's floating reference, so no unref follows.
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), gtk_filter);
        }
        g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), new ChooserData{std::move(done)});
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    });
}

// An unknown kind falls back to the information style.
GtkMessageType message_type(std::string const& kind) {
    if (kind == "warning") return GTK_MESSAGE_WARNING;
    if (kind == "error") return GTK_MESSAGE_ERROR;
    return GTK_MESSAGE_INFO;
}

struct MessageData {
    std::function<void(bool)> done;
};

void on_message_response(GtkDialog* dialog, gint response, gpointer user_data) {
    std::unique_ptr<MessageData> data(static_cast<MessageData*>(user_data));
    // GTK itself owns top-level windows, so destroying is enough here, unlike with the native
    // chooser.
    gtk_widget_destroy(GTK_WIDGET(dialog));
    // Cancel and closing the dialog by its frame both answer false.
    data->done(response == GTK_RESPONSE_OK);
}

using WindowLabel = std::pair<WindowRegistry*, std::string>;

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* label = static_cast<WindowLabel*>(data);
    label->first->remove(label->second);
}

// GLib calls this when it releases the signal's closure, so the destroy handler must not free the
// label itself.
void free_window_label(gpointer data, GClosure*) { delete static_cast<WindowLabel*>(data); }

}  // namespace

// Returns a copy of the entry, whose widget pointers hold no GTK reference: use them at once and
// do not keep them past the window's destruction. The map has no lock.
std::optional<WindowRegistry::Entry> WindowRegistry::find(std::string const& label) const {
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second;
}

void WindowRegistry::run_script(std::string const& window_label, std::string const& script) {
    assert_gtk_thread("WindowRegistry::run_script");
    // A script for a window that has gone is dropped silently.
    if (auto entry = find(window_label)) run_page_script(entry->webview, script);
}

std::optional<std::string> GtkDialogs::pick_file(std::string const& title, std::vector<FileFilter> const& filters) {
    return pick_alone(GTK_FILE_CHOOSER_ACTION_OPEN, title, filters);
}

std::optional<std::string> GtkDialogs::pick_folder(std::string const& title) {
    return pick_alone(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, title, {});
}

std::optional<std::string> GtkDialogs::pick_alone(int action, std::string const& title,
                                                  std::vector<FileFilter> const& filters) {
    // Testing and setting in one atomic step lets only one of two racing workers through. The
    // refused one returns before the release guard exists, so it cannot clear the flag of the open
    // picker.
    if (m_picker_open.exchange(true)) {
        host_log_info(fmt::format("已有文件选择框打开，“{}”按取消处理", title));
        return std::nullopt;
    }
    // Released however the chooser ends, so one failure cannot refuse every later picker.
    struct Release {
        std::atomic<bool>& open;
        ~Release() { open.store(false); }
    } release{m_picker_open};
    return run_chooser(static_cast<GtkFileChooserAction>(action), title, filters);
}

void GtkUi::set_theme(std::string const&, std::optional<std::string> const& theme) {
    assert_gtk_thread("GtkUi::set_theme");
    // GTK has one preference for the whole application, which is what the window's theme becomes.
    GtkSettings* settings = gtk_settings_get_default();
    // GTK has no settings object without a default screen.
    if (!settings) return;
    // Any text other than "dark" selects the light variant; no theme at all drops the override and
    // brings back the desktop's own preference.
    if (theme) g_object_set(settings, "gtk-application-prefer-dark-theme", *theme == "dark", nullptr);
    else gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
}

// Returns as soon as the dialog is shown; the answer reaches the callback later from the main
// loop.
void GtkUi::message_dialog(MessageDialogRequest const& request, std::function<void(bool)> done) {
    assert_gtk_thread("GtkUi::message_dialog");
    GtkWindow* parent = nullptr;
    if (auto main = m_windows->find("main")) parent = GTK_WINDOW(main->window);
    // The message is passed as an argument to "%s", so percent signs in it are not read as format
    // directives.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               message_type(request.kind),
                                               request.ok_cancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                                               request.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), new MessageData{std::move(done)});
    gtk_widget_show(dialog);
}

GtkApplication* new_application(std::string const& id, std::function<void()> before_gtk) {
    auto* app = static_cast<TesvaneApplication*>(g_object_new(tesvane_application_get_type(), "application-id",
                                                              id.c_str(), "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
    app->before_gtk = new std::function<void()>(std::move(before_gtk));
    return GTK_APPLICATION(app);
}

Status open_display() {
    if (gtk_init_check(nullptr, nullptr)) return {};
    return make_error(fmt::format("无法打开图形显示（DISPLAY：{}，WAYLAND_DISPLAY：{}）", display_variable("DISPLAY"),
                                  display_variable("WAYLAND_DISPLAY")));
}

GtkWidget* create_window(GtkApplication* app, WindowDescription const& spec, WebViewSetup setup, WindowRegistry& windows) {
    assert_gtk_thread("create_window");
    GtkWidget* widget = gtk_application_window_new(app);
    GtkWindow* window = GTK_WINDOW(widget);
    gtk_window_set_title(window, spec.title.c_str());
    gtk_window_set_default_size(window, static_cast<gint>(spec.width), static_cast<gint>(spec.height));

    GdkGeometry geometry{};
    int hints = 0;
    // One given side is enough: a minWidth of 800 alone asks for 800 by 0, leaving the height
    // free.
    if (spec.minWidth || spec.minHeight) {
        geometry.min_width = static_cast<gint>(spec.minWidth.value_or(0));
        geometry.min_height = static_cast<gint>(spec.minHeight.value_or(0));
        hints |= GDK_HINT_MIN_SIZE;
    }
    if (spec.maxWidth || spec.maxHeight) {
        // A missing side becomes 32767, in effect no limit, since 0 would be taken as a real
        // maximum.
        geometry.max_width = static_cast<gint>(spec.maxWidth.value_or(G_MAXSHORT));
        geometry.max_height = static_cast<gint>(spec.maxHeight.value_or(G_MAXSHORT));
        hints |= GDK_HINT_MAX_SIZE;
    }
    if (hints) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(hints));

    // A position needs both coordinates; with only one of them the window is placed as if none
    // were given.
    if (spec.x && spec.y) gtk_window_move(window, static_cast<gint>(*spec.x), static_cast<gint>(*spec.y));
    else if (spec.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window, spec.resizable);
    gtk_window_set_deletable(window, spec.closable);
    gtk_window_set_decorated(window, spec.decorations);
    gtk_window_set_keep_above(window, spec.alwaysOnTop);
    gtk_window_set_keep_below(window, spec.alwaysOnBottom);
    gtk_window_set_skip_taskbar_hint(window, spec.skipTaskbar);
    gtk_window_set_skip_pager_hint(window, spec.skipTaskbar);
    gtk_window_set_accept_focus(window, spec.focusable);
    gtk_window_set_focus_on_map(window, spec.focus);
    if (spec.visibleOnAllWorkspaces) gtk_window_stick(window);
    if (spec.maximized) gtk_window_maximize(window);
    if (spec.fullscreen) gtk_window_fullscreen(window);

    std::string label = spec.label;
    GtkWidget* webview = create_webview(std::move(setup));
    gtk_container_add(GTK_CONTAINER(window), webview);
    windows.add(label, {widget, webview});
    // Holds the registry's address, so the registry must outlive the window. The closure owns this
    // object and frees it through free_window_label.
    auto* forget = new WindowLabel(&windows, label);
    g_signal_connect_data(widget, "destroy", G_CALLBACK(on_window_destroy), forget, free_window_label,
                          GConnectFlags(0));
    // Showing a window does not show its children, so the webview is shown even when the window
    // stays hidden; show_and_focus can then reveal it complete.
    gtk_widget_show(webview);
    if (spec.visible) {
        gtk_widget_show(widget);
        if (spec.focus) gtk_window_present(window);
    }
    return widget;
}

void show_and_focus(WindowRegistry const& windows, std::string const& label) {
    assert_gtk_thread("show_and_focus");
    auto entry = windows.find(label);
    if (!entry) return;
    gtk_widget_show(entry->window);
    // Presenting also raises the window and restores a minimised one.
    gtk_window_present(GTK_WINDOW(entry->window));
}

void set_window_icon(WindowRegistry const& windows, std::string const& label) {
    assert_gtk_thread("set_window_icon");
    auto entry = windows.find(label);
    if (!entry) return;
    auto pixels = window_icon_rgba();
    // The bytes are not copied, so the pixels must stay in place for as long as the icon is used.
    GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
    // Four bytes per pixel with no padding: a row of 128 pixels takes 512 bytes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, k_window_icon_size,
                                                k_window_icon_size, k_window_icon_size * 4);
    // The pixbuf keeps its own reference to the bytes, as the window does to the icon below.
    g_bytes_unref(bytes);
    if (!icon) return;
    gtk_window_set_icon(GTK_WINDOW(entry->window), icon);
    g_object_unref(icon);
}

}  // namespace tesvane::host
