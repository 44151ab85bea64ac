/*
 * Builds the settings of the window "main" and turns such a record into JSON. The first function
 * starts from the struct's defaults and overrides only what this window needs; the second writes
 * the record out field by field. The two meet only in WindowDescription, so a changed default in
 * the struct reaches the JSON without an edit here.
 */
#include "config/window_description.h"

#include "config/permission_manifests.h"

namespace tesvane {

namespace {

// Both branches name ordered_json because the conditional operator needs one common type. An
// absent value becomes an explicit null, so the key stays in the object.
template <typename T>
nlohmann::ordered_json optional_json(std::optional<T> const& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

// Fields not assigned here keep the struct's defaults: x, y and the maximum sizes stay absent and
// come out as null, while resizable stays true.
WindowDescription main_window_description() {
    WindowDescription w;
    w.label = std::string(k_main_window_label);
    w.create = true;
    w.url = "index.html";
    w.title = "汇单通";
    w.center = true;
    w.width = 1380;
    w.height = 980;
    w.minWidth = 1040;
    w.minHeight = 680;
    return w;
}

// ordered_json keeps keys in the order of insertion, so the order of these statements is the order
// of the output. A new struct field needs its own line here, at its place in the declaration
// order.
nlohmann::ordered_json window_description_json(WindowDescription const& w) {
    nlohmann::ordered_json j;
    j["label"] = w.label;
    j["create"] = w.create;
    j["url"] = w.url;
    j["title"] = w.title;
    j["userAgent"] = optional_json(w.userAgent);
    j["parent"] = optional_json(w.parent);
    j["windowClassname"] = optional_json(w.windowClassname);
    j["center"] = w.center;
    j["x"] = optional_json(w.x);
    j["y"] = optional_json(w.y);
    j["width"] = w.width;
    j["height"] = w.height;
    j["minWidth"] = optional_json(w.minWidth);
    j["minHeight"] = optional_json(w.minHeight);
    j["maxWidth"] = optional_json(w.maxWidth);
    j["maxHeight"] = optional_json(w.maxHeight);
    if (!w.preventOverflow) {
        // Three states stay distinct: absent gives null, a held bool gives true or false, a held
        // margin gives an object. get_if wants a pointer to the variant, which &* takes out of the
        // optional.
        j["preventOverflow"] = nullptr;
    } else if (auto const* on = std::get_if<bool>(&*w.preventOverflow)) {
        j["preventOverflow"] = *on;
    } else {
        auto const& m = std::get<OverflowMargin>(*w.preventOverflow);
        // Pairs that start with a string make an object: a margin of 10 by 20 becomes
        // {"width":10,"height":20}.
        j["preventOverflow"] = {{"width", m.width}, {"height", m.height}};
    }
    j["resizable"] = w.resizable;
    j["maximizable"] = w.maximizable;
    j["minimizable"] = w.minimizable;
    j["closable"] = w.closable;
    j["fullscreen"] = w.fullscreen;
    j["focus"] = w.focus;
    j["focusable"] = w.focusable;
    j["transparent"] = w.transparent;
    j["maximized"] = w.maximized;
    j["visible"] = w.visible;
    j["decorations"] = w.decorations;
    j["shadow"] = w.shadow;
    j["alwaysOnBottom"] = w.alwaysOnBottom;
    j["alwaysOnTop"] = w.alwaysOnTop;
    j["visibleOnAllWorkspaces"] = w.visibleOnAllWorkspaces;
    j["contentProtected"] = w.contentProtected;
    j["skipTaskbar"] = w.skipTaskbar;
    j["noRedirectionBitmap"] = w.noRedirectionBitmap;
    j["theme"] = w.theme ? nlohmann::ordered_json(*w.theme == WindowTheme::Dark ? "dark" : "light")
                         : nlohmann::ordered_json(nullptr);
    if (w.backgroundColor) {
        auto const& c = *w.backgroundColor;
        // A plain list of numbers makes an array in the order red, green, blue, alpha: opaque red
        // is [255,0,0,255].
        j["backgroundColor"] = {c.red, c.green, c.blue, c.alpha};
    } else {
        j["backgroundColor"] = nullptr;
    }
    j["windowEffects"] = optional_json(w.windowEffects);
    j["dragDropEnabled"] = w.dragDropEnabled;
    j["devtools"] = optional_json(w.devtools);
    j["incognito"] = w.incognito;
    j["proxyUrl"] = optional_json(w.proxyUrl);
    j["zoomHotkeysEnabled"] = w.zoomHotkeysEnabled;
    j["browserExtensionsEnabled"] = w.browserExtensionsEnabled;
    j["useHttpsScheme"] = w.useHttpsScheme;
    j["javascriptDisabled"] = w.javascriptDisabled;
    j["allowLinkPreview"] = w.allowLinkPreview;
    j["generalAutofillEnabled"] = w.generalAutofillEnabled;
    j["backgroundThrottling"] = optional_json(w.backgroundThrottling);
    j["scrollBarStyle"] = w.scrollBarStyle;
    j["additionalBrowserArgs"] = optional_json(w.additionalBrowserArgs);
    j["dataDirectory"] = optional_json(w.dataDirectory);
    j["dataStoreIdentifier"] = optional_json(w.dataStoreIdentifier);
    static char const* const k_title_bar_styles[] = {"visible", "transparent", "overlay"};
    // The enumerator's value is the index: Visible 0, Transparent 1, Overlay 2. The table must
    // follow the enum's order and grow with it, or the wrong word is written or the read runs past
    // the end.
    j["titleBarStyle"] = k_title_bar_styles[static_cast<int>(w.titleBarStyle)];
    j["trafficLightPosition"] = w.trafficLightPosition
                                    ? nlohmann::ordered_json{{"x", w.trafficLightPosition->x},
                                                             {"y", w.trafficLightPosition->y}}
                                    : nlohmann::ordered_json(nullptr);
    j["hiddenTitle"] = w.hiddenTitle;
    j["acceptFirstMouse"] = w.acceptFirstMouse;
    j["tabbingIdentifier"] = optional_json(w.tabbingIdentifier);
    j["disableInputAccessoryView"] = w.disableInputAccessoryView;
    j["limitNavigationsToAppBoundDomains"] = w.limitNavigationsToAppBoundDomains;
    j["activityName"] = optional_json(w.activityName);
    j["createdByActivityName"] = optional_json(w.createdByActivityName);
    j["requestedBySceneIdentifier"] = optional_json(w.requestedBySceneIdentifier);
    return j;
}

}  // namespace tesvane
