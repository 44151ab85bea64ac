/*
 * Checks which component choose_print_engine picks, or with what text it refuses, from what is
 * installed, the configured path and whether the files are PDFs. Finders made from a table row
 * replace the search of the machine, so a case does not depend on installed programs. The
 * extension rule that decides between PDF and Word mode is tested by itself at the end.
 */
#include "printing/print_engine.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

// One row of the table: what the finders will find, the user's setting and the mode, with the
// outcome all in one text field.
struct EngineCase {
    char const* what;
    bool lp_found;
    bool office_found;
    char const* setting;
    bool pdf_mode;
    char const* expected;  // "lp", "office", or the refusal text
};

class ChoosePrintEngine : public ::testing::TestWithParam<EngineCase> {};

TEST_P(ChoosePrintEngine, PicksOrRefuses) {
    auto const& c = GetParam();
    SCOPED_TRACE(c.what);
    std::vector<std::string> asked;
    EngineFinders finders;
    finders.find_sumatra = [&](std::string const& configured) -> std::optional<std::filesystem::path> {
        // Records each setting the finder is asked about, so the test can also tell whether it was
        // asked at all.
        asked.push_back(configured);
        if (c.lp_found) return std::filesystem::path("/usr/bin/lp");
        return std::nullopt;
    };
    finders.locate_libreoffice = [&]() -> std::optional<LibreOfficeInstall> {
        if (c.office_found) return LibreOfficeInstall{"/usr/bin/soffice", "/data/lo_profile"};
        return std::nullopt;
    };
    auto engine = choose_print_engine(c.setting, c.pdf_mode, finders);
    // Made a std::string so that the comparisons below compare text and not pointers.
    std::string expected = c.expected;
    if (expected == "lp") {
        ASSERT_TRUE(engine.ok()) << engine.error().message;
        auto const* lp = std::get_if<PrintEngine::SumatraPdf>(&engine->component);
        // get_if gives null when the variant holds the other component, so this has to stop the
        // test before the path is read.
        ASSERT_NE(lp, nullptr);
        EXPECT_EQ(lp->path, "/usr/bin/lp");
        // The finder is asked exactly once, and with the user's setting.
        EXPECT_EQ(asked, (std::vector<std::string>{c.setting}));
    } else if (expected == "office") {
        ASSERT_TRUE(engine.ok()) << engine.error().message;
        auto const* office = std::get_if<PrintEngine::LibreOffice>(&engine->component);
        ASSERT_NE(office, nullptr);
        EXPECT_EQ(office->install.soffice, "/usr/bin/soffice");
    } else {
        ASSERT_FALSE(engine.ok());
        EXPECT_EQ(engine.error().message, expected);
    }
    // Word files cannot go through the PDF component, so its finder must not even be consulted.
    if (!c.pdf_mode) EXPECT_TRUE(asked.empty());
}

// A missing component gives way to LibreOffice only while the setting is empty. A configured path
// that is not found is refused even with LibreOffice present, and the message shows it without its
// surrounding blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChoosePrintEngine,
    ::testing::Values(
        EngineCase{"pdf with the component", true, true, "", true, "lp"},
        EngineCase{"pdf without the component uses LibreOffice", false, true, "", true, "office"},
        EngineCase{"a configured component that is missing is refused, LibreOffice or not", false, true,
                   " /opt/missing/lp ", true,
                   "设置里指定的打印组件找不到：/opt/missing/lp。请到「设置 → 引擎与打印」里重新选 SumatraPDF.exe 的位置，或点「清除」改回自动查找。"},
        EngineCase{"pdf with nothing", false, false, "", true,
                   "打印需要 LibreOffice 或打印组件 SumatraPDF。建议装 SumatraPDF（「设置 → 引擎与打印」里有「下载 SumatraPDF」），打出来的就是 PDF 原样；装好后不用重启程序。"},
        EngineCase{"word with the component but no LibreOffice", true, false, "", false,
                   "打印 Word 文档需要 LibreOffice，请先安装 LibreOffice 再试。"},
        EngineCase{"word ignores the setting", true, true, "/opt/missing/lp", false, "office"}));

// Case is ignored, only the last extension counts (001.pdf.docx is Word), and a path with no
// extension is taken as PDF.
TEST(PdfMode, FollowsTheFirstPathsExtension) {
    EXPECT_TRUE(is_pdf_mode_path("/out/001.PDF"));
    EXPECT_TRUE(is_pdf_mode_path("/out/001.pdf"));
    EXPECT_TRUE(is_pdf_mode_path("/out/001"));
    EXPECT_FALSE(is_pdf_mode_path("/out/001.docx"));
    EXPECT_FALSE(is_pdf_mode_path("/out/001.pdf.docx"));
}

}  // namespace
}  // namespace tesvane
