#pragma once
// The one WebKitGTK file: makes the webview, serves the scheme, and moves call and reply texts.

#include <filesystem>
#include <functional>
#include <string>

#include "config/asset_table.h"
#include "host/bridge.h"

typedef struct _GtkWidget GtkWidget;

namespace tesvane::host {

//! The application's own origin; the page of a window description's path lives under it.
inline constexpr std::string_view k_app_origin = "tesvane://localhost";

//! The address a window opens: a path of the embedded assets under the app's origin, or an address as given.
std::string start_address(std::string const& description_url);

struct WebViewSetup {
    std::string label;                   //!< the window's label, "main"
    std::string start_url;               //!< tesvane://localhost/index.html
    std::filesystem::path website_data;  //!< persistent local storage and the like
    std::filesystem::path website_cache;
    std::shared_ptr<AssetTable const> assets;
    bool developer_extras = false;
    bool javascript_enabled = true;
    //! One posted call: (origin, text, deliver the envelope text on the main thread).
    std::function<void(CallOrigin const&, std::string, Bridge::Deliver)> on_message;
    //! The page is being replaced (reload or first load): its listeners are gone.
    std::function<void()> on_page_reset;
};

//! A webview that loads its start address; refuses other origins and new windows.
GtkWidget* create_webview(WebViewSetup setup);

//! Gives the webview a new web process when its page has not come since it was asked for: it may
//! wait for a process whose start failed, and would wait forever. Main thread.
void restart_if_stalled(GtkWidget* webview);

//! Evaluates a script in the page; main thread.
void run_page_script(GtkWidget* webview, std::string const& script);

}  // namespace tesvane::host
