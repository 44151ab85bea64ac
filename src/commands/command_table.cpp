/*
 * Binds command names to handlers in one constant array, which serves both the listing and the
 * lookup dispatch_command makes before it queues a call.
 */
#include "commands/command_table.h"

#include <array>

#include "commands/engine_commands.h"
#include "commands/generation_commands.h"
#include "commands/job_commands.h"
#include "commands/printer_list_commands.h"
#include "commands/printing_commands.h"
#include "commands/settings_commands.h"

namespace tesvane {

namespace {

// Two-field rows leave `answering` null; get_job_state passes null for `handler` because its reply
// may come after it returns. dispatch_command tests only `answering`, so a row with neither would
// call a null pointer.
constexpr auto k_commands = std::to_array<CommandEntry>({
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"pick_excel_file", pick_excel_file},
    {"pick_template_file", pick_template_file},
    {"pick_output_dir", pick_output_dir},
    {"load_excel", load_excel},
    {"scan_template", scan_template},
    {"start_generate", start_generate},
    {"pause_generate", pause_generate},
    {"reveal_in_explorer", reveal_in_explorer},
    {"open_path", open_path},
    {"get_engine_status", get_engine_status},
    {"list_printers", list_printers},
    {"refresh_printers", refresh_printers},
    {"get_sumatra_status", get_sumatra_status},
    {"pick_sumatra_file", pick_sumatra_file},
    {"print_pdfs", print_pdfs},
    {"stop_print", stop_print},
    {"detect_existing_files", detect_existing_files},
    // A page that loads asks it for the job in progress.
    {"get_job_state", nullptr, get_job_state},
});

}  // namespace

std::span<CommandEntry const> command_table() { return k_commands; }

// Scans in table order, so a repeated name would reach its first row. The pointer is into static
// storage and stays valid inside a queued task.
CommandEntry const* find_command(std::string_view name) {
    for (auto const& entry : k_commands)
        if (entry.name == name) return &entry;
    return nullptr;
}

}  // namespace tesvane
