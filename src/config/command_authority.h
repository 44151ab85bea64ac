#pragma once
// The command-permission model: plugin manifests, the grants of the window "main", and the check of a page's call.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/glob_pattern.h"
#include "lib/result.h"

namespace tesvane {

//! One permission of a manifest: the commands it allows or denies (names without "plugin:").
struct Permission {
    std::string identifier;  //!< equal to its key in the manifest's `permissions`
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
    std::optional<std::vector<nlohmann::json>> scope_allow;
    std::optional<std::vector<nlohmann::json>> scope_deny;
    std::optional<std::vector<std::uint8_t>> platforms;  //!< one byte per target platform
    std::optional<std::uint64_t> version;                //!< non-zero when present
};

//! A named list of permissions; members keep their stored order.
struct PermissionSet {
    std::string identifier;
    std::string description;  //!< present even when empty
    //! Bare identifiers of the same manifest, or "plugin-key:identifier" for another manifest.
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;  //!< ordered by the bytes of the identifier
    std::map<std::string, PermissionSet> named_sets;
    std::optional<nlohmann::json> attached_value;
};

//! Where a call comes from: the application's own page, or another page by its address.
struct CallOrigin {
    enum class Kind { Local, Remote } kind = Kind::Local;
    std::string url;  //!< the calling page's address; empty for a local call

    static CallOrigin local() { return {Kind::Local, {}}; }
    static CallOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

//! Whether a grant applies to the application's own page or to pages matching an address pattern.
struct GrantContext {
    enum class Kind { Local, Remote } kind = Kind::Local;
    std::string url_pattern;                       //!< remote only: the pattern's text
    std::shared_ptr<GlobPattern const> url_glob;   //!< remote only: compiled once, shared by copies

    bool fits(CallOrigin const& origin) const;
};

struct CommandGrant {
    GrantContext context;
    std::vector<GlobPattern> window_patterns;
    std::vector<GlobPattern> webview_patterns;
    std::optional<std::uint64_t> scope;  //!< a key of `scopes_by_id`
};

//! A scope value: allowed and denied entries, opaque to the check.
struct ScopeValue {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using ManifestMap = std::map<std::string, PermissionManifest>;
using GrantMap = std::map<std::string, std::vector<CommandGrant>>;

//! The tables the grants resolve to; the authority keeps only these, not which permissions made them.
struct ResolvedTables {
    GrantMap allowed;
    GrantMap denied;
    std::map<std::uint64_t, ScopeValue> scopes_by_id;
    std::vector<ScopeValue> shared_scopes;
    bool checks_app_commands = false;
};

//! Decides which plugin commands a page may call. Built once, then only read.
class CommandAuthority {
public:
    CommandAuthority(ManifestMap manifests, ResolvedTables tables);

    ManifestMap const& manifests() const { return m_manifests; }
    GrantMap const& allowed() const { return m_tables.allowed; }
    GrantMap const& denied() const { return m_tables.denied; }
    std::map<std::uint64_t, ScopeValue> const& scopes_by_id() const { return m_tables.scopes_by_id; }
    std::vector<ScopeValue> const& shared_scopes() const { return m_tables.shared_scopes; }
    bool checks_app_commands() const { return m_tables.checks_app_commands; }

    //! The grants that fit the call, in stored order (never empty), or the refusal
    //! "Command {key} not allowed by ACL". Keys are matched byte for byte.
    Result<std::vector<CommandGrant const*>> check_command(std::string_view key, std::string_view window_label,
                                                           std::string_view webview_label,
                                                           CallOrigin const& origin) const;

private:
    ManifestMap m_manifests;
    ResolvedTables m_tables;
};

//! Where an admitted page call goes.
enum class CallTarget { Plugin, Dispatcher };

//! The decision for every call the page makes: plugin commands ("plugin:…") are checked against
//! the authority; application commands from the application's own page go straight to the
//! dispatcher. A refusal carries "Command {name} not allowed by ACL".
Result<CallTarget> admit_page_call(CommandAuthority const& authority, std::string_view name, CallOrigin const& origin,
                                   std::string_view window_label, std::string_view webview_label);

//! "Command {name} not allowed by ACL".
std::string command_not_allowed_message(std::string_view name);
//! "Command {name} not found": for an admitted call that nothing handles.
std::string command_not_found_message(std::string_view name);

//! The origin of a call from a page at `url`: local for the application's own scheme and host
//! ("tesvane://localhost"), remote for anything else.
CallOrigin origin_of_page(std::string_view url);

//! "plugin:" + the plugin key without a leading "core:" + "|" + the command.
std::string command_key(std::string_view plugin_key, std::string_view command);

}  // namespace tesvane
