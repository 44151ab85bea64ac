/*
 * Covers the way from the JSON text of a printer query to a sorted printer list, and the cache
 * that keeps such a list. The table cases compare whole lists, so each one checks names, default
 * flags, status texts and order together. Status numbering and sort order are then tested
 * directly, and the cache test works through AppState and a copy of it.
 */
#include "printing/printers.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

// Unwraps a parse for comparison. It returns a value, so it can use only a non-fatal check; after
// a failed parse it records the message and returns an empty list instead of reading a missing
// value.
std::vector<PrinterInfo> parsed(std::string const& output) {
    auto list = parse_printer_list(output);
    EXPECT_TRUE(list.ok()) << (list.ok() ? "" : list.error().message);
    return list.ok() ? list.value() : std::vector<PrinterInfo>{};
}

struct ParseCase {
    char const* what;
    char const* output;
    // In sorted order, which can differ from the order in the JSON.
    std::vector<PrinterInfo> expected;
};

class PrinterListParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PrinterListParsing, GivesTheListedPrinters) {
    SCOPED_TRACE(GetParam().what);
    EXPECT_EQ(parsed(GetParam().output), GetParam().expected);
}

// The first default key present decides even when its value is null, so "A" is not the default
// despite its IsDefault of true. A status of 3.0 or 18446744073709551615 gives an empty text, a
// string is kept as it is, and null, true and [1] appear as their JSON text. A single object is
// accepted as a list of one, and the bracket in "Lab [2F]" must not be mistaken for the start of
// an array.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterListParsing,
    ::testing::Values(
        ParseCase{"no printers", "[]\r\n", {}},
        ParseCase{"one printer is one object", R"({"Name":"Office","Default":true,"PrinterStatus":3})",
                  {{"Office", true, "就绪"}}},
        ParseCase{"a banner before the JSON", "WARNING: something\r\n[{\"Name\":\"P\",\"PrinterStatus\":4}]\r\n",
                  {{"P", false, "打印中"}}},
        ParseCase{"a single printer with a bracket in its name", R"({"Name":"Lab [2F]","Default":true})",
                  {{"Lab [2F]", true, ""}}},
        ParseCase{"numeric or empty names are dropped, lower-case name is read",
                  R"([{"Name":7},{"Name":"  "},{"name":" low "}])", {{"low", false, ""}}},
        ParseCase{"the first present default key decides",
                  R"([{"Name":"A","Default":null,"IsDefault":true},{"Name":"B","isDefault":true}])",
                  {{"B", true, ""}, {"A", false, ""}}},
        ParseCase{"WorkOffline makes the status offline", R"([{"Name":"A","PrinterStatus":3,"WorkOffline":true}])",
                  {{"A", false, "脱机"}}},
        ParseCase{"status shapes",
                  R"([{"Name":"a","PrinterStatus":0},{"Name":"b","PrinterStatus":3.0},{"Name":"c","PrinterStatus":null},
                      {"Name":"d","PrinterStatus":"Ready"},{"Name":"e","printerStatus":-4},{"Name":"f","PrinterStatus":18446744073709551615},
                      {"Name":"g","PrinterStatus":true},{"Name":"h","PrinterStatus":[1]}])",
                  {{"a", false, ""}, {"b", false, ""}, {"c", false, "null"}, {"d", false, "Ready"},
                   {"e", false, "未知"}, {"f", false, ""}, {"g", false, "true"}, {"h", false, "[1]"}}},
        ParseCase{"default first, then case-blind names keeping equal keys in order",
                  R"([{"Name":"b","Default":true},{"Name":"A"},{"Name":"a"}])",
                  {{"b", true, ""}, {"A", false, ""}, {"a", false, ""}}},
        ParseCase{"non-object elements have no keys", R"([1,"x",{"Name":"Z"}])", {{"Z", false, ""}}}));

TEST(PrinterListParsing, TextThatIsNotJsonIsRefused) {
    auto list = parse_printer_list("no printers here");
    ASSERT_FALSE(list.ok());
    // Only the fixed beginning is compared; what follows it is printed if the check fails.
    EXPECT_TRUE(list.error().message.starts_with("解析打印机列表失败：")) << list.error().message;
}

TEST(PrinterStatusText, FollowsTheWin32Numbering) {
    // 0 gives no text at all, while 8 and -1, which have no text of their own, fall back to the
    // one used for 1 and 2.
    std::vector<std::pair<long long, std::string>> table{{0, ""},        {1, "未知"},   {2, "未知"}, {3, "就绪"},
                                                         {4, "打印中"},  {5, "预热"},   {6, "已停止"}, {7, "脱机"},
                                                         {8, "未知"},    {-1, "未知"}};
    for (auto const& [code, text] : table) {
        SCOPED_TRACE(code);
        EXPECT_EQ(printer_status_text(code), text);
    }
}

TEST(PrinterSortOrder, ComparesFullyLowerCasedNames) {
    // Full lower-casing folds non-ASCII capitals too: Ä sorts with ä, after z in UTF-8 bytes.
    EXPECT_TRUE(printer_sort_order({"z", false, ""}, {"Äpfel", false, ""}));
    // Both names begin with ä once folded, so b against a decides and the first does not come
    // before the second.
    EXPECT_FALSE(printer_sort_order({"äb", false, ""}, {"Äa", false, ""}));
    EXPECT_TRUE(printer_sort_order({"ab", false, ""}, {"abc", false, ""}));
    // The default flag is compared before the name, so "zz" comes ahead of "a".
    EXPECT_TRUE(printer_sort_order({"zz", true, ""}, {"a", false, ""}));
}

TEST(PrinterCache, KeepsTheLastNonEmptyListAndHandsOutCopies) {
    AppState state;
    EXPECT_FALSE(cached_printers(state).has_value());
    // An empty list leaves a fresh cache unset, so a caller never gets a cached list without
    // printers.
    store_printer_cache(state, {});
    EXPECT_FALSE(cached_printers(state).has_value());
    store_printer_cache(state, {{"A", true, ""}});
    // This second empty list must not wipe out the stored "A".
    store_printer_cache(state, {});
    ASSERT_TRUE(cached_printers(state).has_value());
    EXPECT_EQ(*cached_printers(state), (std::vector<PrinterInfo>{{"A", true, ""}}));
    // Copies of AppState share one cache: the list stored through clone replaces "A" for state as
    // well.
    AppState clone = state;
    store_printer_cache(clone, {{"B", false, ""}});
    EXPECT_EQ(cached_printers(state)->front().name, "B");
}

}  // namespace
}  // namespace tesvane
