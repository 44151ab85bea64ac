/*
 * Admits or refuses the calls a page makes. origin_of_page turns the page's address into a local
 * or remote origin; admit_page_call then sends plugin calls, remote calls and, when the tables ask
 * for it, local application calls through check_command. That check reads the denied table before
 * the allowed one, so a fitting denial beats any grant, and a name found in neither is refused.
 * Plugin names match only if they have the form command_key builds.
 */
#include "config/command_authority.h"

#include <fmt/format.h>

namespace tesvane {

namespace {

constexpr std::string_view k_plugin_prefix = "plugin:";
constexpr std::string_view k_own_page_origin = "tesvane://localhost";

bool any_matches(std::vector<GlobPattern> const& patterns, std::string_view label) {
    for (auto const& p : patterns) {
        if (p.matches(label)) return true;
    }
    return false;
}

}  // namespace

bool GrantContext::fits(CallOrigin const& origin) const {
    if (kind == Kind::Local) return origin.kind == CallOrigin::Kind::Local;
    // A remote grant without a compiled pattern fits no call, so an unset url_glob narrows access
    // instead of widening it.
    if (origin.kind != CallOrigin::Kind::Remote || !url_glob) return false;
    return url_glob->matches(origin.url);
}

CommandAuthority::CommandAuthority(ManifestMap manifests, ResolvedTables tables)
    : m_manifests(std::move(manifests)), m_tables(std::move(tables)) {}

Result<std::vector<CommandGrant const*>> CommandAuthority::check_command(std::string_view key,
                                                                         std::string_view window_label,
                                                                         std::string_view webview_label,
                                                                         CallOrigin const& origin) const {
    std::string const k(key);
    if (auto it = m_tables.denied.find(k); it != m_tables.denied.end()) {
        // Labels play no part in a denial: one whose context fits the origin refuses the call for
        // every window and webview.
        for (auto const& grant : it->second) {
            if (grant.context.fits(origin)) return make_error(command_not_allowed_message(key));
        }
    }
    auto it = m_tables.allowed.find(k);
    if (it == m_tables.allowed.end()) return make_error(command_not_allowed_message(key));
    std::vector<CommandGrant const*> fitting;
    for (auto const& grant : it->second) {
        if (!grant.context.fits(origin)) continue;
        // One matching label of either kind is enough, so a grant with empty webview patterns is
        // decided by the window label alone.
        if (any_matches(grant.webview_patterns, webview_label) || any_matches(grant.window_patterns, window_label)) {
            // The result points into the authority's own tables and must not outlive them.
            fitting.push_back(&grant);
        }
    }
    if (fitting.empty()) return make_error(command_not_allowed_message(key));
    return fitting;
}

Result<CallTarget> admit_page_call(CommandAuthority const& authority, std::string_view name, CallOrigin const& origin,
                                   std::string_view window_label, std::string_view webview_label) {
    bool const plugin = name.starts_with(k_plugin_prefix);
    // A remote page never takes this shortcut: its application commands need a grant under their
    // bare name.
    if (!plugin && origin.kind == CallOrigin::Kind::Local && !authority.checks_app_commands()) {
        return CallTarget::Dispatcher;
    }
    auto grants = authority.check_command(name, window_label, webview_label, origin);
    if (!grants.ok()) return grants.take_error();
    return plugin ? CallTarget::Plugin : CallTarget::Dispatcher;
}

std::string command_not_allowed_message(std::string_view name) {
    return fmt::format("Command {} not allowed by ACL", name);
}

std::string command_not_found_message(std::string_view name) { return fmt::format("Command {} not found", name); }

CallOrigin origin_of_page(std::string_view url) {
    if (url.starts_with(k_own_page_origin)) {
        std::string_view const rest = url.substr(k_own_page_origin.size());
        // The host part must end here: "tesvane://localhost.example/" or "…localhost@x/" is another page.
        if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
            return CallOrigin::local();
        }
    }
    return CallOrigin::remote(std::string(url));
}

std::string command_key(std::string_view plugin_key, std::string_view command) {
    std::string_view plugin = plugin_key;
    // For example, "core:window" with "set_theme" gives "plugin:window|set_theme", and "dialog"
    // with "open" gives "plugin:dialog|open".
    if (plugin.starts_with("core:")) plugin.remove_prefix(5);
    return fmt::format("{}{}|{}", k_plugin_prefix, plugin, command);
}

}  // namespace tesvane
