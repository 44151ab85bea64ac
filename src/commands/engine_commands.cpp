#include "commands/engine_commands.h"

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/reply.h"
#include "lib/settings_store.h"
#include "lo/engine.h"

namespace tesvane {

std::string configured_print_component(AppState const& state) {
    // One read: a lock left poisoned by a failed writer is used all the same.
    auto guard = state.settings_db->lock_ignoring_poison();
    auto value = get_setting(guard->db, "sumatra_path");
    if (!value || !value.value()) return {};
    return *value.value();
}

std::optional<std::filesystem::path> resource_folder(CommandEnv const& env) {
    if (env.resource_dir.empty()) return std::nullopt;
    return env.resource_dir;
}

CommandReply get_engine_status(CommandEnv const&, nlohmann::json const& args) {
    // Read for its type only: every call searches anew.
    auto force = CommandArgs("get_engine_status", args).boolean("force");
    if (!force) return force.take_error();
    auto status = run_blocking([] { return engine_status(); });
    if (!status) return status.take_error();
    return to_json(status.value());
}

CommandReply get_sumatra_status(CommandEnv const& env, nlohmann::json const&) {
    std::string configured = configured_print_component(env.state);
    auto found = find_sumatra(configured, sumatra_search_dirs(resource_folder(env)));
    if (!found) return nlohmann::ordered_json(nullptr);
    return path_text(found->string());
}

CommandReply pick_sumatra_file(CommandEnv const& env, nlohmann::json const&) {
    if (!env.dialogs) return make_error("the file dialog facility is not available");
    // The print component here is `lp`, a program without an extension: an "exe" filter would hide
    // it, so the dialog shows every file. Nothing is stored or tested; the page saves the choice
    // and asks get_sumatra_status.
    return path_text(env.dialogs->pick_file("选择打印组件 SumatraPDF.exe", {}));
}

}  // namespace tesvane
