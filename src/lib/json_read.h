#pragma once
// Strict reading of JSON arguments with the framework's English refusal texts
// ("invalid type: null, expected a string", "missing field `x`", ...).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace tesvane::json_read {

using Json = nlohmann::json;

//! How the refusal texts name a JSON value: "null", "string \"x\"", "integer `5`", "sequence", ...
std::string describe(Json const& value);

Error invalid_type(Json const& value, std::string_view expected);
Error invalid_value(Json const& value, std::string_view expected);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error invalid_length(size_t length, std::string_view expected);

Result<std::string> read_string(Json const& value);
Result<bool> read_bool(Json const& value);
Result<std::int32_t> read_i32(Json const& value);
Result<std::int64_t> read_i64(Json const& value);
Result<std::uint32_t> read_u32(Json const& value);
Result<std::uint64_t> read_u64(Json const& value);
Result<std::vector<std::string>> read_string_list(Json const& value);

//! Parses JSON text, refusing an object that names a key twice ("duplicate field `key`"), which a
//! plain parse would let the later value win silently. Syntax errors give the parser's text.
Result<Json> parse_strict(std::string_view text);

//! The framework's refusal of one command argument.
Error argument_error(std::string_view command, std::string_view key, Error const& cause);

}  // namespace tesvane::json_read
