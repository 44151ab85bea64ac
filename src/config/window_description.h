#pragma once
// The description of the one window "main": every field under the configuration's JSON key.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tesvane {

enum class WindowTheme { Light, Dark };
enum class TitleBarStyle { Visible, Transparent, Overlay };

struct ColorRgba {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 0;
};

//! Keeps a window inside the screen, with an optional margin (unsigned 32-bit width and height).
struct OverflowMargin {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct LogicalPoint {
    double x = 0;
    double y = 0;
};

//! Sizes and positions are logical pixels. An absent optional means "the host's own default".
struct WindowDescription {
    // Identity and content.
    std::string label;
    bool create = true;
    std::string url;  //!< a path inside the embedded assets, or an address
    std::string title;
    std::optional<std::string> userAgent;
    std::optional<std::string> parent;
    std::optional<std::string> windowClassname;
    // Geometry.
    bool center = false;
    std::optional<double> x, y;
    double width = 800;
    double height = 600;
    std::optional<double> minWidth, minHeight, maxWidth, maxHeight;
    std::optional<std::variant<bool, OverflowMargin>> preventOverflow;
    // Window behaviour.
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool fullscreen = false;
    bool focus = true;
    bool focusable = true;
    bool transparent = false;
    bool maximized = false;
    bool visible = true;
    bool decorations = true;
    bool shadow = true;
    bool alwaysOnBottom = false;
    bool alwaysOnTop = false;
    bool visibleOnAllWorkspaces = false;
    bool contentProtected = false;
    bool skipTaskbar = false;
    bool noRedirectionBitmap = false;
    std::optional<WindowTheme> theme;
    std::optional<ColorRgba> backgroundColor;
    std::optional<std::vector<std::string>> windowEffects;
    // Webview behaviour.
    bool dragDropEnabled = true;
    std::optional<bool> devtools;
    bool incognito = false;
    std::optional<std::string> proxyUrl;
    bool zoomHotkeysEnabled = false;
    bool browserExtensionsEnabled = false;
    bool useHttpsScheme = false;
    bool javascriptDisabled = false;
    bool allowLinkPreview = true;
    bool generalAutofillEnabled = true;
    std::optional<std::string> backgroundThrottling;  //!< "disabled", "suspend" or "throttle"
    std::string scrollBarStyle = "default";            //!< "default" or "fluentOverlay"
    std::optional<std::string> additionalBrowserArgs;
    std::optional<std::string> dataDirectory;
    std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;
    // Settings only other systems use.
    TitleBarStyle titleBarStyle = TitleBarStyle::Visible;
    std::optional<LogicalPoint> trafficLightPosition;
    bool hiddenTitle = false;
    bool acceptFirstMouse = false;
    std::optional<std::string> tabbingIdentifier;
    bool disableInputAccessoryView = false;
    bool limitNavigationsToAppBoundDomains = false;
    std::optional<std::string> activityName;
    std::optional<std::string> createdByActivityName;
    std::optional<std::string> requestedBySceneIdentifier;
};

//! The window "main": "汇单通", centred, 1380 × 980, never smaller than 1040 × 680.
WindowDescription main_window_description();

//! All 63 fields under their keys, in declaration order; absent optionals are null.
nlohmann::ordered_json window_description_json(WindowDescription const& window);

}  // namespace tesvane
