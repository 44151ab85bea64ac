/*
 * Reads the generation request from JSON and builds the progress and summary records sent back.
 * Reading goes from the outside in: the request reader picks a field by index, read_into runs that
 * field's reader, and the first refusal ends the whole read. Requests and mappings both come as an
 * object or as an array by position, so one key table fixes names, positions and which fields are
 * required. On the way out, make_progress takes a snapshot of the counters and report_progress
 * sends it.
 */
#include "generation/generate_records.h"

#include <cmath>
#include <exception>

#include "lib/json_read.h"

namespace tesvane {

namespace {

using json_read::Json;

constexpr std::string_view k_request_struct = "struct GenerateRequest";
constexpr std::string_view k_mapping_struct = "struct VarMappingInput";

// Reads one field into its place; a refusal passes up unchanged.
template <typename T, typename Reader>
Status read_into(Json const& value, T& out, Reader&& read) {
    auto result = read(value);
    if (!result) return result.take_error();
    // Reached only after a successful read, so a refused value leaves the target as it was.
    out = std::move(result).value();
    return {};
}

// Rows may differ in length and the list may be empty; nothing here compares them with the
// mappings. One bad row refuses the whole list.
Result<std::vector<std::vector<std::string>>> read_rows(Json const& value) {
    if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
    std::vector<std::vector<std::string>> rows;
    rows.reserve(value.size());
    for (auto const& row : value) {
        auto cells = json_read::read_string_list(row);
        if (!cells) return cells.take_error();
        rows.push_back(std::move(cells).value());
    }
    return rows;
}

// The length isn't compared with the number of rows: the job numbers rows beyond the end of the
// list by position.
Result<std::vector<std::uint64_t>> read_u64_list(Json const& value) {
    if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
    std::vector<std::uint64_t> out;
    out.reserve(value.size());
    for (auto const& element : value) {
        auto number = json_read::read_u64(element);
        if (!number) return number.take_error();
        out.push_back(number.value());
    }
    return out;
}

// Unlike the request, a mapping has no optional fields: both forms need all three.
Result<VarMappingInput> read_var_mapping(Json const& value) {
    VarMappingInput mapping;
    if (value.is_array()) {
        // Checked before indexing, because the reads below need elements 0 to 2. Too many elements
        // are refused only after those reads, so a wrong type among the first three is reported
        // ahead of the excess.
        if (value.size() < 3) return json_read::invalid_length(value.size(), "struct VarMappingInput with 3 elements");
        TRY_STATUS(read_into(value[0], mapping.name, json_read::read_string));
        TRY_STATUS(read_into(value[1], mapping.tokens, json_read::read_string_list));
        TRY_STATUS(read_into(value[2], mapping.columnIndex, json_read::read_i32));
        if (value.size() > 3) return json_read::invalid_length(value.size(), "fewer elements in array");
        return mapping;
    }
    if (!value.is_object()) return json_read::invalid_type(value, k_mapping_struct);
    // The flags are needed because a missing columnIndex would otherwise pass as 0, which is a
    // valid column. Other keys match no branch and are ignored.
    bool has_name = false, has_tokens = false, has_column = false;
    for (auto const& [key, member] : value.items()) {
        if (key == "name") {
            TRY_STATUS(read_into(member, mapping.name, json_read::read_string));
            has_name = true;
        } else if (key == "tokens") {
            TRY_STATUS(read_into(member, mapping.tokens, json_read::read_string_list));
            has_tokens = true;
        } else if (key == "columnIndex") {
            TRY_STATUS(read_into(member, mapping.columnIndex, json_read::read_i32));
            has_column = true;
        }
    }
    // Checked in a fixed order, whatever order the keys came in: an empty object is refused for
    // "name".
    if (!has_name) return json_read::missing_field("name");
    if (!has_tokens) return json_read::missing_field("tokens");
    if (!has_column) return json_read::missing_field("columnIndex");
    return mapping;
}

Result<std::vector<VarMappingInput>> read_var_map(Json const& value) {
    if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
    std::vector<VarMappingInput> out;
    out.reserve(value.size());
    for (auto const& element : value) {
        auto mapping = read_var_mapping(element);
        if (!mapping) return mapping.take_error();
        out.push_back(std::move(mapping).value());
    }
    return out;
}

// The nine fields in key order; the first four are required.
constexpr std::string_view k_request_keys[] = {"template",    "outputDir", "rows",         "varMap", "concurrency",
                                               "overwrite",   "nameColumn", "outputFormat", "seqs"};
// Counts from the start of the key table, so moving a key changes whether it is required, its
// place in the array form and the case that reads it.
constexpr size_t k_required_fields = 4;

// The index is a position in k_request_keys and the cases must follow that table. The default
// branch stands for index 8, "seqs"; a tenth key would land there too until it gets its own case.
Status read_request_field(size_t index, Json const& value, GenerateRequest& request) {
    switch (index) {
    case 0: return read_into(value, request.templatePath, json_read::read_string);
    case 1: return read_into(value, request.outputDir, json_read::read_string);
    case 2: return read_into(value, request.rows, read_rows);
    case 3: return read_into(value, request.varMap, read_var_map);
    case 4: return read_into(value, request.concurrency, json_read::read_u64);
    case 5: return read_into(value, request.overwrite, json_read::read_bool);
    case 6: return read_into(value, request.nameColumn, json_read::read_i32);
    case 7: return read_into(value, request.outputFormat, json_read::read_string);
    default: return read_into(value, request.seqs, read_u64_list);
    }
}

}  // namespace

// Fields that are not given keep the initial values of GenerateRequest, such as concurrency 5 and
// format "pdf". The request is returned only when every given field was accepted.
Result<GenerateRequest> read_generate_request(nlohmann::json const& value) {
    GenerateRequest request;
    constexpr size_t field_count = std::size(k_request_keys);
    if (value.is_array()) {
        // Four to nine elements are accepted. An array of five sets concurrency from the last one
        // and leaves overwrite, nameColumn, outputFormat and seqs at their defaults.
        if (value.size() < k_required_fields)
            return json_read::invalid_length(value.size(), "struct GenerateRequest with 9 elements");
        // Stops at the ninth element, so an overlong array never reaches the default case twice;
        // its length is refused afterwards, once the nine values have been read.
        for (size_t i = 0; i < value.size() && i < field_count; ++i) TRY_STATUS(read_request_field(i, value[i], request));
        if (value.size() > field_count) return json_read::invalid_length(value.size(), "fewer elements in array");
        return request;
    }
    if (!value.is_object()) return json_read::invalid_type(value, k_request_struct);
    // Marks which keys came, since an empty rows list that was sent can't be told from one left
    // out by its value.
    bool seen[field_count] = {};
    for (auto const& [key, member] : value.items()) {
        for (size_t i = 0; i < field_count; ++i) {
            // A key that matches no table entry runs through the loop without effect, which is how
            // unknown keys are ignored.
            if (key != k_request_keys[i]) continue;
            TRY_STATUS(read_request_field(i, member, request));
            seen[i] = true;
        }
    }
    // The first gap in table order is the one reported: {"rows": []} is refused for "template",
    // not for "outputDir".
    for (size_t i = 0; i < k_required_fields; ++i) {
        if (!seen[i]) return json_read::missing_field(k_request_keys[i]);
    }
    return request;
}

// Keys come out in the order of these lines. outputPath is always present, as null when there is
// no file to name.
nlohmann::ordered_json to_json(GenerateProgress const& progress) {
    nlohmann::ordered_json out;
    out["seq"] = progress.seq;
    out["status"] = progress.status;
    out["outputPath"] = progress.outputPath ? nlohmann::ordered_json(*progress.outputPath) : nullptr;
    out["message"] = progress.message;
    out["current"] = progress.current;
    out["total"] = progress.total;
    out["overallProgress"] = progress.overallProgress;
    return out;
}

nlohmann::ordered_json to_json(GenerateDone const& done) {
    nlohmann::ordered_json out;
    out["processed"] = done.processed;
    out["failed"] = done.failed;
    out["skipped"] = done.skipped;
    out["total"] = done.total;
    out["cancelled"] = done.cancelled;
    out["outputDir"] = done.outputDir;
    out["message"] = done.message;
    return out;
}

// Rounds to thousandths, then divides by 10: 1 of 3 gives 333.3, then 333, then 33.3. Near the end
// this can show 100 early, as 2999 of 3000 does, so completion must be judged by current and
// total. The test for 0 avoids dividing by zero and shows an empty job as finished.
double overall_progress(std::uint64_t current, std::uint64_t total) {
    if (total == 0) return 100.0;
    double quotient = static_cast<double>(current) / static_cast<double>(total);
    return std::round(quotient * 1000.0) / 10.0;
}

// The percentage is worked out from the current just stored, not from a second read of the
// counters, so the two figures in a record agree.
GenerateProgress make_progress(std::uint64_t seq, std::string_view status, std::optional<std::string> output_path,
                               std::string message, GenerateCounters const& counters, std::uint64_t total) {
    GenerateProgress progress;
    progress.seq = seq;
    progress.status = std::string(status);
    progress.outputPath = std::move(output_path);
    progress.message = std::move(message);
    progress.current = counters.current();
    progress.total = total;
    progress.overallProgress = overall_progress(progress.current, total);
    return progress;
}

// Building the JSON happens inside the try as well, so a failure there is dropped along with one
// from the sink. Exceptions not derived from std::exception still pass through.
void report_progress(EventSink& events, GenerateProgress const& progress) {
    try {
        events.emit("print-progress", to_json(progress));
    } catch (std::exception const&) {
        // A lost event must not stop the job.
    }
}

}  // namespace tesvane
