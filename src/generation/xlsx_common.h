#pragma once
// Pieces shared by the Office Open XML and BIFF12 readers: a compact shared-string table and A1 references.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

//! Shared strings in one buffer: a table of a million short strings costs bytes, not allocations.
class StringPool {
public:
    //! False when the table would pass the cell cap (a forged count or a bomb).
    bool add(std::string_view text);
    std::size_t size() const { return m_ends.size(); }
    std::string_view at(std::size_t index) const;

private:
    std::string m_data;
    std::vector<std::uint64_t> m_ends;
};

//! "AB12" → row 11, column 27 (0-based); false when malformed or past the sheet index cap.
bool parse_cell_reference(std::string_view reference, std::uint64_t& row, std::uint64_t& column);

}  // namespace tesvane
