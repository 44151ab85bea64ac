#pragma once
// The generation job: prepare every row (name, skip, fill, write .fodt), then the rolling conversion, then the summary.

#include <filesystem>
#include <string>
#include <vector>

#include "generation/generate_records.h"
#include "generation/rolling_conversion.h"
#include "lib/app_state.h"
#include "lib/events.h"
#include "lib/result.h"
#include "lo/engine.h"
#include "lo/runner.h"
#include "platform/process.h"

namespace tesvane {

//! At most this many LibreOffice processes at once.
inline constexpr std::uint64_t MAX_CONVERTERS = 16;

//! What the job reaches outside itself; tests replace the launcher, the clock and the folders.
struct GenerateEnv {
    EventSink& events;
    Launcher& launcher = system_launcher();
    FileProbe& files = system_file_probe();
    WaitClock clock = WaitClock::system();
    std::filesystem::path data_folder;  //!< holds template_cache; empty: data_dir()
    std::filesystem::path work_dir;     //!< empty: the private temporary folder + "tesvane_lo_{pid}"
    GroupWait wait_group = wait_for_process_group;
};

//! The row number of the request's row `index`: the one sent with it, else its 1-based place.
std::uint64_t seq_of(GenerateRequest const& request, size_t index);

//! The template filled with one row's values (`seq` is the row number the value -3 stands for).
std::string fill_row(std::string_view template_xml, std::vector<VarMappingInput> const& mappings,
                     std::vector<std::string> const& row, std::uint64_t seq);

//! The names of the mappings none of whose tokens occur in the template (a mapping without tokens always).
std::vector<std::string> missing_variables(std::vector<VarMappingInput> const& mappings, std::string_view template_xml);

//! The driver: every step up to the summary. Errors only before the rows are prepared.
Result<GenerateDone> generate_batch(GenerateEnv& env, AppState const& state, GenerateRequest const& request,
                                    std::filesystem::path const& soffice, std::filesystem::path const& profile_dir);
Result<GenerateDone> generate_batch(EventSink& events, AppState const& state, GenerateRequest const& request,
                                    std::filesystem::path const& soffice, std::filesystem::path const& profile_dir);

//! generate_batch, then exactly one "print-done" (all zeros when the driver failed); returns the driver's result.
Result<GenerateDone> run_generate_job(GenerateEnv& env, AppState const& state, LibreOfficeInstall const& install,
                                      GenerateRequest const& request);
Result<GenerateDone> run_generate_job(EventSink& events, AppState const& state, LibreOfficeInstall const& install,
                                      GenerateRequest const& request);

}  // namespace tesvane
