/*
 * Pins the built-in application setup value by value, so an accidental change to identity,
 * security, bundle, updater or window settings fails a test. Each test builds its own context or
 * configuration and shares no state with the others. The icon test goes further: it takes the
 * configured names, reads those files from the source tree and decodes their headers with the
 * small byte readers defined here. The build has to define TESVANE_SOURCE_DIR for that and
 * TESVANE_UPDATE_HOST for the updater address.
 */
#include "config/app_context.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace tesvane {
namespace {

TEST(AppContext, IdentityPackageAndMembers) {
    int icon_loads = 0;
    AppContext const ctx = build_context(AssetTable(), [&]() -> std::optional<IconImage> {
        ++icon_loads;
        return IconImage{std::string(32 * 32 * 4, '\x7f'), 32, 32};
    });
    EXPECT_EQ(icon_loads, 1);
    EXPECT_EQ(ctx.config.identity.product_name, "Tesvane");
    // The version is held as text here and as separate numbers in the package, so a release has to
    // change both groups of checks.
    EXPECT_EQ(ctx.config.identity.version, "0.1.13");
    EXPECT_EQ(ctx.config.identity.identifier, "com.orvek.tesvane");
    EXPECT_FALSE(ctx.config.identity.main_binary_name.has_value());
    EXPECT_FALSE(ctx.config.identity.schema.has_value());

    EXPECT_EQ(ctx.package.name, "Tesvane");
    EXPECT_EQ(ctx.package.package_name, "Tesvane");
    EXPECT_EQ(ctx.package.description, "汇单通");
    EXPECT_EQ(ctx.package.authors, "");
    EXPECT_EQ(ctx.package.version.major, 0u);
    EXPECT_EQ(ctx.package.version.minor, 1u);
    EXPECT_EQ(ctx.package.version.patch, 13u);
    EXPECT_EQ(ctx.package.version.pre_release, "");
    EXPECT_EQ(ctx.package.version.build_metadata, "");
    // The text is joined from the numbers; with pre-release and build metadata empty, nothing
    // follows the 13.
    EXPECT_EQ(ctx.package.version.text(), "0.1.13");

    ASSERT_TRUE(ctx.default_window_icon.has_value());
    EXPECT_EQ(ctx.default_window_icon->width, 32u);
    EXPECT_FALSE(ctx.app_icon.has_value());
    EXPECT_FALSE(ctx.plugin_scripts.has_value());
    EXPECT_EQ(ctx.pattern, AppPattern::Plain);
    ASSERT_NE(ctx.assets, nullptr);
    // These totals are fixed on purpose as exact numbers: adding or removing an entry must be
    // matched here.
    EXPECT_EQ(ctx.authority.allowed().size(), 101u);
    EXPECT_EQ(ctx.authority.manifests().size(), 14u);
}

TEST(AppContext, BuiltWithoutAnIcon) {
    EXPECT_FALSE(build_context(AssetTable()).default_window_icon.has_value());
    // A loader that finds nothing is not an error; the result is the same as passing no loader.
    AppContext const ctx = build_context(AssetTable(), [] { return std::optional<IconImage>(); });
    EXPECT_FALSE(ctx.default_window_icon.has_value());
}

TEST(AppConfiguration, ApplicationSecurityBuildBundle) {
    AppConfiguration const c = build_configuration();
    // The size check must be fatal, since the next line reads the first element.
    ASSERT_EQ(c.app.windows.size(), 1u);
    EXPECT_EQ(c.app.windows[0].label, "main");
    SecuritySettings const& s = c.app.security;
    EXPECT_FALSE(s.csp.has_value());
    EXPECT_FALSE(s.dev_csp.has_value());
    EXPECT_FALSE(s.freeze_prototype);
    EXPECT_FALSE(s.dangerous_disable_asset_csp_modification);
    EXPECT_FALSE(s.asset_protocol_enabled);
    EXPECT_TRUE(s.asset_protocol_scope.empty());
    EXPECT_EQ(s.pattern, AppPattern::Plain);
    EXPECT_TRUE(s.capabilities.empty());
    EXPECT_TRUE(s.headers.empty());
    EXPECT_FALSE(c.app.tray_icon);
    EXPECT_FALSE(c.app.with_global_api);
    EXPECT_FALSE(c.app.macos_private_api);
    EXPECT_FALSE(c.app.linux_app_id);

    EXPECT_EQ(c.build.dev_url.scheme, "http");
    EXPECT_EQ(c.build.dev_url.host, "localhost");
    EXPECT_EQ(c.build.dev_url.port, 1430);
    EXPECT_EQ(c.build.dev_url.path, "/");
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    // One check covers three settings: it fails if at least one is set, without saying which.
    EXPECT_FALSE(c.build.before_dev_command || c.build.before_build_command || c.build.before_bundle_command);
    EXPECT_FALSE(c.build.runner.has_value());
    EXPECT_FALSE(c.build.features.has_value());
    EXPECT_TRUE(c.build.additional_watch_folders.empty());
    EXPECT_FALSE(c.build.remove_unused_commands);

    EXPECT_TRUE(c.bundle.active);
    EXPECT_EQ(c.bundle.targets, "all");
    // Vectors compare in order, so rearranging the icon list fails as well.
    EXPECT_EQ(c.bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                        "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_TRUE(c.bundle.resources.empty());
    EXPECT_FALSE(c.bundle.create_updater_artifacts);
    EXPECT_FALSE(c.bundle.publisher || c.bundle.homepage || c.bundle.license || c.bundle.category);
    EXPECT_FALSE(c.bundle.use_local_tools_dir);
    EXPECT_EQ(c.bundle.windows.webview_install_mode, WebviewInstallMode::DownloadBootstrapper);
    EXPECT_TRUE(c.bundle.windows.webview_install_silent);
    EXPECT_TRUE(c.bundle.windows.allow_downgrades);
    EXPECT_FALSE(c.bundle.windows.tsp);
    EXPECT_FALSE(c.bundle.windows.certificate_thumbprint.has_value());
    EXPECT_FALSE(uses_fixed_webview_runtime(c));
}

// A file that cannot be opened gives an empty string, which the caller reports as missing. Binary
// mode prevents newline translation on platforms that do it.
std::string read_binary(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t le(std::string_view bytes, size_t at, size_t width) {
    std::uint32_t v = 0;
    // The loop starts at the highest byte and runs down to 0; testing before decrementing keeps
    // the unsigned index from wrapping. Bytes 00 01 with width 2 give 1, then 1 * 256 + 0 = 256.
    // The cast stops bytes from 0x80 up being sign-extended.
    for (size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// Reads four bytes with the highest first, as PNG and ICNS store them: 00 00 04 00 gives 1024. The
// caller makes sure that four bytes are there.
std::uint32_t be(std::string_view bytes, size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

//! Width and height from a PNG's header, or {0, 0} when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(std::string_view png) {
    // Twenty-four bytes is the least that holds what is read: the 8-byte signature, chunk length,
    // chunk type at 12, width at 16 and height at 20.
    if (png.size() < 24 || png.substr(0, 8) != "\x89PNG\r\n\x1a\n" || png.substr(12, 4) != "IHDR") return {0, 0};
    return {be(png, 16), be(png, 20)};
}

TEST(BundleIcons, EveryListedFileIsThereWithItsSizes) {
    std::filesystem::path const root = TESVANE_SOURCE_DIR;
    std::vector<std::string> seen;
    // The loop binds to a member of the temporary configuration, which keeps the whole temporary
    // alive until the loop ends.
    for (auto const& name : build_configuration().bundle.icons) {
        SCOPED_TRACE(name);
        std::string const bytes = read_binary(root / name);
        ASSERT_FALSE(bytes.empty()) << "missing";
        seen.push_back(name);
        if (name.ends_with(".png")) {
            std::uint32_t side = name == "icons/32x32.png" ? 32 : name == "icons/128x128.png" ? 128 : 256;
            EXPECT_EQ(png_size(bytes), std::make_pair(side, side));
        } else if (name.ends_with(".ico")) {
            // ICONDIR, then one 16-byte entry per image; every image is a PNG of the entry's size.
            ASSERT_GE(bytes.size(), 6u);
            EXPECT_EQ(le(bytes, 0, 2), 0u);
            // Type 1 marks an icon; a cursor file has the same layout with type 2.
            EXPECT_EQ(le(bytes, 2, 2), 1u);
            std::vector<std::uint32_t> sizes;
            for (std::uint32_t i = 0; i < le(bytes, 4, 2); ++i) {
                size_t entry = 6 + 16 * i;
                ASSERT_LE(entry + 16, bytes.size());
                // The width field is a single byte and cannot hold 256, so the format writes 0 for
                // it.
                std::uint32_t side = le(bytes, entry, 1) == 0 ? 256 : le(bytes, entry, 1);
                std::uint32_t length = le(bytes, entry + 8, 4), offset = le(bytes, entry + 12, 4);
                // Widening to size_t before adding keeps a huge offset plus length from wrapping
                // round and passing. The check must precede the substr below, which throws when
                // the offset lies past the end.
                ASSERT_LE(size_t(offset) + length, bytes.size());
                EXPECT_EQ(png_size(std::string_view(bytes).substr(offset, length)), std::make_pair(side, side));
                sizes.push_back(side);
            }
            EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
        } else if (name.ends_with(".icns")) {
            ASSERT_GE(bytes.size(), 8u);
            EXPECT_EQ(bytes.substr(0, 4), "icns");
            // The length in the header counts the whole file, its own 8 bytes included.
            EXPECT_EQ(be(bytes, 4), bytes.size());
            // A map makes the order of elements in the file irrelevant.
            std::map<std::string, std::uint32_t> elements;  // type -> PNG width
            for (size_t at = 8; at + 8 <= bytes.size();) {
                std::uint32_t length = be(bytes, at + 4);
                // An element's length includes its 8-byte header. A smaller value would make
                // length - 8 wrap below, and a length of 0 would keep the loop at the same spot
                // for good.
                ASSERT_GE(length, 8u);
                ASSERT_LE(at + length, bytes.size());
                // Data that is no PNG yields width 0 and so fails the comparison at the end.
                elements[bytes.substr(at, 4)] = png_size(std::string_view(bytes).substr(at + 8, length - 8)).first;
                at += length;
            }
            EXPECT_EQ(elements, (std::map<std::string, std::uint32_t>{
                                    {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"icp4", 16}, {"icp5", 32}, {"icp6", 64}}));
        } else {
            ADD_FAILURE() << "unexpected kind of icon file";
        }
    }
    // Guards against the loop passing because the list was empty or shorter.
    EXPECT_EQ(seen.size(), 5u);
}

TEST(AppConfiguration, UpdaterIsTheOnlyPlugin) {
    AppConfiguration const c = build_configuration();
    ASSERT_EQ(c.plugins.size(), 1u);
    nlohmann::ordered_json const& updater = c.plugins.at("updater");
    ASSERT_EQ(updater.size(), 2u);
    // With exactly two entries and this one first, the public key must be the second.
    EXPECT_EQ(updater.begin().key(), "endpoints");
    ASSERT_EQ(updater.at("endpoints").size(), 1u);
    std::string const endpoint = updater.at("endpoints")[0];
    EXPECT_EQ(endpoint, std::string("https://") + TESVANE_UPDATE_HOST + "/tesvane/updates/latest.json");
    EXPECT_EQ(endpoint, update_endpoint());
    std::string const pubkey = updater.at("pubkey");
    // Checking the length catches a cut-off key without repeating its text here.
    EXPECT_EQ(pubkey.size(), 152u);
    // These options must be absent altogether; an entry set to false would fail too.
    for (auto const* key : {"dangerousInsecureTransportProtocol", "dangerousAcceptInvalidCerts",
                            "dangerousAcceptInvalidHostnames", "requireSignedVersion", "allowDowngrades", "windows"}) {
        EXPECT_FALSE(updater.contains(key)) << key;
    }
}

TEST(ParseUrl, Forms) {
    auto u = parse_url("https://updates.example.org:8443/tesvane/updates/latest.json");
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->scheme, "https");
    EXPECT_EQ(u->host, "updates.example.org");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->path, "/tesvane/updates/latest.json");
    // Without a port the https default of 443 is filled in, and an empty path becomes "/".
    EXPECT_EQ(parse_url("https://h")->port, 443);
    EXPECT_EQ(parse_url("https://h")->path, "/");
    // Ports must lie between 1 and 65535, so 0 and 99999 are both refused. An empty host and user
    // information before the host are refused as well.
    for (auto bad : {"", "no-scheme", "://h/", "https://", "https://:80/", "https://h:0/", "https://h:99999/",
                     "https://h:x/", "https://user@h/"}) {
        EXPECT_FALSE(parse_url(bad).has_value()) << bad;
    }
}

TEST(WindowDescription, MainWindow) {
    WindowDescription const w = main_window_description();
    nlohmann::ordered_json const j = window_description_json(w);
    // Unset options are written as null and not left out, so the number of keys stays the same
    // whatever is configured.
    EXPECT_EQ(j.size(), 63u);
    nlohmann::ordered_json const expected = {
        {"label", "main"}, {"create", true}, {"url", "index.html"}, {"title", "汇单通"},
        {"userAgent", nullptr}, {"parent", nullptr}, {"windowClassname", nullptr},
        {"center", true}, {"x", nullptr}, {"y", nullptr}, {"width", 1380.0}, {"height", 980.0},
        {"minWidth", 1040.0}, {"minHeight", 680.0}, {"maxWidth", nullptr}, {"maxHeight", nullptr},
        {"preventOverflow", nullptr},
        {"resizable", true}, {"maximizable", true}, {"minimizable", true}, {"closable", true},
        {"fullscreen", false}, {"focus", true}, {"focusable", true}, {"transparent", false},
        {"maximized", false}, {"visible", true}, {"decorations", true}, {"shadow", true},
        {"alwaysOnBottom", false}, {"alwaysOnTop", false}, {"visibleOnAllWorkspaces", false},
        {"contentProtected", false}, {"skipTaskbar", false}, {"noRedirectionBitmap", false},
        {"theme", nullptr}, {"backgroundColor", nullptr}, {"windowEffects", nullptr},
        {"dragDropEnabled", true}, {"devtools", nullptr}, {"incognito", false}, {"proxyUrl", nullptr},
        {"zoomHotkeysEnabled", false}, {"browserExtensionsEnabled", false}, {"useHttpsScheme", false},
        {"javascriptDisabled", false}, {"allowLinkPreview", true}, {"generalAutofillEnabled", true},
        {"backgroundThrottling", nullptr}, {"scrollBarStyle", "default"}, {"additionalBrowserArgs", nullptr},
        {"dataDirectory", nullptr}, {"dataStoreIdentifier", nullptr},
        {"titleBarStyle", "visible"}, {"trafficLightPosition", nullptr}, {"hiddenTitle", false},
        {"acceptFirstMouse", false}, {"tabbingIdentifier", nullptr}, {"disableInputAccessoryView", false},
        {"limitNavigationsToAppBoundDomains", false}, {"activityName", nullptr},
        {"createdByActivityName", nullptr}, {"requestedBySceneIdentifier", nullptr},
    };
    // Ordered objects compare entry by entry, so the position of each key counts along with its
    // value.
    EXPECT_EQ(j, expected);
}

}  // namespace
}  // namespace tesvane
