#include "platform/gio_shell.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace tesvane {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// Takes ownership of the error. The message is copied into the returned string before the error is
// freed, and null gives "unknown error".
std::string take_message(GError* error) {
    ErrorPtr owned(error);
    return owned ? owned->message : "unknown error";
}

//! The file manager's own interface; answers false when no file manager provides it.
bool show_items(std::string const& uri) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        ErrorPtr owned(error);
        return false;
    }
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // g_variant_new consumes the builder and the call takes over the floating tuple, so neither is
    // freed here. The reply is awaited for at most 5000 ms.
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!result) {
        ErrorPtr owned(error);
        return false;
    }
    g_variant_unref(result);
    return true;
}

}  // namespace

std::string file_uri_of(std::string const& path) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec) return {};
    gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out = uri;
    g_free(uri);
    return out;
}

Status GioShell::open_uri(std::string const& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return make_error(take_message(error));
    return {};
}

Status GioShell::reveal(std::string const& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return open_uri(file_uri_of(path));
    std::string uri = file_uri_of(path);
    if (uri.empty()) return make_error("invalid path: " + path);
    if (show_items(uri)) return {};
    // Made absolute first because a bare "a.txt" has an empty parent; from /home/u it yields
    // /home/u.
    std::filesystem::path parent = std::filesystem::absolute(path, ec).parent_path();
    return open_uri(file_uri_of(parent.string()));
}

}  // namespace tesvane
