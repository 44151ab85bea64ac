/*
 * Checks how output names are built: against a JSON table of cases, against the 255-byte limit on
 * a file name, and by hand for the negative column numbers. The value looked up for a row feeds
 * output_stem, which returns the name without its extension.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "generation/output_names.h"

namespace tesvane {
namespace {

// The page computes the same names from the same table; both sides must agree case by case.
nlohmann::json name_table() {
    std::ifstream in(std::string(TESVANE_FIXTURES) + "/names/file_names.json");
    return nlohmann::json::parse(in);
}

TEST(FileNameTableTest, SanitizeMatchesEveryCase) {
    auto table = name_table();
    // A missing or empty list would let the loop below pass without checking a single case.
    ASSERT_FALSE(table["sanitize"].empty());
    for (auto const& c : table["sanitize"]) {
        SCOPED_TRACE(c.dump());
        EXPECT_EQ(sanitize_file_name(c["in"].get<std::string>()), c["out"].get<std::string>());
    }
}

TEST(FileNameTableTest, RowFileNamesMatchEveryCase) {
    auto table = name_table();
    ASSERT_FALSE(table["rowFileName"].empty());
    for (auto const& c : table["rowFileName"]) {
        SCOPED_TRACE(c.dump());
        std::string ext = c.value("ext", "pdf");
        std::string stem = output_stem(c["seq"].get<std::uint64_t>(), c["value"].get<std::string>(), ext);
        EXPECT_EQ(stem + "." + ext, c["name"].get<std::string>());
    }
}

// LibreOffice cannot write an output whose lock file ".~lock.NAME#" has no valid name.
TEST(OutputNameTest, EveryNameLeavesRoomForLibreOfficesLockFile) {
    std::string four_byte_chars;
    // 70 characters of 4 bytes make 280 bytes, more than a file name can hold, so the stem has to
    // be cut.
    for (int i = 0; i < 70; ++i) four_byte_chars += "😀";
    for (std::uint64_t seq : {1ull, 999ull, 1000ull, 123456789ull, 18446744073709551615ull}) {
        for (std::string ext : {"pdf", "docx"}) {
            SCOPED_TRACE(fmt::format("{} {}", seq, ext));
            std::string stem = output_stem(seq, four_byte_chars, ext);
            EXPECT_LE((".~lock." + stem + "." + ext + "#").size(), 255u);
            EXPECT_LE((".~lock." + stem + ".fodt#").size(), 255u);  // the row's work file
            // ".~lock.", "#" and ".fodt" take 7 + 1 + 5 bytes, which leaves 242 for the stem;
            // cutting whole 4-byte characters may lose 3 more, so at least 239 remain.
            EXPECT_GT(stem.size() + 5, 255u - 8 - 4);  // cut by whole characters, no more than needed
        }
    }
}

// -3 gives the row number in both lookups, but -1 means the first column for a name and an empty
// text for a mapped value.
TEST(OutputNameTest, NameValueAndMappedValueFollowTheColumnRules) {
    std::vector<std::string> row = {"张三", "90"};
    EXPECT_EQ(name_value_of(row, 1, 7), "90");
    EXPECT_EQ(name_value_of(row, 2, 7), "");
    EXPECT_EQ(name_value_of(row, -3, 7), "7");
    EXPECT_EQ(name_value_of(row, -1, 7), "张三");
    EXPECT_EQ(name_value_of({}, -2, 7), "");
    EXPECT_EQ(output_stem(7, name_value_of(row, -3, 7), "pdf"), "007_7");

    EXPECT_EQ(mapped_value_of(row, 0, 7), "张三");
    EXPECT_EQ(mapped_value_of(row, -3, 7), "7");
    EXPECT_EQ(mapped_value_of(row, -2, 7), "");
    EXPECT_EQ(mapped_value_of(row, -1, 7), "");
    EXPECT_EQ(mapped_value_of(row, 2, 7), "");
}

}  // namespace
}  // namespace tesvane
