/*
 * Assembles the host's configuration in a fixed order: executable path, shared context, updater,
 * restart. build_host_config feeds host_config_from with a context built from the embedded assets
 * and the scaled icon, while the small lookups read that same context.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <filesystem>

#include "host/core_updater.h"
#include "host/host_config.h"
#include "host/run.h"
#include "host/window_icon.h"

namespace tesvane::host {

namespace {

//! The program's default window icon at the usual icon size, scaled from the built-in picture.
std::optional<IconImage> load_default_window_icon() {
    constexpr int size = 32;
    auto pixels = window_icon_rgba();
    GBytes* bytes = g_bytes_new_static(pixels.data(), pixels.size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, k_window_icon_size,
                                                k_window_icon_size, k_window_icon_size * 4);
    g_bytes_unref(bytes);
    if (!full) return std::nullopt;
    GdkPixbuf* small = gdk_pixbuf_scale_simple(full, size, size, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    if (!small) return std::nullopt;
    IconImage icon;
    icon.width = size;
    icon.height = size;
    // Pixbuf rows may be padded, so each is copied by stride without its padding: 32 pixels of 4
    // bytes make 128 bytes a row, 4096 in all.
    int stride = gdk_pixbuf_get_rowstride(small);
    guchar const* data = gdk_pixbuf_read_pixels(small);
    for (int row = 0; row < size; ++row)
        icon.rgba.append(reinterpret_cast<char const*>(data + row * stride), size * 4);
    g_object_unref(small);
    return icon;
}

}  // namespace

std::string package_version(AppContext const& context) { return context.package.version.text(); }

// The result points into the context, so it is valid only as long as the context lives; the first
// matching label wins.
WindowDescription const* window_description(AppContext const& context, std::string const& label) {
    for (auto const& window : context.config.app.windows)
        if (window.label == label) return &window;
    return nullptr;
}

AdmitCall admit_by(std::shared_ptr<AppContext const> context) {
    // Capturing the shared pointer keeps the authority alive as long as the callback.
    return [context](std::string const& command, std::string const& window_label, CallOrigin const& origin) {
        // Each window holds one webview of the same label.
        return admit_page_call(context->authority, command, origin, window_label, window_label);
    };
}

HostConfig host_config_from(AppContext context, std::vector<std::string> args) {
    HostConfig config;
    // The path is taken now: after an installation /proc/self/exe names the replaced file.
    std::error_code ec;
    // With ec, a failed read gives an empty path instead of an exception.
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (args.empty()) args.push_back(executable.string());
    // Must precede the updater, whose settings are read from the stored context; the parameter is
    // moved from here.
    config.context = std::make_shared<AppContext const>(std::move(context));
    config.updater = make_core_update_service(
        updater_settings(config.context->config, package_version(*config.context), executable));
    // Captured by value, since the restart runs long after this function returns.
    config.restart = [executable, args]() { return restart_executable(executable, args); };
    return config;
}

HostConfig build_host_config(std::vector<std::string> args) {
    return host_config_from(build_context(embedded_asset_table(), load_default_window_icon), std::move(args));
}

}  // namespace tesvane::host
