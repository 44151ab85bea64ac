#pragma once
// The GTK side of the host: the application, its windows, dialogs and theme.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "commands/dialogs.h"
#include "host/bridge.h"
#include "host/host_config.h"
#include "host/webview.h"
#include "lib/events.h"

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;

namespace tesvane::host {

//! The windows the host made, by label.
class WindowRegistry : public PageScripts {
public:
    struct Entry {
        GtkWidget* window = nullptr;
        GtkWidget* webview = nullptr;
    };
    void add(std::string const& label, Entry entry) { m_windows[label] = entry; }
    void remove(std::string const& label) { m_windows.erase(label); }
    std::optional<Entry> find(std::string const& label) const;
    void run_script(std::string const& window_label, std::string const& script) override;

private:
    std::map<std::string, Entry> m_windows;
};

//! GtkFileChooserNative on the main thread while the calling worker thread waits. The pickers
//! belong to the one window; while one is open, another answers at once as cancelled.
class GtkDialogs : public DialogService {
public:
    std::optional<std::string> pick_file(std::string const& title, std::vector<FileFilter> const& filters) override;
    std::optional<std::string> pick_folder(std::string const& title) override;

private:
    std::optional<std::string> pick_alone(int action, std::string const& title, std::vector<FileFilter> const& filters);
    std::atomic<bool> m_picker_open{false};
};

//! Theme, message dialogs and restart for the plugins.
class GtkUi : public HostUi {
public:
    GtkUi(std::shared_ptr<WindowRegistry> windows, std::function<Status()> restart)
        : m_windows(std::move(windows)), m_restart(std::move(restart)) {}
    void set_theme(std::string const& window_label, std::optional<std::string> const& theme) override;
    void message_dialog(MessageDialogRequest const& request, std::function<void(bool)> done) override;
    Status restart() override { return m_restart ? m_restart() : make_error("restart is not available"); }

private:
    std::shared_ptr<WindowRegistry> m_windows;
    std::function<Status()> m_restart;
};

//! The jobs' progress events, to every listener of every window.
class BridgeEventSink : public EventSink {
public:
    explicit BridgeEventSink(std::weak_ptr<Bridge> bridge) : m_bridge(std::move(bridge)) {}
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override {
        if (auto bridge = m_bridge.lock()) bridge->emit(name, payload);
    }

private:
    std::weak_ptr<Bridge> m_bridge;
};

//! The application registered under `id`. `before_gtk` runs once in the primary instance, as soon
//! as registering has made it the primary and before GTK starts; a second start, which only hands
//! over to the running instance, never runs it.
GtkApplication* new_application(std::string const& id, std::function<void()> before_gtk);

//! Starts GTK on its display, as the application's start would, but answers a missing display
//! instead of ending the process. Error: the display variables that were tried.
Status open_display();

//! Makes the window of `spec` holding a webview on the app's page, and registers it.
GtkWidget* create_window(GtkApplication* app, WindowDescription const& spec, WebViewSetup setup, WindowRegistry& windows);

//! Shows the window and gives it the focus; nothing when there is no such window.
void show_and_focus(WindowRegistry const& windows, std::string const& label);

//! Sets a window's icon from 128x128 RGBA pixels; nothing when there is no such window.
void set_window_icon(WindowRegistry const& windows, std::string const& label);

}  // namespace tesvane::host
