#pragma once
// Printing one chunk of PDFs through CUPS's lp client: one lp per file, in row order, under one deadline.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lo/runner.h"
#include "platform/process.h"

namespace tesvane {

inline constexpr std::chrono::milliseconds k_print_component_poll_interval{80};
//! The longest job name (IPP name(MAX)) the spooler keeps, in bytes.
inline constexpr std::size_t k_ipp_name_max = 255;

//! The job title lp gives a file: its full path, so a purge can tell this file's job from one of
//! the same name in another folder; a path too long for a job name gives the file name.
std::string lp_job_title(std::filesystem::path const& file);

//! The lp arguments for one file: "-d PRINTER -t TITLE FILE" with lp_job_title and the file as an
//! absolute path.
std::vector<std::string> lp_arguments(std::string const& printer, std::filesystem::path const& file);

//! The job id in lp's answer "request id is PRINTER-N (1 file(s))", in any language: the number
//! after the last "PRINTER-" that is followed by digits.
std::optional<std::uint32_t> lp_job_id(std::string_view output, std::string_view printer);

//! Submits the files one after another (the spooler gets them in row order); each lp is polled
//! every 80 ms under one deadline of `limit` for the whole chunk, and its end is seen at once (the
//! pause between polls ends with it). A file that cannot be logged or started is skipped and the
//! others go on. A timeout kills the lp in flight and starts no more; so does a set `stop` flag,
//! checked before each file. Each started file is told to `on_submitted` with its title, and again
//! with the job id lp reported (read from its output, also when it was killed), or as not
//! submitted when lp failed without reporting one.
//! Result: the time-limit text if a timeout happened, else the first error.
Status print_with_sumatra(std::filesystem::path const& lp, std::string const& printer,
                          std::vector<std::filesystem::path> const& files, std::chrono::milliseconds limit,
                          PidTracking tracking = {}, std::atomic<bool> const* stop = nullptr,
                          SubmittedJobSink const& on_submitted = {}, WaitClock const& clock = WaitClock::system(),
                          Launcher& launcher = system_launcher());

}  // namespace tesvane
