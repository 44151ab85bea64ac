/*
 * Pins down which page commands the main window may call and how a call is checked. One authority
 * is built on first use and shared read-only; tests that need other grants resolve permissions
 * into fresh tables or build an authority by hand. A permission such as allow-set-theme in
 * core:window resolves to the key plugin:window|set_theme, which check_command looks up along with
 * the window label, webview label and call origin. admit_page_call uses the same authority to
 * route or refuse a call. Expected keys and counts are written out in full, so a changed manifest
 * or grant must be repeated here.
 */
#include "config/command_authority.h"
#include "config/permission_manifests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tesvane {
namespace {

using Ids = std::vector<std::string>;

// The function-local static is built by the first test that asks and then lives until the program
// ends, so references taken from it stay valid within every test. It is const because the tests
// share it: a change made by one would show up in the others.
CommandAuthority const& authority() {
    static CommandAuthority const a = build_command_authority();
    return a;
}

// Keeps the map's own iteration order and does not sort, so comparing the result with a list
// checks the order of the keys as well as which keys exist.
template <typename Map>
Ids keys_of(Map const& map) {
    Ids out;
    for (auto const& [key, value] : map) out.push_back(key);
    return out;
}

// Covers the whole allowed table of the main window: first its keys, then the form of each grant
// behind them. A command gained, lost or moved shows up in the key comparison.
TEST(CommandAuthority, AllowedKeysInIterationOrder) {
    // The order is by bytes, and the underscore sorts before lower-case letters. That is why
    // set_as_window_menu stands before set_as_windows_menu_for_nsapp, and emit before the longer
    // emit_to.
    Ids const golden = {
    "plugin:app|bundle_type", "plugin:app|identifier", "plugin:app|name", "plugin:app|register_listener",
    "plugin:app|remove_listener", "plugin:app|supports_multiple_windows", "plugin:app|toolkit_version",
    "plugin:app|version", "plugin:dialog|message", "plugin:dialog|open", "plugin:dialog|save", "plugin:event|emit",
    "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten", "plugin:image|from_bytes",
    "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba", "plugin:image|size", "plugin:menu|append",
    "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert", "plugin:menu|is_checked",
    "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new", "plugin:menu|popup", "plugin:menu|prepend",
    "plugin:menu|remove", "plugin:menu|remove_at", "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked", "plugin:menu|set_enabled",
    "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text", "plugin:path|basename",
    "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join",
    "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory", "plugin:process|restart",
    "plugin:resources|close", "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id",
    "plugin:tray|set_icon", "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click", "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible", "plugin:updater|check",
    "plugin:updater|download", "plugin:updater|download_and_install", "plugin:updater|install",
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size", "plugin:window|activity_name",
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|scene_identifier", "plugin:window|set_theme", "plugin:window|theme", "plugin:window|title",
    };
    auto const& allowed = authority().allowed();
    EXPECT_EQ(keys_of(allowed), golden);
    // The sum behind 101: the core default set yields 92 keys, dialog 3, updater 4, process 1
    // (restart), and set_theme is 1 more on top of the window defaults.
    EXPECT_EQ(allowed.size(), 101u);

    size_t grants = 0;
    for (auto const& [key, list] : allowed) {
        SCOPED_TRACE(key);
        // The version command is granted twice, once through the default set of core:app and once
        // by name. Both grants are kept in the list instead of being merged, so 100 keys with one
        // grant and one key with two give the 102 checked below.
        EXPECT_EQ(list.size(), key == "plugin:app|version" ? 2u : 1u);
        grants += list.size();
        for (auto const& grant : list) {
            EXPECT_EQ(grant.context.kind, GrantContext::Kind::Local);
            // Has to be fatal, since the next line indexes the first pattern and an empty vector
            // has none.
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope.has_value());
        }
    }
    EXPECT_EQ(grants, 102u);
    EXPECT_TRUE(authority().denied().empty());
    EXPECT_TRUE(authority().scopes_by_id().empty());
    EXPECT_TRUE(authority().shared_scopes().empty());
    // With this off, application commands such as start_generate are not looked up when they come
    // from the own page; AdmitPageCall shows the routing that follows from it.
    EXPECT_FALSE(authority().checks_app_commands());
}

// One row per manifest. The field permissions is a count, while first and last are the lowest and
// highest permission ids in byte order, left empty when the count is 0. default_members is in the
// order the manifest declares, not sorted, and is compared in that order.
struct ManifestExpectation {
    std::string key;
    size_t permissions;
    std::string first;
    std::string last;
    Ids default_members;
};

// Checking the count, both ends and the default set catches an added or dropped permission without
// listing all 354 ids. The form of each single permission is left to
// EveryPermissionFollowsTheRule.
TEST(PermissionManifests, CountsBoundsAndDefaultSets) {
    std::vector<ManifestExpectation> const expected = {
        {"core", 0, "", "",
         {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
          "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
          "core:tray:default"}},
        {"core:app", 32, "allow-app-hide", "deny-version",
         {"allow-version", "allow-name", "allow-toolkit-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows"}},
        {"core:event", 8, "allow-emit", "deny-unlisten",
         {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image", 10, "allow-from-bytes", "deny-size",
         {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:menu", 44, "allow-append", "deny-text",
         {"allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
          "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
          "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled", "allow-set-enabled",
          "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp", "allow-set-as-help-menu-for-nsapp",
          "allow-is-checked", "allow-set-checked", "allow-set-icon"}},
        {"core:path", 16, "allow-basename", "deny-resolve-directory",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
          "allow-extname", "allow-basename", "allow-is-absolute"}},
        {"core:resources", 2, "allow-close", "deny-close", {"allow-close"}},
        {"core:tray", 24, "allow-get-by-id", "deny-set-visible",
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
          "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
          "allow-set-icon-as-template", "allow-set-icon-with-as-template", "allow-set-show-menu-on-left-click"}},
        {"core:webview", 36, "allow-clear-all-browsing-data", "deny-webview-size",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
          "allow-internal-toggle-devtools"}},
        {"core:window", 158, "allow-activity-name", "deny-unminimize",
         {"allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
          "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
          "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
          "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
          "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
          "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
          "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
          "allow-internal-toggle-maximize"}},
        {"dialog", 10, "allow-ask", "deny-save", {"allow-message", "allow-save", "allow-open"}},
        {"log", 2, "allow-log", "deny-log", {"allow-log"}},
        {"process", 4, "allow-exit", "deny-restart", {"allow-exit", "allow-restart"}},
        {"updater", 8, "allow-check", "deny-install",
         {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
    };
    auto const& manifests = authority().manifests();
    Ids expected_keys;
    for (auto const& e : expected) expected_keys.push_back(e.key);
    // Compares the complete key list, so a manifest that has no row in the table fails here; the
    // loop below visits just the manifests that have one.
    EXPECT_EQ(keys_of(manifests), expected_keys);

    size_t total = 0;
    for (auto const& e : expected) {
        SCOPED_TRACE(e.key);
        auto const& m = manifests.at(e.key);
        total += m.permissions.size();
        EXPECT_EQ(m.permissions.size(), e.permissions);
        // The core manifest has a default set but no permissions of its own. Reading begin() or
        // rbegin() of its empty map would be undefined behaviour, so the bounds are skipped for
        // it.
        if (e.permissions > 0) {
            EXPECT_EQ(m.permissions.begin()->first, e.first);
            EXPECT_EQ(m.permissions.rbegin()->first, e.last);
        }
        // Fatal because the following lines read through the optional.
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        EXPECT_EQ(m.default_set->members, e.default_members);
        EXPECT_TRUE(m.named_sets.empty());
        EXPECT_FALSE(m.attached_value.has_value());
        // The default set is stored apart from the permissions, so its name must not turn up among
        // the permission ids as well.
        EXPECT_EQ(m.permissions.count("default"), 0u);
    }
    // Sum of the counts in the table: 0 + 32 + 8 + 10 + 44 + 16 + 2 + 24 + 36 + 158 + 10 + 2 + 4 +
    // 8.
    EXPECT_EQ(total, 354u);
}

// Derives the expected command from the permission id itself, so new permissions are covered
// without a new row. For example, deny-set-theme must list set_theme as its one denied command and
// have no allowed command.
TEST(PermissionManifests, EveryPermissionFollowsTheRule) {
    for (auto const& [key, m] : authority().manifests()) {
        for (auto const& [id, p] : m.permissions) {
            SCOPED_TRACE(key + " " + id);
            EXPECT_EQ(p.identifier, id);
            EXPECT_FALSE(p.description.has_value());
            EXPECT_FALSE(p.scope_allow.has_value());
            EXPECT_FALSE(p.scope_deny.has_value());
            EXPECT_FALSE(p.platforms.has_value());
            EXPECT_FALSE(p.version.has_value());
            // Ids are spelled with dashes and commands with underscores. Without an underscore in
            // any id, swapping each dash gives exactly one possible command name.
            EXPECT_EQ(id.find('_'), std::string::npos);
            bool const allow = id.starts_with("allow-");
            ASSERT_TRUE(allow || id.starts_with("deny-"));
            // Picks the list that the prefix speaks of and the one that must stay empty, so the
            // same expectations serve both allow and deny permissions.
            std::vector<std::string> const& used = allow ? p.commands_allow : p.commands_deny;
            std::vector<std::string> const& unused = allow ? p.commands_deny : p.commands_allow;
            ASSERT_EQ(used.size(), 1u);
            EXPECT_TRUE(unused.empty());
            // Cuts off the prefix, 6 characters for "allow-" and 5 for "deny-": allow-set-theme
            // leaves set-theme, which the loop below turns into set_theme.
            std::string name = id.substr(allow ? 6 : 5);
            // The one exception to the naming rule: ask and confirm are permissions of their own
            // but stand for the message command, in the allow and the deny form alike.
            if (key == "dialog" && (name == "ask" || name == "confirm")) {
                EXPECT_EQ(used[0], "message");
            } else {
                for (char& c : name) c = c == '-' ? '_' : c;
                EXPECT_EQ(used[0], name);
            }
        }
        // Default sets hold allow-permissions of their own manifest only (the core set aside).
        if (key == "core") continue;
        // The core set is skipped above because its members look like core:path:default. They name
        // the default sets of other manifests and would fail both the prefix test and the lookup.
        for (auto const& member : m.default_set->members) {
            SCOPED_TRACE(key + " default " + member);
            EXPECT_TRUE(member.starts_with("allow-"));
            EXPECT_EQ(m.permissions.count(member), 1u);
        }
    }
}

// Spot checks with literal ids, independent of the derivation in the test before. Lookup is exact:
// the underscore spelling and the capital letter both find nothing.
TEST(PermissionManifests, Lookups) {
    auto const& manifests = authority().manifests();
    auto const& window = manifests.at("core:window").permissions;
    EXPECT_EQ(window.at("allow-set-theme").commands_allow, Ids{"set_theme"});
    EXPECT_TRUE(window.at("allow-set-theme").commands_deny.empty());
    EXPECT_EQ(window.at("deny-set-theme").commands_deny, Ids{"set_theme"});
    EXPECT_TRUE(window.at("deny-set-theme").commands_allow.empty());
    EXPECT_EQ(window.count("allow-set-always-on-top"), 1u);
    EXPECT_EQ(window.count("allow-set_always_on_top"), 0u);
    EXPECT_EQ(window.count("Allow-set-theme"), 0u);

    // Byte order: "-" sorts before letters, a prefix before its extensions.
    auto before = [](auto const& map, std::string const& a, std::string const& b) {
        return std::distance(map.begin(), map.find(a)) < std::distance(map.begin(), map.find(b));
    };
    // Both ids agree up to "allow-set-max"; then the dash (0x2D) meets the letter i (0x69), so the
    // one with the dash comes first.
    EXPECT_TRUE(before(window, "allow-set-max-size", "allow-set-maximizable"));
    EXPECT_TRUE(before(window, "allow-set-fullscreen", "allow-set-fullscreen-on-monitor"));
    auto const& updater = manifests.at("updater").permissions;
    EXPECT_TRUE(before(updater, "allow-download-and-install", "allow-install"));
    auto const& menu = manifests.at("core:menu").permissions;
    EXPECT_TRUE(before(menu, "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"));
    EXPECT_TRUE(before(menu, "allow-remove", "allow-remove-at"));

    auto const& dialog = manifests.at("dialog").permissions;
    // Three different permissions open the same command. Granting any one of them is therefore
    // enough to allow message.
    for (std::string id : {"allow-ask", "allow-confirm", "allow-message"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dialog.at(id).commands_allow, Ids{"message"});
    }
    EXPECT_TRUE(dialog.at("deny-confirm").commands_allow.empty());
    EXPECT_EQ(dialog.at("deny-confirm").commands_deny, Ids{"message"});
    EXPECT_EQ(manifests.at("updater").permissions.at("allow-download").commands_allow, Ids{"download"});
}

// Resolves one permission or set for the main window into empty tables and returns the allowed
// keys. It suits ids that only allow, since a non-empty denied table fails the test. The checks
// are EXPECT because the fatal ASSERT forms cannot be used in a function that returns a value;
// after a failed grant the caller still gets the keys of whatever was resolved.
Ids allowed_keys_of(std::string_view plugin_key, std::string_view identifier) {
    ResolvedTables tables;
    Status status = grant_permission(authority().manifests(), plugin_key, identifier, main_window_grant(), tables);
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(tables.denied.empty());
    return keys_of(tables.allowed);
}

// Follows default sets from the manifests to table keys. The "core:" part of a manifest key is
// dropped on the way: core:window yields plugin:window|..., while process yields
// plugin:process|... unchanged.
TEST(PermissionManifests, ResolvingDefaultSets) {
    Ids window = allowed_keys_of("core:window", "default");
    EXPECT_EQ(window.size(), 28u);
    // Reading the theme is part of the window defaults but setting it is not, which is why the
    // main window needs allow-set-theme as a separate grant.
    EXPECT_EQ(std::count(window.begin(), window.end(), "plugin:window|set_theme"), 0);
    EXPECT_EQ(std::count(window.begin(), window.end(), "plugin:window|internal_toggle_maximize"), 1);

    // The default set of process includes exit. The main window is given just allow-restart, so
    // exit is refused in MainWindowTable although the set holds it.
    EXPECT_EQ(allowed_keys_of("process", "default"), (Ids{"plugin:process|exit", "plugin:process|restart"}));
    EXPECT_EQ(allowed_keys_of("log", "default"), Ids{"plugin:log|log"});
    // The table orders its keys by bytes, not by set membership: internal_toggle_devtools is the
    // last member of the set but the second key here.
    EXPECT_EQ(allowed_keys_of("core:webview", "default"),
              (Ids{"plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
                   "plugin:webview|webview_position", "plugin:webview|webview_size"}));
    // The core set names nine other default sets and is resolved through them: 8 app, 4 event, 5
    // image, 22 menu, 8 path, 1 resources, 12 tray, 4 webview and 28 window commands make 92.
    EXPECT_EQ(allowed_keys_of("core", "default").size(), 92u);

    // A deny-permission lands in the denied table only.
    ResolvedTables tables;
    ASSERT_TRUE(grant_permission(authority().manifests(), "core:webview", "deny-print", main_window_grant(), tables).ok());
    EXPECT_TRUE(tables.allowed.empty());
    EXPECT_EQ(keys_of(tables.denied), Ids{"plugin:webview|print"});

    // Four ways to miss: the underscore spelling, a trailing blank, an unknown plugin, and a known
    // plugin without that id. The first element spells out std::pair to fix the element type; the
    // other braces convert to it.
    for (auto [plugin, id] : {std::pair{"core:window", "allow-set_theme"}, {"dialog", "allow-ask "},
                              {"nope", "default"}, {"log", "extra"}}) {
        SCOPED_TRACE(std::string(plugin) + " " + id);
        ResolvedTables t;
        EXPECT_FALSE(grant_permission(authority().manifests(), plugin, id, main_window_grant(), t).ok());
    }
}

// Rebuilds the main window's table from single grants and compares it with the built authority. It
// compares keys and the number of grants per key, so the order in which the grants are made here
// does not matter.
TEST(PermissionManifests, GrantingSetMembersOneByOneGivesTheSameTable) {
    auto const& manifests = authority().manifests();
    ResolvedTables tables;
    // ASSERT_TRUE inside the lambda returns from the lambda only, so later grants still run after
    // a failed one. The streamed names tell which grant it was.
    auto grant = [&](std::string_view plugin, std::string_view id) {
        ASSERT_TRUE(grant_permission(manifests, plugin, id, main_window_grant(), tables).ok()) << plugin << " " << id;
    };
    for (auto const& member : manifests.at("core").default_set->members) {
        // Splits at the last colon, because the plugin key can hold one itself: core:path:default
        // gives core:path and default, where the first colon would give core and path:default.
        auto colon = member.rfind(':');
        grant(member.substr(0, colon), member.substr(colon + 1));
    }
    for (auto id : {"allow-message", "allow-open", "allow-save"}) grant("dialog", id);
    for (auto id : {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}) grant("updater", id);
    grant("process", "allow-restart");
    grant("core:window", "allow-set-theme");
    // Repeats a grant that the core set has already made. This is on purpose: it adds the second
    // entry for the version command that the size comparison below expects.
    grant("core:app", "allow-version");

    EXPECT_EQ(keys_of(tables.allowed), keys_of(authority().allowed()));
    for (auto const& [key, list] : tables.allowed) {
        SCOPED_TRACE(key);
        EXPECT_EQ(list.size(), authority().allowed().at(key).size());
    }
}

// One call to check: the command key, the labels of the calling window and webview, where the page
// comes from, and whether the call must pass.
struct CallCase {
    std::string key;
    std::string window;
    std::string webview;
    CallOrigin origin;
    bool allowed;
};

// Runs calls against the real tables of the main window. The refusals include commands that have a
// permission but were not granted, such as set_title, and dialog's ask, which is a permission name
// but not a command key. start_generate is refused as well, because check_command knows only the
// tables; letting such commands through is left to admit_page_call.
TEST(CheckCommand, MainWindowTable) {
    CallOrigin const local = CallOrigin::local();
    std::vector<CallCase> const cases = {
        {"plugin:app|version", "main", "main", local, true},
        {"plugin:window|set_theme", "main", "main", local, true},
        {"plugin:window|is_maximized", "main", "main", local, true},
        {"plugin:window|internal_toggle_maximize", "main", "main", local, true},
        {"plugin:event|listen", "main", "main", local, true},
        {"plugin:dialog|message", "main", "main", local, true},
        {"plugin:updater|download_and_install", "main", "main", local, true},
        {"plugin:process|restart", "main", "main", local, true},
        // The webview label plays no part while no grant carries a webview pattern.
        {"plugin:event|listen", "main", "other", local, true},
        {"plugin:window|set_title", "main", "main", local, false},
        {"plugin:window|close", "main", "main", local, false},
        {"plugin:window|minimize", "main", "main", local, false},
        {"plugin:window|toggle_maximize", "main", "main", local, false},
        {"plugin:process|exit", "main", "main", local, false},
        {"plugin:log|log", "main", "main", local, false},
        {"plugin:app|exit", "main", "main", local, false},
        {"plugin:app|app_hide", "main", "main", local, false},
        {"plugin:webview|print", "main", "main", local, false},
        {"plugin:dialog|ask", "main", "main", local, false},
        // Window label: exactly "main".
        {"plugin:app|version", "main2", "main", local, false},
        {"plugin:app|version", "mainwindow", "main", local, false},
        {"plugin:app|version", "Main", "main", local, false},
        {"plugin:app|version", "MAIN", "main", local, false},
        {"plugin:app|version", "", "main", local, false},
        {"plugin:app|version", "other", "main", local, false},
        // Keys are matched byte for byte.
        {"plugin:core:app|version", "main", "main", local, false},
        {"plugin:app|version ", "main", "main", local, false},
        {" plugin:app|version", "main", "main", local, false},
        {"plugin:App|version", "main", "main", local, false},
        {"plugin:app|Version", "main", "main", local, false},
        {"Plugin:app|version", "main", "main", local, false},
        {"plugin:app:version", "main", "main", local, false},
        {"plugin:app|version\n", "main", "main", local, false},
        {"core:app|version", "main", "main", local, false},
        {"plugin:app|", "main", "main", local, false},
        {"", "main", "main", local, false},
        // Every grant is local: no other page gets anything.
        {"plugin:app|version", "main", "main", CallOrigin::remote("https://example.com/"), false},
        {"plugin:event|listen", "main", "main", CallOrigin::remote("tesvane://localhost.example/"), false},
        {"start_generate", "main", "main", local, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE("key '" + c.key + "' window '" + c.window + "' origin '" + c.origin.url + "'");
        auto result = authority().check_command(c.key, c.window, c.webview, c.origin);
        // Fatal, because the branches below read either the value or the error, and a result holds
        // just one of them.
        ASSERT_EQ(result.ok(), c.allowed);
        if (c.allowed) {
            EXPECT_FALSE(result.value().empty());
        } else {
            // The message repeats the key exactly as it was sent, stray blanks and line breaks
            // included, and gives no hint whether the key, the window or the origin was the cause.
            EXPECT_EQ(result.error().message, "Command " + c.key + " not allowed by ACL");
        }
    }
    auto version = authority().check_command("plugin:app|version", "main", "main", local);
    ASSERT_TRUE(version.ok());
    // Both grants of the version command fit the call, and each is reported; the check does not
    // stop at the first match.
    EXPECT_EQ(version.value().size(), 2u);
}

// A hand-made authority for the parts of the check that the main window's tables never reach.
CommandAuthority authority_with(GrantMap allowed, GrantMap denied) {
    ResolvedTables tables;
    tables.allowed = std::move(allowed);
    tables.denied = std::move(denied);
    // The first argument is left empty, as the tests using this helper rest on the two tables
    // alone.
    return CommandAuthority({}, std::move(tables));
}

// Builds a grant from label patterns; without a context it counts for calls from the own page.
// Each pattern must be a valid glob, because the optional from compile is dereferenced unchecked.
// An empty list adds no patterns of that kind and so matches no label.
CommandGrant grant_for(std::vector<std::string> windows, std::vector<std::string> webviews, GrantContext context = {}) {
    CommandGrant g;
    g.context = std::move(context);
    for (auto const& w : windows) g.window_patterns.push_back(*GlobPattern::compile(w));
    for (auto const& w : webviews) g.webview_patterns.push_back(*GlobPattern::compile(w));
    return g;
}

// A remote context carries the URL pattern as text and in compiled form, and both must come from
// the same string. The pattern is copied, not moved, because the later initializer still reads it.
GrantContext remote_context(std::string pattern) {
    return GrantContext{GrantContext::Kind::Remote, pattern,
                        std::make_shared<GlobPattern const>(*GlobPattern::compile(pattern))};
}

// A denial takes effect even though its window pattern "nomatch" does not fit the window "main":
// labels are ignored for denials, but the origin is not.
TEST(CheckCommand, DenyComesFirstWhateverTheLabels) {
    auto a = authority_with({{"plugin:x|go", {grant_for({"*"}, {})}}}, {{"plugin:x|go", {grant_for({"nomatch"}, {})}}});
    auto r = a.check_command("plugin:x|go", "main", "main", CallOrigin::local());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Command plugin:x|go not allowed by ACL");
    // A denial for other pages leaves the own page's call alone.
    auto b = authority_with({{"plugin:x|go", {grant_for({"*"}, {})}}},
                            {{"plugin:x|go", {grant_for({"*"}, {}, remote_context("https://*"))}}});
    EXPECT_TRUE(b.check_command("plugin:x|go", "main", "main", CallOrigin::local()).ok());
    // The denial fits this origin. The allowing grant would not help either, as it has the local
    // context.
    EXPECT_FALSE(b.check_command("plugin:x|go", "main", "main", CallOrigin::remote("https://a.example/")).ok());
}

// The four grants have the indexes 0 to 3, and the expectations name those that fit. They compare
// addresses: the result points into the list held by the authority, so the authority has to
// outlive it.
TEST(CheckCommand, FittingGrantsInStoredOrder) {
    auto a = authority_with({{"plugin:x|go",
                              {grant_for({"other"}, {}), grant_for({"main*"}, {}), grant_for({"zzz"}, {"pane-?"}),
                               grant_for({"main"}, {}, remote_context("https://app.example/*"))}}},
                            {});
    auto const& list = a.allowed().at("plugin:x|go");
    auto local = a.check_command("plugin:x|go", "main-2", "pane-1", CallOrigin::local());
    ASSERT_TRUE(local.ok());
    // The window main-2 fits "main*" at index 1. Index 2 has the window pattern "zzz" but is taken
    // because the webview pane-1 fits "pane-?".
    EXPECT_EQ(local.value(), (std::vector<CommandGrant const*>{&list[1], &list[2]}));
    // A webview match alone is enough.
    auto webview_only = a.check_command("plugin:x|go", "w", "pane-7", CallOrigin::local());
    ASSERT_TRUE(webview_only.ok());
    EXPECT_EQ(webview_only.value(), (std::vector<CommandGrant const*>{&list[2]}));
    auto remote = a.check_command("plugin:x|go", "main", "", CallOrigin::remote("https://app.example/page"));
    ASSERT_TRUE(remote.ok());
    // The window "main" also fits "main*" at index 1, but that grant is local, so a remote call
    // gets just the one whose URL pattern covers its page.
    EXPECT_EQ(remote.value(), (std::vector<CommandGrant const*>{&list[3]}));
    EXPECT_FALSE(a.check_command("plugin:x|go", "main", "", CallOrigin::remote("https://evil.example/")).ok());
}

// Checks where a call is sent, not just whether it may run. Plugin commands need a fitting grant;
// application commands go to the dispatcher from the own page and are refused from a remote one.
TEST(AdmitPageCall, RoutesAndRefusals) {
    CallOrigin const local = CallOrigin::local();
    CallOrigin const remote = CallOrigin::remote("https://example.com/");
    struct Case {
        std::string name;
        std::string window;
        CallOrigin origin;
        std::optional<CallTarget> target;  // absent: refused
    };
    std::vector<Case> const cases = {
        {"plugin:app|version", "main", local, CallTarget::Plugin},
        {"plugin:updater|check", "main", local, CallTarget::Plugin},
        // Application commands from the own page are never looked up, whatever the window or name.
        {"start_generate", "main", local, CallTarget::Dispatcher},
        {"start_generate", "other", local, CallTarget::Dispatcher},
        {"no_such_command", "main", local, CallTarget::Dispatcher},
        {"plugin:window|close", "main", local, std::nullopt},
        {"plugin:app|version", "other", local, std::nullopt},
        {"plugin:app|version", "main", remote, std::nullopt},
        {"start_generate", "main", remote, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name + " from " + c.window + " " + c.origin.url);
        auto r = admit_page_call(authority(), c.name, c.origin, c.window, "main");
        if (c.target) {
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.value(), *c.target);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().message, "Command " + c.name + " not allowed by ACL");
        }
    }
    // A missing command has its own wording, distinct from the ACL refusal used above.
    EXPECT_EQ(command_not_found_message("plugin:image|new"), "Command plugin:image|new not found");
}

// After the scheme and the host localhost, a local URL may end or continue with a slash, a
// question mark or a hash. A dot, an at sign or a colon there makes it a different host, user part
// or port, hence remote.
TEST(OriginOfPage, OwnSchemeAndHostOnly) {
    struct Case {
        std::string url;
        bool local;
    };
    Case const cases[] = {
        {"tesvane://localhost/index.html", true},
        {"tesvane://localhost/", true},
        {"tesvane://localhost", true},
        {"tesvane://localhost?x=1", true},
        {"tesvane://localhost#top", true},
        {"tesvane://localhost.evil.example/", false},
        {"tesvane://localhost@evil.example/", false},
        {"tesvane://localhost:8080/", false},
        {"tesvane://other/", false},
        {"http://localhost/", false},
        {"https://tesvane.invalid/", false},
        {"TESVANE://localhost/", false},
        {"about:blank", false},
        {"", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        CallOrigin o = origin_of_page(c.url);
        EXPECT_EQ(o.kind == CallOrigin::Kind::Local, c.local);
        // The URL is compared for remote origins only, since patterns of remote grants are matched
        // against it. For a local origin nothing is required of this field.
        if (!c.local) {
            EXPECT_EQ(o.url, c.url);
        }
    }
}

TEST(GlobPattern, Matching) {
    struct Case {
        std::string pattern;
        std::string text;
        bool matches;
    };
    Case const cases[] = {
        {"main", "main", true},       {"main", "Main", false},     {"main", "main2", false},
        {"main", "mai", false},       {"main", "", false},         {"*", "", true},
        {"*", "anything", true},      {"main*", "main", true},     {"main*", "main-2", true},
        {"*-?", "pane-1", true},      {"*-?", "pane-12", false},   {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},   {"a**c", "abc", true},       {"?", "窗", true},
        {"??", "窗", false},          {"[abc]x", "bx", true},      {"[abc]x", "dx", false},
        {"[!abc]x", "dx", true},      {"[^abc]x", "ax", false},    {"w[0-9]", "w7", true},
        {"w[0-9]", "wa", false},      {"[]]", "]", true},          {"a\\*", "a*", true},
        {"a\\*", "ab", false},        {"[a-]", "-", true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.text);
        auto p = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->matches(c.text), c.matches);
    }
    // A class that is not closed and a backslash with nothing after it are refused when compiling,
    // so a broken pattern is never turned into one that matches something else.
    for (std::string bad : {"[abc", "a\\", "[", "[!"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(GlobPattern::compile(bad).has_value());
    }
}

}  // namespace
}  // namespace tesvane
