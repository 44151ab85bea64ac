/*
 * Assembles the application's description of itself from constants compiled into the program.
 * build_context starts from build_configuration, adds the assets, the optional icon, the package
 * identity and the command authority, and moves them all into one AppContext. Fields not set here
 * keep the defaults of their structs. The development address and the version text are parsed on
 * the way, and a constant that does not parse throws ContextConstantFault.
 */
#include "config/app_context.h"

#include <charconv>

#include "config/context_fault.h"
#include "config/permission_manifests.h"

namespace tesvane {

namespace {

[[noreturn]] void constant_fault(char const* what) { throw ContextConstantFault(std::string("application context: ") + what); }

// Goes into the configuration as text and into the package as a parsed SemVer, so both come from
// this one constant.
constexpr char const* k_version_text = "0.1.13";

}  // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
    ParsedUrl url;
    url.text = std::string(text);
    auto sep = text.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    url.scheme = std::string(text.substr(0, sep));
    std::string_view rest = text.substr(sep + 3);
    auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    // User information before the host is refused, not stripped.
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        std::string_view port = authority.substr(colon + 1);
        unsigned value = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars stops at the first non-digit, so the end check is what refuses "80a". The
        // value is parsed as unsigned so that 65536 is seen and refused before the cast to 16 bits
        // could wrap it to 0.
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return std::nullopt;
        }
        url.port = static_cast<std::uint16_t>(value);
        authority = authority.substr(0, colon);
    } else if (url.scheme == "https") {
        url.port = 443;
    } else if (url.scheme == "http") {
        url.port = 80;
    }
    // Checked again because ":80" passes the first test and loses its host only when the port is
    // cut off.
    if (authority.empty()) return std::nullopt;
    url.host = std::string(authority);
    return url;
}

std::string update_endpoint() { return std::string("https://") + TESVANE_UPDATE_HOST + "/tesvane/updates/latest.json"; }

AppConfiguration build_configuration() {
    AppConfiguration config;
    config.identity = {.product_name = "Tesvane",
                       .version = k_version_text,
                       .identifier = "com.orvek.tesvane",
                       .main_binary_name = std::nullopt,
                       .schema = std::nullopt};

    config.app.windows.push_back(main_window_description());

    auto dev_url = parse_url("http://localhost:1430/");
    if (!dev_url) constant_fault("development server address does not parse");
    config.build.dev_url = std::move(*dev_url);
    config.build.frontend_dist = "../dist";

    config.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                           "icons/icon.ico"};

    config.plugins["updater"] = nlohmann::ordered_json{
        {"endpoints", nlohmann::ordered_json::array({update_endpoint()})},
        {"pubkey", TESVANE_UPDATE_PUBKEY},
    };
    return config;
}

bool uses_fixed_webview_runtime(AppConfiguration const& config) {
    // False for what build_configuration returns, which keeps the default DownloadBootstrapper.
    return config.bundle.windows.webview_install_mode == WebviewInstallMode::FixedRuntime;
}

AppContext build_context(AssetTable assets, IconLoader const& load_icon) {
    AppConfiguration config = build_configuration();
    auto heap_assets = std::make_unique<AssetTable const>(std::move(assets));
    // An empty loader is not called, since calling an empty std::function throws; the icon is then
    // absent.
    std::optional<IconImage> icon = load_icon ? load_icon() : std::nullopt;

    auto version = parse_semver(k_version_text);
    if (!version.ok()) constant_fault("version text does not parse");
    // The name is copied out of config here, so the package must be built before config is moved
    // into the result below.
    PackageIdentity package{.name = config.identity.product_name,
                            .version = std::move(version).value(),
                            .authors = "",
                            .description = "汇单通",
                            .package_name = "Tesvane"};

    return AppContext{.config = std::move(config),
                      .assets = std::move(heap_assets),
                      .default_window_icon = std::move(icon),
                      .app_icon = std::nullopt,
                      .package = std::move(package),
                      .pattern = AppPattern::Plain,
                      .authority = build_command_authority(),
                      .plugin_scripts = std::nullopt};
}

}  // namespace tesvane
