/*
 * Adapts the core Updater to the update interfaces that the bridge calls. A check wraps the
 * manifest it finds in a pending update, whose download() stages a package that install() then
 * applies, so the two must run in that order. Service and pending updates share one constant
 * Updater, which lives as long as either needs it.
 */
#include "host/core_updater.h"

#include <mutex>

namespace tesvane::host {

namespace {

class CorePendingUpdate : public PendingUpdate {
public:
    CorePendingUpdate(std::shared_ptr<Updater const> core, UpdateManifest manifest)
        : m_core(std::move(core)), m_manifest(std::move(manifest)) {}

    std::string current_version() const override { return m_core->settings().current_version; }
    std::string version() const override { return m_manifest.version_text; }
    std::optional<std::string> date() const override { return m_manifest.pub_date; }
    std::optional<std::string> body() const override { return m_manifest.notes; }

    Status download(std::function<void(std::optional<std::uint64_t>)> started,
                    std::function<void(std::uint64_t)> chunk) override {
        // Runs without the lock, as fetching can take long; only storing the result is guarded. A
        // failed attempt returns before that, so a package staged earlier stays in place.
        auto staged = m_core->download(m_manifest, DownloadProgress{std::move(started), std::move(chunk)});
        if (!staged) return staged.take_error();
        std::lock_guard lock(m_mutex);
        m_staged = std::move(staged).value();
        return {};
    }

    Status install() override {
        // Held for the whole installation, so a download finishing meanwhile cannot replace the
        // package in use.
        std::lock_guard lock(m_mutex);
        // Nothing unverified is ever installed: only a package that download() checked is staged.
        if (m_staged.empty()) return make_error("the update has not been downloaded");
        return m_staged.install();
    }

private:
    std::shared_ptr<Updater const> m_core;
    UpdateManifest m_manifest;
    std::mutex m_mutex;
    StagedUpdate m_staged;
};

class CoreUpdateService : public UpdateService {
public:
    // Refused settings do not prevent construction: the message is kept, and each check() answers
    // with it.
    explicit CoreUpdateService(Result<UpdaterSettings> settings) {
        if (settings) m_core = std::make_shared<Updater const>(std::move(settings).value());
        else m_refusal = settings.error().message;
    }

    Result<std::shared_ptr<PendingUpdate>> check() override {
        if (!m_core) return make_error(m_refusal);
        auto found = m_core->check();
        if (!found) return found.take_error();
        // An empty optional becomes a successful null pointer, which callers must tell apart from
        // an error.
        if (!found->has_value()) return std::shared_ptr<PendingUpdate>();
        return std::shared_ptr<PendingUpdate>(std::make_shared<CorePendingUpdate>(m_core, std::move(**found)));
    }

private:
    std::shared_ptr<Updater const> m_core;
    std::string m_refusal;
};

}  // namespace

// The result is not null even when the settings were refused, so the reason reaches the page
// through check().
std::shared_ptr<UpdateService> make_core_update_service(Result<UpdaterSettings> settings) {
    return std::make_shared<CoreUpdateService>(std::move(settings));
}

}  // namespace tesvane::host
