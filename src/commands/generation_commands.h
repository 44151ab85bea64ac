#pragma once
// Generation commands: load_excel, scan_template, start_generate and pause_generate.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/dispatch.h"
#include "generation/generate_records.h"
#include "lo/engine.h"

namespace tesvane {

CommandReply load_excel(CommandEnv const& env, nlohmann::json const& args);
CommandReply scan_template(CommandEnv const& env, nlohmann::json const& args);
CommandReply start_generate(CommandEnv const& env, nlohmann::json const& args);
//! The two outside steps of start_generate: the LibreOffice lookup and the generation job.
struct GenerationEngines {
    std::function<std::optional<LibreOfficeInstall>()> locate;
    std::function<Result<GenerateDone>(EventSink&, AppState const&, LibreOfficeInstall const&, GenerateRequest const&)>
        run_job;
};
GenerationEngines system_generation_engines();
//! start_generate over the given steps; the registered command uses the system's.
CommandReply start_generate_with(CommandEnv const& env, nlohmann::json const& args, GenerationEngines const& engines);

CommandReply pause_generate(CommandEnv const& env, nlohmann::json const& args);

}  // namespace tesvane
