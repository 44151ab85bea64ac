/*
 * Holds the shared helpers with which commands turn paths, system errors and file probes into
 * reply values. They keep no state apart from one event sink that ignores what it is given. The
 * text repair walks a finished JSON value in place, so it belongs after the last change to a
 * reply.
 */
#include "commands/reply.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <vector>

#include "lib/unicode_text.h"
#include "platform/process.h"

namespace tesvane {

nlohmann::ordered_json path_text(std::optional<std::string> const& path) {
    if (!path) return nullptr;
    return repair_utf8(*path);
}

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", system_error_text(error_number), error_number);
}

PathKind probe_path(std::string const& path) {
    struct stat info {};
    // Any stat failure counts as Missing, a refused permission or a dangling link included.
    if (::stat(path.c_str(), &info) != 0) return PathKind::Missing;
    return S_ISDIR(info.st_mode) ? PathKind::Folder : PathKind::File;
}

EventSink& events_of(CommandEnv const& env) {
    class DroppingSink final : public EventSink {
    public:
        void emit(std::string const&, nlohmann::ordered_json const&) override {}
    };
    // Static because a reference is returned; having no data, one sink can serve all callers.
    static DroppingSink dropping;
    return env.events ? *env.events : dropping;
}

namespace {

bool needs_repair(std::string const& text) { return repair_utf8(text) != text; }

}  // namespace

void repair_reply_text(nlohmann::ordered_json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (needs_repair(text)) text = repair_utf8(text);
    } else if (value.is_array()) {
        for (auto& element : value) repair_reply_text(element);
    } else if (value.is_object()) {
        bool bad_key = false;
        for (auto it = value.begin(); it != value.end(); ++it) {
            repair_reply_text(it.value());
            bad_key = bad_key || needs_repair(it.key());
        }
        if (bad_key) {
            nlohmann::ordered_json repaired = nlohmann::ordered_json::object();
            // Keys cannot be changed in place, so the object is rebuilt in its old order. Two keys
            // that repair to the same text become one entry, holding the later value.
            for (auto it = value.begin(); it != value.end(); ++it) repaired[repair_utf8(it.key())] = std::move(it.value());
            value = std::move(repaired);
        }
    }
}

}  // namespace tesvane
