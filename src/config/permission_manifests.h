#pragma once
// The fourteen plugin manifests and the grants of the window "main" resolved from them.

#include <string_view>

#include "config/command_authority.h"
#include "lib/result.h"

namespace tesvane {

//! The label of the one window the page runs in.
inline constexpr std::string_view k_main_window_label = "main";

//! Name of the app plugin's command that reports the host framework's own version.
inline constexpr std::string_view k_toolkit_version_command = "toolkit_version";

//! The fourteen manifests, built from the command table by the "allow-"/"deny-" rule.
ManifestMap build_permission_manifests();

//! A local grant for the window "main": no webview pattern, no scope.
CommandGrant main_window_grant();

//! Grants `identifier` of the manifest `plugin_key` (a permission, or "default" for its default
//! set, whose members are granted in turn) with copies of `grant`, appending to `tables`.
//! Unknown manifests, permissions or sets are errors.
Status grant_permission(ManifestMap const& manifests, std::string_view plugin_key, std::string_view identifier,
                        CommandGrant const& grant, ResolvedTables& tables);

//! The six grants of the window "main" resolved into `allowed` (101 keys); `denied` stays empty.
ResolvedTables resolve_main_window_tables(ManifestMap const& manifests);

//! The manifests and the resolved tables joined; a fault in the constant tables aborts.
CommandAuthority build_command_authority();

}  // namespace tesvane
