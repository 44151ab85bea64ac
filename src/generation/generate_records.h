#pragma once
// The generation job's records: the request read strictly, the per-row and final events, the progress figures.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.h"
#include "lib/result.h"

namespace tesvane {

//! Column sentinel: the row number instead of a cell.
inline constexpr std::int32_t k_column_seq = -3;

//! One template variable mapped to a column.
struct VarMappingInput {
    std::string name;
    std::vector<std::string> tokens;  //!< placeholder texts to replace
    std::int32_t columnIndex = 0;     //!< 0-based; -3 the row number; other negatives and indexes past the row: ""
};

//! The argument of start_generate.
struct GenerateRequest {
    std::string templatePath;  //!< JSON key "template"
    std::string outputDir;
    std::vector<std::vector<std::string>> rows;
    std::vector<VarMappingInput> varMap;
    std::uint64_t concurrency = 5;
    bool overwrite = true;
    std::int32_t nameColumn = 0;
    std::string outputFormat = "pdf";
    std::vector<std::uint64_t> seqs;  //!< row number of each entry of rows, by position
};

//! The value of a missing outputFormat.
inline std::string default_output_format() { return "pdf"; }

//! Reads the request as an object (unknown keys ignored) or as an array of the nine values in key
//! order; refusals carry the framework's English texts. Duplicate keys are caught by the strict
//! text parser (json_read::parse_strict) before the value gets here.
Result<GenerateRequest> read_generate_request(nlohmann::json const& value);

//! Status words of "print-progress".
namespace row_status {
inline constexpr std::string_view skipped = "skipped";
inline constexpr std::string_view failed = "failed";
inline constexpr std::string_view processing = "processing";
inline constexpr std::string_view done = "done";
inline constexpr std::string_view pending = "pending";
}  // namespace row_status

//! Payload of "print-progress".
struct GenerateProgress {
    std::uint64_t seq = 0;
    std::string status;
    std::optional<std::string> outputPath;  //!< only for "done" and "skipped"
    std::string message;
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    double overallProgress = 0;
};

//! Payload of "print-done" and the job's result.
struct GenerateDone {
    std::uint64_t processed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t total = 0;
    bool cancelled = false;
    std::string outputDir;
    std::string message;
};

nlohmann::ordered_json to_json(GenerateProgress const& progress);
nlohmann::ordered_json to_json(GenerateDone const& done);

//! The job's three counters; current = their sum.
struct GenerateCounters {
    std::uint64_t processed = 0;
    std::uint64_t failed = 0;
    std::uint64_t skipped = 0;
    std::uint64_t current() const { return processed + failed + skipped; }
};

//! Percentage with one decimal: 100 for total 0, else round(current / total * 1000) / 10, halves away from zero.
double overall_progress(std::uint64_t current, std::uint64_t total);

//! A progress record with the figures taken from the counters as they are now.
GenerateProgress make_progress(std::uint64_t seq, std::string_view status, std::optional<std::string> output_path,
                               std::string message, GenerateCounters const& counters, std::uint64_t total);

//! Sends "print-progress"; a failure to send is dropped.
void report_progress(EventSink& events, GenerateProgress const& progress);

}  // namespace tesvane
