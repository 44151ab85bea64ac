#pragma once
// Self-update without a toolkit: manifest over HTTPS, version check, signed download, atomic install, re-exec.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "config/semver.h"
#include "lib/result.h"

namespace tesvane {

struct UpdaterSettings {
    std::vector<std::string> endpoints;  //!< manifest addresses, tried in order; https only
    std::string pubkey;                  //!< Base64 of the minisign public-key file
    std::string current_version;
    std::filesystem::path executable;    //!< the file an installation replaces
    //! Trust these certificate authorities instead of the system's (tests).
    std::optional<std::filesystem::path> ca_file;
    std::chrono::seconds connect_timeout{20};
    //! A transfer slower than one byte a second for this long is given up.
    std::chrono::seconds stall_timeout{60};
    std::uint64_t max_package_bytes = 512ull << 20;
};

//! The updater's settings from the configuration's "updater" plugin entry.
Result<UpdaterSettings> updater_settings(AppConfiguration const& config, std::string current_version,
                                         std::filesystem::path executable);

//! What latest.json announces (see README, "Update manifest").
struct UpdateManifest {
    SemVer version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;        //!< the package: the new executable itself, https only
    std::string signature;  //!< the text of the package's .minisig file
};

Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

//! A package downloaded and verified, staged beside the executable; removed unless installed.
class StagedUpdate {
public:
    StagedUpdate() = default;
    explicit StagedUpdate(std::filesystem::path staged, std::filesystem::path target)
        : m_staged(std::move(staged)), m_target(std::move(target)) {}
    StagedUpdate(StagedUpdate&& other) noexcept;
    StagedUpdate& operator=(StagedUpdate&& other) noexcept;
    StagedUpdate(StagedUpdate const&) = delete;
    StagedUpdate& operator=(StagedUpdate const&) = delete;
    ~StagedUpdate();

    bool empty() const { return m_staged.empty(); }
    std::filesystem::path const& staged_path() const { return m_staged; }

    //! Replaces the executable with the staged file in one rename; the old one stays on failure.
    Status install();

private:
    std::filesystem::path m_staged;
    std::filesystem::path m_target;
};

struct DownloadProgress {
    //! Once, before any chunk: the announced length, when the server gives one.
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<void(std::uint64_t)> chunk;
};

class Updater {
public:
    explicit Updater(UpdaterSettings settings);

    //! The newer version the first reachable endpoint announces, or nothing when it is not newer.
    Result<std::optional<UpdateManifest>> check() const;
    //! Downloads the package beside the executable and verifies its signature against the key.
    Result<StagedUpdate> download(UpdateManifest const& update, DownloadProgress const& progress = {}) const;

    UpdaterSettings const& settings() const { return m_settings; }

private:
    UpdaterSettings m_settings;
};

//! Replaces this process with `executable` started afresh with `args` (args[0] included).
//! Returns only on failure. Takes the path rather than /proc/self/exe, which after an
//! installation still names the replaced file.
Status restart_executable(std::filesystem::path const& executable, std::vector<std::string> const& args);

//! One HTTPS GET: certificates and host names verified, redirects only to https, at most
//! `max_bytes`, each piece handed to `sink` (false stops the transfer).
struct HttpsRequest {
    std::string url;
    std::optional<std::filesystem::path> ca_file;
    std::chrono::seconds connect_timeout{20};
    std::chrono::seconds stall_timeout{60};
    std::uint64_t max_bytes = 0;
};
//! A transfer's failure as curl's own tool writes it, "curl: (6) Could not resolve host: h", so
//! the page can tell a network failure by the library's name. An empty detail gives curl's
//! text for the code.
std::string network_failure_text(int curl_code, std::string_view detail);
Status https_get(HttpsRequest const& request, std::function<void(std::optional<std::uint64_t>)> const& started,
                 std::function<bool(std::string_view)> const& sink);

}  // namespace tesvane
