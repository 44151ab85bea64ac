#include "commands/engine_commands.h"

#include "commands/reply.h"

namespace tesvane {

CommandReply pick_sumatra_file(CommandEnv const& env, nlohmann::json const&) {
    if (!env.dialogs) return make_error("the file dialog facility is not available");
    // Nothing is stored or tested here: the page saves the choice and asks get_sumatra_status.
    return path_text(env.dialogs->pick_file("选择打印组件 SumatraPDF.exe", {{"可执行文件", {"exe"}}}));
}

}  // namespace tesvane
