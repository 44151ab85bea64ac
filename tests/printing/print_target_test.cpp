/*
 * Checks how a requested printer name becomes either a target with an optional note or an error
 * text for the user. The table cases pass a filled snapshot of printers and a callback that fails
 * the test when called. The remaining tests pass an absent or empty snapshot, so the callback has
 * to supply the list or the error.
 */
#include "printing/print_target.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

// Each entry holds a name, the default flag and a status text. One printer alone is the default,
// so an empty request has a single possible answer, and the statuses cover both those that lead to
// a note and those that do not.
std::vector<PrinterInfo> const k_printers{
    {"HP LaserJet", true, "就绪"}, {"Canon Ärger", false, ""}, {"Lager", false, "脱机"}, {"Old", false, "未知"},
    {"Busy", false, "打印中"},     {"Microsoft Print to PDF", false, ""}, {"Send To OneNote 2016", false, ""}};

struct TargetCase {
    char const* what;
    std::vector<PrinterInfo> printers;
    char const* requested;
    char const* name;  // expected name, or nullptr for an error
    char const* text;  // the note, or the error text
};

class ResolvePrintTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ResolvePrintTarget, ChoosesOrRefuses) {
    auto const& c = GetParam();
    SCOPED_TRACE(c.what);
    // ADD_FAILURE is used because the lambda must return a value, while the fatal macros work only
    // in functions returning void.
    auto target = resolve_print_target(c.requested, c.printers, [] {
        ADD_FAILURE() << "a present snapshot must not enumerate";
        return Result<std::vector<PrinterInfo>>(std::vector<PrinterInfo>{});
    });
    if (c.name) {
        // Ends the case before the target is read if there is none, and shows the unexpected error
        // text.
        ASSERT_TRUE(target.ok()) << target.error().message;
        EXPECT_EQ(target->name, c.name);
        EXPECT_EQ(target->note, c.text);
    } else {
        ASSERT_FALSE(target.ok());
        EXPECT_EQ(target.error().message, c.text);
    }
}

// Requests are trimmed, the ideographic space included, and compared with only ASCII letters
// folded: "CANON Ärger" finds "Canon Ärger", while "canon ärger" does not. The result carries the
// listed spelling, not the requested one. A virtual printer is refused both when asked for by name
// and when it is the default.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePrintTarget,
    ::testing::Values(
        TargetCase{"blanks and ASCII case", k_printers, " \u3000hp laserjet ", "HP LaserJet", ""},
        TargetCase{"non-ASCII case differs", k_printers, "canon ärger", nullptr,
                   "找不到打印机「canon ärger」，可能已被移除或改名。请在「一键打印」那行的打印机下拉里重新选择。"},
        TargetCase{"non-ASCII letters equal", k_printers, "CANON Ärger", "Canon Ärger", ""},
        TargetCase{"empty request takes the default", k_printers, "", "HP LaserJet", ""},
        TargetCase{"offline gives a note", k_printers, "lager", "Lager", "「Lager」当前脱机，任务会先排在打印队列里。"},
        TargetCase{"unknown gives a note", k_printers, "Old", "Old", "「Old」当前未知，任务会先排在打印队列里。"},
        TargetCase{"printing gives none", k_printers, "Busy", "Busy", ""},
        TargetCase{"print to pdf by name", k_printers, "microsoft print to pdf", nullptr,
                   "「Microsoft Print to PDF」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。"},
        TargetCase{"onenote by name", k_printers, "Send To OneNote 2016", nullptr,
                   "「Send To OneNote 2016」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。"},
        TargetCase{"default fax", {{"Büro FAX", true, ""}}, "", nullptr,
                   "「Büro FAX」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。"},
        TargetCase{"no default", {{"A", false, ""}}, "", nullptr,
                   "系统里没有设置默认打印机，请在「一键打印」那行的打印机下拉里选一台。"}));

TEST(ResolvePrintTargetEnumeration, AnAbsentOrEmptySnapshotEnumeratesNow) {
    // A missing snapshot and a present one with no printers are treated alike: neither counts as
    // an answer.
    for (auto const& snapshot : {std::optional<std::vector<PrinterInfo>>{}, std::optional(std::vector<PrinterInfo>{})}) {
        // Starts at 0 for each snapshot, so the check below proves exactly one enumeration per
        // call.
        int calls = 0;
        auto target = resolve_print_target("", snapshot, [&] {
            ++calls;
            return Result<std::vector<PrinterInfo>>(std::vector<PrinterInfo>{{"Live", true, ""}});
        });
        ASSERT_TRUE(target.ok());
        EXPECT_EQ(target->name, "Live");
        EXPECT_EQ(calls, 1);
    }
}

TEST(ResolvePrintTargetEnumeration, EnumerationErrorsAndEmptyListsAreRefused) {
    // The enumeration's own error must come through word for word, with nothing added around it.
    auto failed = resolve_print_target("", std::nullopt, [] {
        return Result<std::vector<PrinterInfo>>(make_error("解析打印机列表失败：x"));
    });
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, "解析打印机列表失败：x");
    // An enumeration that succeeds but finds nothing has its own text, separate from the one for a
    // list in which no printer is the default.
    auto none = resolve_print_target("", std::nullopt, [] { return Result<std::vector<PrinterInfo>>(std::vector<PrinterInfo>{}); });
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message, "系统里没有检测到打印机，请先在 Windows 里添加打印机。");
}

}  // namespace
}  // namespace tesvane
