#pragma once
// Small pieces every command uses to build its reply: path texts, the system's error texts,
// file-system probes, and the last repair of a reply before it leaves.

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatch.h"

namespace tesvane {

//! The empty result of a command that only acts.
inline CommandReply null_reply() { return nlohmann::ordered_json(nullptr); }

//! A path as the page sees it: invalid UTF-8 becomes U+FFFD; absent becomes null.
nlohmann::ordered_json path_text(std::optional<std::string> const& path);

//! The system's description of an errno value, e.g. "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

//! What the file system says about `path`, links followed: nothing when it cannot be read.
enum class PathKind { Missing, File, Folder };
PathKind probe_path(std::string const& path);

//! Where a job's events go; a host without windows gets a sink that drops them.
EventSink& events_of(CommandEnv const& env);

//! Stores false into a claimed running flag whichever way the command ends.
class RunningFlagGuard {
public:
    explicit RunningFlagGuard(std::shared_ptr<std::atomic<bool>> flag) : m_flag(std::move(flag)) {}
    RunningFlagGuard(RunningFlagGuard const&) = delete;
    RunningFlagGuard& operator=(RunningFlagGuard const&) = delete;
    ~RunningFlagGuard() { m_flag->store(false); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

//! Replaces invalid UTF-8 in every string and key, so that no reply fails to serialise.
void repair_reply_text(nlohmann::ordered_json& value);

}  // namespace tesvane
