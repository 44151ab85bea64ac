/*
 * Converts parsed JSON values to C++ types without coercion and words the refusal when type or
 * range does not fit. The read functions hand a misfit back as an Error in a Result, its text
 * combining describe's view of the value with the expected type. parse_strict works one step
 * earlier, on raw text, because a finished Json object no longer shows that a key was repeated.
 * argument_error puts the command and argument names in front of such a cause.
 */
#include "lib/json_read.h"

#include <fmt/format.h>

#include <limits>
#include <set>

namespace tesvane::json_read {

std::string describe(Json const& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    // Going back through a Json string and dump adds the quotes and JSON escapes, so a"b is shown
    // as string "a\"b".
    case Json::value_t::string: return fmt::format("string {}", Json(value.get<std::string>()).dump());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        double d = value.get<double>();
        std::string text = fmt::format("{}", d);
        // A whole double can print without a fraction, so 3 is made 3.0 to set it apart from an
        // integer. Text with an exponent is left alone, and the n covers inf and nan.
        if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
        return fmt::format("floating point `{}`", text);
    }
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "unknown";
    }
}

Error invalid_type(Json const& value, std::string_view expected) {
    return make_error(fmt::format("invalid type: {}, expected {}", describe(value), expected));
}

Error invalid_value(Json const& value, std::string_view expected) {
    return make_error(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Error missing_field(std::string_view key) { return make_error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) { return make_error(fmt::format("duplicate field `{}`", key)); }

Error invalid_length(size_t length, std::string_view expected) {
    return make_error(fmt::format("invalid length {}, expected {}", length, expected));
}

Result<std::string> read_string(Json const& value) {
    if (!value.is_string()) return invalid_type(value, "a string");
    return value.get<std::string>();
}

Result<bool> read_bool(Json const& value) {
    if (!value.is_boolean()) return invalid_type(value, "a boolean");
    return value.get<bool>();
}

namespace {

// Misfits come in two kinds: for i32, 3000000000 is an invalid value because it exceeds
// 2147483647, while 5.0 and "5" are invalid types, since floats and strings are not converted.
template <typename T>
Result<T> read_integer(Json const& value, std::string_view name) {
    // Tested first because is_number_integer is also true for unsigned values, and reading
    // 18446744073709551615 as int64 would give -1.
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(value, name);
        return static_cast<T>(v);
    }
    if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if constexpr (std::is_signed_v<T>) {
            if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
                return invalid_value(value, name);
        } else {
            // Negatives must be refused before the cast below: -1 would become
            // 18446744073709551615, which passes the u64 limit.
            if (v < 0) return invalid_value(value, name);
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                return invalid_value(value, name);
        }
        return static_cast<T>(v);
    }
    return invalid_type(value, name);
}

}  // namespace

Result<std::int32_t> read_i32(Json const& value) { return read_integer<std::int32_t>(value, "i32"); }
Result<std::int64_t> read_i64(Json const& value) { return read_integer<std::int64_t>(value, "i64"); }
Result<std::uint32_t> read_u32(Json const& value) { return read_integer<std::uint32_t>(value, "u32"); }
Result<std::uint64_t> read_u64(Json const& value) { return read_integer<std::uint64_t>(value, "u64"); }

Result<std::vector<std::string>> read_string_list(Json const& value) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<std::string> out;
    out.reserve(value.size());
    for (auto const& element : value) {
        auto text = read_string(element);
        if (!text) return text.take_error();
        out.push_back(std::move(text).value());
    }
    return out;
}

namespace {

// Thrown out of the parser callback. It does not derive from Json::exception, so parse_strict can
// tell it from a syntax error.
struct DuplicateKey {
    std::string key;
};

}  // namespace

Result<Json> parse_strict(std::string_view text) {
    // Holds one set of seen keys per object still open, innermost last. {"a":{"a":1}} passes
    // because the inner object has its own set, while {"a":1,"a":2} stops at the second key.
    std::vector<std::set<std::string>> open_objects;
    auto check = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start: open_objects.emplace_back(); break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) open_objects.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
                throw DuplicateKey{parsed.get<std::string>()};
            break;
        default: break;
        }
        // True keeps the parsed element; false would make the parser drop it from the result.
        return true;
    };
    try {
        return Json::parse(text, check);
    } catch (DuplicateKey const& duplicate) {
        return duplicate_field(duplicate.key);
    } catch (Json::exception const& e) {
        return make_error(e.what());
    }
}

Error argument_error(std::string_view command, std::string_view key, Error const& cause) {
    return make_error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause.message));
}

}  // namespace tesvane::json_read
