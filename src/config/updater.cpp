/*
 * Carries an update from the configuration to the running program. The settings feed an Updater,
 * whose check() fetches and parses a manifest and whose download() turns that manifest into a
 * StagedUpdate, a temporary file that has passed the signature check. The StagedUpdate owns this
 * file and deletes it when destroyed, so install() has to be called while it is alive.
 * restart_executable then replaces the process image, which makes it the last step.
 */
#include "config/updater.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "config/minisign.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

// Passed as the transfer limit in check(), where the whole body is held in memory: 1 << 20 is
// 1,048,576 bytes.
constexpr std::uint64_t k_max_manifest_bytes = 1 << 20;

std::string errno_text(int e) { return std::strerror(e); }

// A missing key and a JSON null both leave `out` untouched and succeed; a value of another type is
// an error.
Status optional_string(nlohmann::json const& j, char const* key, std::optional<std::string>& out) {
    if (!j.contains(key) || j.at(key).is_null()) return {};
    if (!j.at(key).is_string()) return make_error(fmt::format("update manifest: \"{}\" is not a text", key));
    out = j.at(key).get<std::string>();
    return {};
}

// Unlike optional_string, a null counts here as a value of the wrong type.
Result<std::string> required_string(nlohmann::json const& j, char const* key) {
    if (!j.contains(key)) return make_error(fmt::format("update manifest: \"{}\" is missing", key));
    if (!j.at(key).is_string()) return make_error(fmt::format("update manifest: \"{}\" is not a text", key));
    return j.at(key).get<std::string>();
}

}  // namespace

// An empty endpoint list is accepted here and refused later by check(). The certificate file, the
// timeouts and the package limit keep their defaults.
Result<UpdaterSettings> updater_settings(AppConfiguration const& config, std::string current_version,
                                         fs::path executable) {
    auto it = config.plugins.find("updater");
    if (it == config.plugins.end()) return make_error("update: the updater is not configured");
    nlohmann::ordered_json const& entry = it->second;
    UpdaterSettings settings;
    // contains() is false for an entry that is not an object, and the short-circuit then keeps
    // at() from being reached, which would throw.
    if (!entry.contains("endpoints") || !entry.at("endpoints").is_array() || !entry.contains("pubkey") ||
        !entry.at("pubkey").is_string()) {
        return make_error("update: the updater is not configured");
    }
    for (auto const& e : entry.at("endpoints")) {
        if (!e.is_string()) return make_error("update: the updater is not configured");
        settings.endpoints.push_back(e.get<std::string>());
    }
    settings.pubkey = entry.at("pubkey").get<std::string>();
    settings.current_version = std::move(current_version);
    settings.executable = std::move(executable);
    return settings;
}

Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
    // With exceptions turned off, a syntax error comes back as a discarded value, so bad input
    // from the network takes the ordinary error path.
    nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return make_error("update manifest: not a JSON object");
    UpdateManifest m;
    auto version = required_string(j, "version");
    if (!version.ok()) return version.take_error();
    auto parsed = parse_semver(version.value());
    if (!parsed.ok()) return make_error("update manifest: " + parsed.error().message);
    m.version = std::move(parsed).value();
    m.version_text = std::move(version).value();
    auto url = required_string(j, "url");
    if (!url.ok()) return url.take_error();
    m.url = std::move(url).value();
    if (!m.url.starts_with("https://")) return make_error("update manifest: the package address is not https");
    auto signature = required_string(j, "signature");
    if (!signature.ok()) return signature.take_error();
    // The manifest carries the .minisig file in Base64, as the public key is carried.
    auto sig_text = decode_base64(signature.value());
    if (!sig_text) return make_error("update manifest: \"signature\" is not Base64");
    m.signature = std::move(*sig_text);
    if (auto r = optional_string(j, "notes", m.notes); !r.ok()) return r.take_error();
    if (auto r = optional_string(j, "pub_date", m.pub_date); !r.ok()) return r.take_error();
    return m;
}

Updater::Updater(UpdaterSettings settings) : m_settings(std::move(settings)) {}

// A failed transfer moves on to the next endpoint, but the first manifest that arrives decides the
// outcome, even if it is malformed or announces nothing newer. An empty optional means up to date
// and is distinct from an error.
Result<std::optional<UpdateManifest>> Updater::check() const {
    auto current = parse_semver(m_settings.current_version);
    if (!current.ok()) return current.take_error();
    if (m_settings.endpoints.empty()) return make_error("update: no update address is configured");
    Error last = make_error("update: no update address is configured");
    for (auto const& endpoint : m_settings.endpoints) {
        // Declared inside the loop so that bytes from a transfer that broke off never precede the
        // next endpoint's manifest.
        std::string body;
        HttpsRequest request{endpoint, m_settings.ca_file, m_settings.connect_timeout, m_settings.stall_timeout,
                             k_max_manifest_bytes};
        Status fetched = https_get(request, {}, [&](std::string_view piece) {
            body.append(piece);
            return true;
        });
        if (!fetched.ok()) {
            last = fetched.take_error();
            continue;
        }
        auto manifest = parse_update_manifest(body);
        if (!manifest.ok()) return manifest.take_error();
        // Never offer the same or an older version: no downgrade.
        if (compare_semver(manifest->version, current.value()) != std::strong_ordering::greater) {
            return std::optional<UpdateManifest>();
        }
        return std::optional<UpdateManifest>(std::move(manifest).value());
    }
    // Reached only after each endpoint has failed, so this is the last endpoint's error.
    return last;
}

// The key is decoded before anything is fetched, so a bad key costs no transfer. Every failure
// after the temporary file exists removes it through the destructor of `staged`.
Result<StagedUpdate> Updater::download(UpdateManifest const& update, DownloadProgress const& progress) const {
    auto key = decode_minisign_public_key_setting(m_settings.pubkey);
    if (!key.ok()) return key.take_error();
    if (m_settings.executable.empty()) return make_error("update: the program's own path is unknown");

    // Staged in the executable's folder so that the installation is one rename on one file system.
    std::string pattern = (m_settings.executable.parent_path() / ("." + m_settings.executable.filename().string() +
                                                                  ".update-XXXXXX"))
                              .string();
    // mkostemp replaces the X's in `pattern` in place, so from here on it holds the real name: for
    // /opt/app/tool something like /opt/app/.tool.update-a1B2c3.
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return make_error("update: cannot write beside the program: " + errno_text(errno));
    StagedUpdate staged(pattern, m_settings.executable);

    int write_error = 0;
    HttpsRequest request{update.url, m_settings.ca_file, m_settings.connect_timeout, m_settings.stall_timeout,
                         m_settings.max_package_bytes};
    Status fetched = https_get(request, progress.started, [&](std::string_view piece) {
        std::uint64_t const length = piece.size();
        // write() may take only part of a piece: if 10,000 of 16,384 bytes are written, the loop
        // goes on with the remaining 6,384.
        while (!piece.empty()) {
            ssize_t n = ::write(fd, piece.data(), piece.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // A result of 0 sets no errno, so EIO stands in to keep write_error nonzero.
                write_error = n < 0 ? errno : EIO;
                return false;
            }
            piece.remove_prefix(static_cast<size_t>(n));
        }
        // Reported once written, so a piece that failed to reach the disk is never counted.
        if (progress.chunk) progress.chunk(length);
        return true;
    });
    // Flushing can reveal a disk error that write() did not, so it must succeed before the file
    // counts as complete.
    if (write_error == 0 && fetched.ok() && ::fsync(fd) != 0) write_error = errno;
    ::close(fd);
    // Tested before `fetched`, because a sink that returns false makes the transfer fail as well,
    // and that message would hide the disk error.
    if (write_error != 0) return make_error("update: cannot write beside the program: " + errno_text(write_error));
    if (!fetched.ok()) return fetched.take_error();

    // Nothing unverified is ever installed: the signature is checked on the staged bytes.
    Status verified = verify_minisign_file(key.value(), update.signature, staged.staged_path());
    if (!verified.ok()) return verified.take_error();
    // Moving into the result empties the local object, so its destructor leaves the file alone.
    return staged;
}

// A moved-from path is not guaranteed to be empty. The exchange makes it so, otherwise both
// objects could try to delete the same file.
StagedUpdate::StagedUpdate(StagedUpdate&& other) noexcept
    : m_staged(std::exchange(other.m_staged, {})), m_target(std::move(other.m_target)) {}

// The file held so far is deleted before the other is taken over. Without the self-assignment
// test, an object would delete its own file.
StagedUpdate& StagedUpdate::operator=(StagedUpdate&& other) noexcept {
    if (this != &other) {
        if (!m_staged.empty()) ::unlink(m_staged.c_str());
        m_staged = std::exchange(other.m_staged, {});
        m_target = std::move(other.m_target);
    }
    return *this;
}

StagedUpdate::~StagedUpdate() {
    if (!m_staged.empty()) ::unlink(m_staged.c_str());
}

// On failure m_staged stays set, so the call can be repeated or the destructor cleans up.
Status StagedUpdate::install() {
    if (m_staged.empty()) return make_error("update: nothing to install");
    struct stat current {};
    mode_t mode = 0755;
    // mkostemp creates the file readable and writable by its owner only, so it needs the old
    // program's permission bits, or 0755 if there is none. They are set before the rename so that
    // the target path never names a file that cannot be executed.
    if (::stat(m_target.c_str(), &current) == 0) mode = current.st_mode & 07777;
    if (::chmod(m_staged.c_str(), mode) != 0) return make_error("update: cannot install: " + errno_text(errno));
    if (::rename(m_staged.c_str(), m_target.c_str()) != 0) {
        return make_error("update: cannot install: " + errno_text(errno));
    }
    // The staged name no longer exists. Clearing it disarms the destructor and makes a second
    // install() report that there is nothing to install.
    m_staged.clear();
    // Make the rename itself durable.
    int dir = ::open(m_target.parent_path().empty() ? "." : m_target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The program is already replaced at this point, so failing to open the folder does not turn
    // the result into an error.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

// An empty `args` still yields the program path as args[0]. The strings are copied because execv
// takes pointers to mutable characters; `copy` must not change once its pointers are in argv.
Status restart_executable(fs::path const& executable, std::vector<std::string> const& args) {
    std::vector<char*> argv;
    std::string const program = executable.string();
    std::vector<std::string> copy = args.empty() ? std::vector<std::string>{program} : args;
    for (auto& a : copy) argv.push_back(a.data());
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    // execv returns only when it fails, so no success case is needed here.
    return make_error("restart failed: " + errno_text(errno));
}

}  // namespace tesvane
