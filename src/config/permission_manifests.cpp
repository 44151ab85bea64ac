/*
 * Builds the permission data behind the command check from constant tables. Each row becomes a
 * manifest holding an allow and a deny permission per command or alias, plus a default set that
 * names some of them. Granting a permission or set then walks down to single permissions and files
 * a copy of the grant under each command's key, which is what CommandAuthority looks up.
 * build_command_authority runs these steps in order. A table that contradicts itself, such as a
 * set naming a missing permission, ends in a ContextConstantFault and not in a smaller set of
 * rights.
 */
#include "config/permission_manifests.h"

#include <fmt/format.h>

#include <array>
#include <span>

#include "config/context_fault.h"

namespace tesvane {

namespace {

using Names = std::span<std::string_view const>;

//! A permission name that governs another command ("ask" governs "message").
struct Alias {
    // Goes into the identifiers only: "ask" yields "allow-ask" and "deny-ask".
    std::string_view name;
    // The command those permissions list, so granting "allow-ask" opens "plugin:dialog|message"
    // and no key named after "ask".
    std::string_view command;
};

//! One manifest: its commands, extra aliases, and the default set as the names of its
//! allow-permissions in stored order. For "core" the default set names other plugins' sets.
struct ManifestRow {
    // The full key, with "core:" where it has one. Manifests are found under this form, while
    // command_key drops the "core:" for the calls.
    std::string_view plugin_key;
    Names commands;
    // Each name needs a matching command or alias in the same row; otherwise granting the set
    // fails with "no permission".
    Names default_set;
    std::span<Alias const> aliases = {};
};

// The names stand without "core:", which build_manifest adds, so each needs a "core:" row of its
// own in k_rows.
constexpr std::array<std::string_view, 9> k_core_default{
    "path", "event", "window", "webview", "app", "image", "resources", "menu", "tray"};

// The array sizes are written out by hand. Too many names do not compile, but too few leave empty
// names at the end, which would become permissions called "allow-" and "deny-", so change the size
// together with the list.
constexpr std::array<std::string_view, 16> k_app{
    "app_hide", "app_show", "bundle_type", "default_window_icon", "exit", "fetch_data_store_identifiers",
    "identifier", "name", "register_listener", "remove_data_store", "remove_listener", "set_app_theme",
    "set_dock_visibility", "supports_multiple_windows", "version", k_toolkit_version_command};
// Half of the commands are left out, among them "exit", "app_hide" and "set_app_theme"; a page
// needs a separate grant for those.
constexpr std::array<std::string_view, 8> k_app_default{
    "version", "name", k_toolkit_version_command, "identifier", "bundle_type", "register_listener",
    "remove_listener", "supports_multiple_windows"};

constexpr std::array<std::string_view, 4> k_event{"emit", "emit_to", "listen", "unlisten"};
// The same four commands as above in another order; the order here is the one the set's members
// keep.
constexpr std::array<std::string_view, 4> k_event_default{"listen", "unlisten", "emit", "emit_to"};

constexpr std::array<std::string_view, 5> k_image{"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::array<std::string_view, 5> k_image_default{"new", "from_bytes", "from_path", "rgba", "size"};

// Menu, path, resources, tray and updater: the default set allows every command, in this order.
constexpr std::array<std::string_view, 22> k_menu{
    "new", "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup", "create_default",
    "set_as_app_menu", "set_as_window_menu", "text", "set_text", "is_enabled", "set_enabled", "set_accelerator",
    "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp", "is_checked", "set_checked", "set_icon"};
constexpr std::array<std::string_view, 8> k_path{
    "resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"};
constexpr std::array<std::string_view, 1> k_resources{"close"};
constexpr std::array<std::string_view, 12> k_tray{
    "new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title", "set_visible",
    "set_temp_dir_path", "set_icon_as_template", "set_icon_with_as_template", "set_show_menu_on_left_click"};

constexpr std::array<std::string_view, 18> k_webview{
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
    "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
    "webview_hide", "webview_position", "webview_show", "webview_size"};
// Three queries and the developer tools toggle. Creating, moving or closing webviews is not part
// of the default.
constexpr std::array<std::string_view, 4> k_webview_default{
    "get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"};

constexpr std::array<std::string_view, 79> k_window{
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor", "cursor_position",
    "destroy", "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
    "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
    "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable", "is_visible", "maximize",
    "minimize", "monitor_from_point", "outer_position", "outer_size", "primary_monitor", "request_user_attention",
    "scale_factor", "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected", "set_cursor_grab",
    "set_cursor_icon", "set_cursor_position", "set_cursor_visible", "set_decorations", "set_effects",
    "set_enabled", "set_focus", "set_focusable", "set_fullscreen", "set_fullscreen_on_monitor", "set_icon",
    "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size", "set_minimizable",
    "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable", "set_shadow",
    "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar", "set_theme", "set_title",
    "set_title_bar_style", "set_visible_on_all_workspaces", "show", "start_dragging", "start_resize_dragging",
    "theme", "title", "toggle_maximize", "unmaximize", "unminimize"};
// Nearly all of these only read state; "internal_toggle_maximize" is the one that changes the
// window. "set_theme" is absent, which is why resolve_main_window_tables grants it on its own.
constexpr std::array<std::string_view, 28> k_window_default{
    "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
    "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
    "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"};

constexpr std::array<std::string_view, 3> k_dialog{"message", "open", "save"};
constexpr std::array<std::string_view, 3> k_dialog_default{"message", "save", "open"};
constexpr std::array<Alias, 2> k_dialog_aliases{{{"ask", "message"}, {"confirm", "message"}}};

constexpr std::array<std::string_view, 1> k_log{"log"};
constexpr std::array<std::string_view, 2> k_process{"exit", "restart"};
constexpr std::array<std::string_view, 4> k_updater{"check", "download", "install", "download_and_install"};

// The order of the rows has no effect, since the manifests end up in a map sorted by key. Two rows
// with the same key would leave only the later one.
ManifestRow const k_rows[] = {
    {"core", {}, k_core_default},
    {"core:app", k_app, k_app_default},
    {"core:event", k_event, k_event_default},
    {"core:image", k_image, k_image_default},
    {"core:menu", k_menu, k_menu},
    {"core:path", k_path, k_path},
    {"core:resources", k_resources, k_resources},
    {"core:tray", k_tray, k_tray},
    {"core:webview", k_webview, k_webview_default},
    {"core:window", k_window, k_window_default},
    {"dialog", k_dialog, k_dialog_default, k_dialog_aliases},
    {"log", k_log, k_log},
    {"process", k_process, k_process},
    {"updater", k_updater, k_updater},
};

constexpr std::string_view k_default_set = "default";

// Only identifiers are hyphenated; the commands inside a permission keep their underscores.
// "set_theme" is granted as "allow-set-theme" but called as "plugin:window|set_theme".
std::string hyphenated(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '_') c = '-';
    }
    return out;
}

// For a plain command name and command are the same, for an alias they differ. An entry with the
// same identifier is replaced, so an alias must not share its name with a command of the row.
void add_pair(std::map<std::string, Permission>& permissions, std::string_view name, std::string_view command) {
    std::string const suffix = hyphenated(name);
    Permission allow{.identifier = "allow-" + suffix, .commands_allow = {std::string(command)}};
    Permission deny{.identifier = "deny-" + suffix, .commands_deny = {std::string(command)}};
    permissions.insert_or_assign(allow.identifier, allow);
    permissions.insert_or_assign(deny.identifier, deny);
}

PermissionManifest build_manifest(ManifestRow const& row) {
    PermissionManifest manifest;
    PermissionSet set{.identifier = std::string(k_default_set), .description = ""};
    bool const is_core = row.plugin_key == "core";
    for (auto name : row.default_set) {
        // In "core", "path" becomes "core:path:default", a set of another manifest. Elsewhere
        // "get_all_windows" becomes "allow-get-all-windows", a permission of the same manifest.
        set.members.push_back(is_core ? fmt::format("core:{}:{}", name, k_default_set) : "allow-" + hyphenated(name));
    }
    manifest.default_set = std::move(set);
    for (auto command : row.commands) add_pair(manifest.permissions, command, command);
    for (auto const& alias : row.aliases) add_pair(manifest.permissions, alias.name, alias.command);
    return manifest;
}

// Callers go on without a check of their own after calling this, as main_window_grant does when it
// dereferences its pattern, so it must not return.
[[noreturn]] void constant_table_fault(std::string const& what) {
    throw ContextConstantFault("command permission tables: " + what);
}

// Follows one identifier down to its permissions. "core:default" is depth 0, its member
// "core:path:default" depth 1 and that set's "allow-join" depth 2, where the grant is stored. An
// error part of the way leaves the grants already added in tables, so a caller must discard them
// on failure.
Status grant_at_depth(ManifestMap const& manifests, std::string_view plugin_key, std::string_view identifier,
                      CommandGrant const& grant, ResolvedTables& tables, int depth) {
    // Sets only name other sets one level deep; a deeper chain means a cycle in the tables.
    if (depth > 4) return make_error(fmt::format("permission sets nest too deeply at {}:{}", plugin_key, identifier));
    auto manifest = manifests.find(std::string(plugin_key));
    if (manifest == manifests.end()) return make_error(fmt::format("no manifest {}", plugin_key));
    PermissionManifest const& m = manifest->second;

    PermissionSet const* set = nullptr;
    // Sets are looked up before permissions, so a permission with the same identifier as a set
    // could not be reached.
    if (identifier == k_default_set && m.default_set) {
        set = &*m.default_set;
    } else if (auto named = m.named_sets.find(std::string(identifier)); named != m.named_sets.end()) {
        set = &named->second;
    }
    if (set) {
        for (auto const& member : set->members) {
            std::string_view member_view = member;
            std::string_view member_key = plugin_key;
            // The last colon is the divider because plugin keys can contain one themselves:
            // "core:path:default" splits into "core:path" and "default". A member without a colon
            // stays in the current manifest.
            if (auto colon = member_view.rfind(':'); colon != std::string_view::npos) {
                member_key = member_view.substr(0, colon);
                member_view = member_view.substr(colon + 1);
            }
            TRY_STATUS(grant_at_depth(manifests, member_key, member_view, grant, tables, depth + 1));
        }
        return {};
    }

    auto permission = m.permissions.find(std::string(identifier));
    if (permission == m.permissions.end()) {
        return make_error(fmt::format("no permission {} in {}", identifier, plugin_key));
    }
    // Each command gets its own copy of the grant, and repeats are not merged: reaching a
    // permission twice stores two grants under its key.
    for (auto const& command : permission->second.commands_allow) {
        tables.allowed[command_key(plugin_key, command)].push_back(grant);
    }
    for (auto const& command : permission->second.commands_deny) {
        tables.denied[command_key(plugin_key, command)].push_back(grant);
    }
    return {};
}

}  // namespace

ManifestMap build_permission_manifests() {
    ManifestMap manifests;
    for (auto const& row : k_rows) manifests.insert_or_assign(std::string(row.plugin_key), build_manifest(row));
    return manifests;
}

// The context stays at its default, local, so this grant never fits a remote page. With no webview
// patterns, only the window label can match.
CommandGrant main_window_grant() {
    auto pattern = GlobPattern::compile(k_main_window_label);
    if (!pattern) constant_table_fault("window label pattern does not compile");
    return CommandGrant{.context = {}, .window_patterns = {std::move(*pattern)}, .webview_patterns = {}, .scope = {}};
}

Status grant_permission(ManifestMap const& manifests, std::string_view plugin_key, std::string_view identifier,
                        CommandGrant const& grant, ResolvedTables& tables) {
    return grant_at_depth(manifests, plugin_key, identifier, grant, tables, 0);
}

ResolvedTables resolve_main_window_tables(ManifestMap const& manifests) {
    struct Grant {
        std::string_view plugin_key;
        std::string_view identifier;
    };
    // The window gets the default sets of the core, dialog and updater plugins, restart without
    // exit, the window theme, and a second grant for the app version.
    static constexpr Grant k_grants[] = {
        {"core", "default"},          {"dialog", "default"},          {"updater", "default"},
        {"process", "allow-restart"}, {"core:window", "allow-set-theme"}, {"core:app", "allow-version"},
    };
    // Scopes and checks_app_commands keep their defaults, so the page's own application commands
    // bypass the tables. The grants below reach allow permissions only, which leaves the denied
    // table empty. "plugin:app|version" is stored twice, once through "core:default" and once
    // directly, and check_command returns both. Nothing grants the log plugin, so "plugin:log|log"
    // is refused although its manifest exists.
    ResolvedTables tables;
    for (auto const& g : k_grants) {
        // Each grant compiles its own window pattern.
        Status status = grant_permission(manifests, g.plugin_key, g.identifier, main_window_grant(), tables);
        // A failed grant stops the start instead of being skipped, so a misspelled identifier in
        // k_grants cannot pass unnoticed as a missing right.
        if (!status.ok()) constant_table_fault(status.error().message);
    }
    return tables;
}

CommandAuthority build_command_authority() {
    ManifestMap manifests = build_permission_manifests();
    // Resolving has to come before the return, which moves the manifests away. The tables own
    // their keys and grants and do not refer back to the manifests.
    ResolvedTables tables = resolve_main_window_tables(manifests);
    return CommandAuthority(std::move(manifests), std::move(tables));
}

}  // namespace tesvane
