/*
 * Looks up one call's arguments by key and builds the refusal for a missing one; optional text may
 * be absent or null, but a value of the wrong type is still refused.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace tesvane {

// The pointer leads into the caller's JSON, which must outlive its use.
nlohmann::json const* CommandArgs::find(std::string_view key) const {
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view key) const {
    nlohmann::json const* member = find(key);
    if (!member || member->is_null()) return std::optional<std::string>();
    auto text = string(key);
    if (!text) return text.take_error();
    return std::optional<std::string>(std::move(text).value());
}

Error CommandArgs::missing(std::string_view key) const {
    return json_read::argument_error(m_command, key,
                                     make_error(fmt::format("command {} missing required key {}", m_command, key)));
}

}  // namespace tesvane
