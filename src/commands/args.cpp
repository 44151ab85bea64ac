/*
 * Finds members for CommandArgs::take; arguments that are not an object hold no keys, while a key
 * present with JSON null is still found.
 */
#include "commands/args.h"

#include <fmt/format.h>

namespace tesvane {

nlohmann::json const* CommandArgs::find(std::string_view key) const {
    if (!m_args.is_object()) return nullptr;
    auto it = m_args.find(key);
    return it == m_args.end() ? nullptr : &*it;
}

Error CommandArgs::missing(std::string_view key) const {
    return json_read::argument_error(m_command, key,
                                     make_error(fmt::format("command {} missing required key {}", m_command, key)));
}

}  // namespace tesvane
