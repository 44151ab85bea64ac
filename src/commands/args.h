#pragma once
// Reading one call's argument object: each argument under its camelCase key, with the
// framework's English refusal that names the key and the command.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json_read.h"
#include "lib/result.h"

namespace tesvane {

class CommandArgs {
public:
    //! `args` is the call's argument object; null (no arguments) reads as an empty object.
    CommandArgs(std::string_view command, nlohmann::json const& args) : m_command(command), m_args(args) {}

    //! Reads the member `key` with `read`; a missing member or a refused value gives the
    //! framework's refusal "invalid args `key` for command `name`: ...".
    template <typename Reader>
    auto take(std::string_view key, Reader&& read) const -> decltype(read(std::declval<nlohmann::json const&>())) {
        nlohmann::json const* member = find(key);
        if (!member) return missing(key);
        auto value = read(*member);
        if (!value) return json_read::argument_error(m_command, key, value.error());
        return value;
    }

    Result<std::string> string(std::string_view key) const { return take(key, json_read::read_string); }
    Result<std::int32_t> i32(std::string_view key) const { return take(key, json_read::read_i32); }
    Result<bool> boolean(std::string_view key) const { return take(key, json_read::read_bool); }
    Result<std::vector<std::string>> strings(std::string_view key) const {
        return take(key, json_read::read_string_list);
    }
    //! A text that may be left out: absent or null reads as nothing.
    Result<std::optional<std::string>> optional_string(std::string_view key) const;

    std::string_view command() const { return m_command; }

private:
    nlohmann::json const* find(std::string_view key) const;
    Error missing(std::string_view key) const;

    std::string m_command;
    nlohmann::json const& m_args;
};

}  // namespace tesvane
