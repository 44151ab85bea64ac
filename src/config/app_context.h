#pragma once
// The application's build-time description of itself: configuration, assets, icon, package, permissions.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "config/asset_table.h"
#include "config/command_authority.h"
#include "config/semver.h"
#include "config/window_description.h"

namespace tesvane {

//! RGBA pixels, rows from the top, four bytes a pixel (red, green, blue, alpha).
struct IconImage {
    std::string rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

//! Plain: the page talks to the native side directly, with no isolating frame.
enum class AppPattern { Plain, Isolation };

struct IdentitySection {
    std::string product_name;
    std::string version;  //!< text, "0.1.13"
    std::string identifier;
    std::optional<std::string> main_binary_name;
    std::optional<std::string> schema;
};

struct SecuritySettings {
    std::optional<std::string> csp;      //!< the policy added to served pages; none
    std::optional<std::string> dev_csp;  //!< the same while developing; none
    bool freeze_prototype = false;
    bool dangerous_disable_asset_csp_modification = false;
    bool asset_protocol_enabled = false;  //!< the page's access to local files by path
    std::vector<std::string> asset_protocol_scope;
    AppPattern pattern = AppPattern::Plain;
    std::vector<std::string> capabilities;  //!< none: the authority fixes what the page may call
    std::map<std::string, std::string> headers;
};

struct ApplicationSection {
    std::vector<WindowDescription> windows;
    SecuritySettings security;
    bool tray_icon = false;            //!< the application has no tray icon
    bool with_global_api = false;      //!< plugins' script objects are not placed in the page
    bool macos_private_api = false;
    bool linux_app_id = false;
};

//! An address split into its parts; parsed once from a constant.
struct ParsedUrl {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port = 0;
    std::string path;
};

struct BuildSection {
    ParsedUrl dev_url;         //!< used only while the page is developed
    std::string frontend_dist; //!< relative to the configuration's folder
    std::optional<std::string> before_dev_command, before_build_command, before_bundle_command;
    std::optional<std::string> runner;
    std::optional<std::vector<std::string>> features;
    std::vector<std::string> additional_watch_folders;
    bool remove_unused_commands = false;
};

enum class WebviewInstallMode { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, FixedRuntime, Skip };

struct WindowsBundle {
    WebviewInstallMode webview_install_mode = WebviewInstallMode::DownloadBootstrapper;
    bool webview_install_silent = true;
    bool allow_downgrades = true;
    std::optional<std::string> digest_algorithm, certificate_thumbprint, timestamp_url, sign_command;
    bool tsp = false;
};

struct BundleSection {
    bool active = true;
    std::string targets = "all";
    std::vector<std::string> icons;
    std::vector<std::string> resources;  //!< none; the demo folder is not listed
    bool create_updater_artifacts = false;
    std::optional<std::string> publisher, homepage, copyright, license, license_file, category;
    std::optional<std::string> short_description, long_description;
    std::vector<std::string> external_bin;
    bool use_local_tools_dir = false;
    WindowsBundle windows;
};

struct AppConfiguration {
    IdentitySection identity;
    ApplicationSection app;
    BuildSection build;
    BundleSection bundle;
    std::map<std::string, nlohmann::ordered_json> plugins;  //!< one entry, "updater"
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct AppContext {
    AppConfiguration config;
    std::unique_ptr<AssetTable const> assets;
    std::optional<IconImage> default_window_icon;
    std::optional<std::string> app_icon;
    PackageIdentity package;
    AppPattern pattern = AppPattern::Plain;
    CommandAuthority authority;
    std::optional<std::vector<std::string>> plugin_scripts;
};

//! Loads the default window icon; absent when the program carries none (the host supplies it).
using IconLoader = std::function<std::optional<IconImage>()>;

//! The update manifest's address on the configured update server.
std::string update_endpoint();

//! Builds the context from constants; a fault in a constant ends the process.
AppContext build_context(AssetTable assets, IconLoader const& load_icon = {});

//! The configuration alone (identity, window, security, build, bundle, plugins).
AppConfiguration build_configuration();

//! True only when the bundle ships a fixed webview runtime beside the program.
bool uses_fixed_webview_runtime(AppConfiguration const& config);

//! Splits "scheme://host[:port]/path"; absent when the text is not of that form.
std::optional<ParsedUrl> parse_url(std::string_view text);

}  // namespace tesvane
