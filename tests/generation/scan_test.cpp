/*
 * Scans texts and whole templates for {$name} variables and compares what comes back, down to
 * order and exact error messages. Bare strings go straight to scan_variables; the template tests
 * first seed a document into a temporary cache directory, then call scan_template on the matching
 * path. The fixture's callbacks name that same cache directory and report a LibreOffice install,
 * or none when a test switches it off. A counter in the lookup shows how far a refused scan got.
 */
#include "generation/template_scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "generation/generate_fixtures.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct ScanCase {
    std::string text;
    std::vector<TemplateVar> vars;
};

class ScanVariablesTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanVariablesTest, FindsThePlaceholdersOfTheText) { EXPECT_EQ(scan_variables(GetParam().text), GetParam().vars); }

// A repeated name is listed once with one token, as 姓名 shows, while a and A stay two variables.
// Spaces, hyphens, dots, currency signs and a missing brace give no variable, but full-width
// digits, Ⅻ and ½ count as name characters. In {${$x} the failed start must not swallow the second
// one.
INSTANTIATE_TEST_SUITE_P(
    Texts, ScanVariablesTest,
    ::testing::Values(
        ScanCase{"{$姓名}，你的{$成绩}分。{$姓名}", {{"姓名", {"{$姓名}"}}, {"成绩", {"{$成绩}"}}}},
        ScanCase{"{$a}{$A}", {{"a", {"{$a}"}}, {"A", {"{$A}"}}}},
        ScanCase{"{$} {$a b} {$a-b} {$a.b} {$abc", {}},
        ScanCase{"{${$x}", {{"x", {"{$x}"}}}},
        ScanCase{"{$x}}", {{"x", {"{$x}"}}}},
        ScanCase{"{$名字_1}", {{"名字_1", {"{$名字_1}"}}}},
        ScanCase{"{$１２３}{$Ⅻ}{$½}", {{"１２３", {"{$１２３}"}}, {"Ⅻ", {"{$Ⅻ}"}}, {"½", {"{$½}"}}}},
        ScanCase{"{$姓名}{$姓名1}{$ＡＢ}", {{"姓名", {"{$姓名}"}}, {"姓名1", {"{$姓名1}"}}, {"ＡＢ", {"{$ＡＢ}"}}}},
        ScanCase{"{$a€}{$a!}{$¥}", {}},
        ScanCase{"$}{", {}},
        ScanCase{"", {}}));

// Comparing the dumped string rather than parsed values is what pins the key order. An empty scan
// must still write all three keys, with vars as [].
TEST(TemplateScanTest, TheJsonKeepsItsKeyOrder) {
    TemplateScan scan{"/t/通知.docx", {{"姓名", {"{$姓名}"}}}, "姓名：{$姓名}\n"};
    EXPECT_EQ(to_json(scan).dump(),
              R"({"path":"/t/通知.docx","vars":[{"name":"姓名","tokens":["{$姓名}"]}],"text":"姓名：{$姓名}\n"})");
    EXPECT_EQ(to_json(TemplateScan{"p", {}, ""}).dump(), R"({"path":"p","vars":[],"text":""})");
}

class ScanTemplateTest : public ::testing::Test {
protected:
    TempDir dir;
    int lookups = 0;
    // Read when the lookup runs, because the lambda captures this; a test can therefore clear it
    // after the constructor.
    bool engine_present = true;
    TemplateScanEnv env;

    ScanTemplateTest() {
        env.locate = [this]() -> std::optional<LibreOfficeInstall> {
            ++lookups;
            if (!engine_present) return std::nullopt;
            return LibreOfficeInstall{"/nowhere/soffice", dir / "lo_profile"};
        };
        env.cache_dir = [this] { return dir / "template_cache"; };
    }
};

TEST_F(ScanTemplateTest, ReturnsTheFirstTwoThousandCharactersAndEveryVariable) {
    // 5000 characters of text; a variable lies after character 2000.
    std::string filler;
    for (int i = 0; i < 4989; ++i) filler += "字";
    std::string body = "<text:p>{$a}" + filler + "{$late}</text:p>";
    testing::seed_template(dir / "t.docx", dir / "template_cache", testing::fodt_document(body));
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    EXPECT_EQ(scan->path, (dir / "t.docx").string());
    // The 2000 characters less the 4 of {$a} leave 1996 of filler, at 3 UTF-8 bytes each. The
    // variable list still comes from the uncut text.
    EXPECT_EQ(scan->text, "{$a}" + filler.substr(0, 1996 * 3));
    ASSERT_EQ(scan->vars.size(), 2u);
    EXPECT_EQ(scan->vars[1].name, "late");
}

TEST_F(ScanTemplateTest, APlaceholderSplitByFormattingIsFound) {
    testing::seed_template(dir / "t.docx", dir / "template_cache",
                           testing::fodt_document(R"(<text:p>{$na<text:span text:style-name="T1">me</text:span>}</text:p>)"));
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    EXPECT_EQ(scan->vars, (std::vector<TemplateVar>{{"name", {"{$name}"}}}));
    // The span leaves no trace, and the end of the paragraph adds the newline.
    EXPECT_EQ(scan->text, "{$name}\n");
}

// Real Word templates: a placeholder after an embedded chart, a comment inside a token, a link target.
TEST_F(ScanTemplateTest, FindsPlaceholdersAfterChartsAroundCommentsAndInLinkTargets) {
    std::string body =
        R"(<text:p>{$前}</text:p><text:p><draw:frame><draw:object><office:document><office:body><office:chart>)"
        R"(<text:p>销量</text:p></office:chart></office:body></office:document></draw:object></draw:frame></text:p>)"
        R"(<text:p>{$ta<office:annotation><text:p>{$批注}</text:p></office:annotation>g}</text:p>)"
        R"(<text:p><text:a xlink:href="mailto:{$邮箱}">{$后}</text:a></text:p>)";
    testing::seed_template(dir / "t.docx", dir / "template_cache", testing::fodt_document(body));
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    // 邮箱 comes after 后 although its link target stands first in the markup. The comment's 批注 is
    // not listed, and tag is joined across it.
    EXPECT_EQ(scan->vars, (std::vector<TemplateVar>{{"前", {"{$前}"}}, {"tag", {"{$tag}"}}, {"后", {"{$后}"}}, {"邮箱", {"{$邮箱}"}}}));
    // The first newline after 销量 ends the chart's own paragraph, the second the paragraph that
    // holds the drawing.
    EXPECT_EQ(scan->text, "{$前}\n销量\n\n{$tag}\n{$后}\n");
}

// Templates as Word shows them: tracked changes accepted, link targets as LibreOffice encodes them,
// the document's own body whatever a header embeds.
TEST_F(ScanTemplateTest, ListsTheVariablesTheDocumentShows) {
    // In the first case the deleted X and 明 fall out and the inserted 名 stays, so the tokens join
    // to {$a} and {$姓名}; {$gone} and the removed paragraph's {$旧} are not listed. The second mixes
    // upper- and lower-case hex escapes. The third expects the header's variable before the
    // body's.
    struct Case {
        std::string name;
        std::string body;
        std::string head;
        std::vector<std::string> names;
    } cases[] = {
        {"TrackedChangesAreAccepted",
         R"(<text:tracked-changes><text:changed-region text:id="d1"><text:deletion><office:change-info/></text:deletion>)"
         R"(</text:changed-region><text:changed-region text:id="d2"><text:deletion/></text:changed-region>)"
         R"(<text:changed-region text:id="i1"><text:insertion/></text:changed-region>)"
         R"(<text:changed-region text:id="d3"><text:deletion><text:p>{$旧}</text:p></text:deletion></text:changed-region>)"
         R"(</text:tracked-changes>)"
         R"(<text:p>{$<text:change-start text:change-id="d1"/>X<text:change-end text:change-id="d1"/>a}</text:p>)"
         R"(<text:p>{$姓<text:change-start text:change-id="d2"/>明<text:change-end text:change-id="d2"/>)"
         R"(<text:change-start text:change-id="i1"/>名<text:change-end text:change-id="i1"/>}</text:p>)"
         R"(<text:p>删:<text:change-start text:change-id="d1"/>{$gone}<text:change-end text:change-id="d1"/>)"
         R"(<text:change text:change-id="d3"/></text:p>)",
         "", {"a", "姓名"}},
        {"PercentEncodedLinkTargets",
         R"(<text:p><text:a xlink:href="https://example.com/?id=%7B$id%7D&amp;n=%7b$%E5%A7%93%E5%90%8D%7d">链接</text:a></text:p>)",
         "", {"id", "姓名"}},
        {"AChartInTheHeaderHidesNoBody", "<text:p>{$正文}</text:p>",
         R"(<office:master-styles><style:master-page><style:header><text:p>{$页眉}<draw:frame><draw:object>)"
         R"(<office:document><office:body><office:chart><text:p>标签</text:p></office:chart></office:body>)"
         R"(</office:document></draw:object></draw:frame></text:p></style:header></style:master-page></office:master-styles>)",
         {"页眉", "正文"}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        testing::seed_template(dir / "t.docx", dir / "template_cache", testing::fodt_document(c.body, c.head));
        auto scan = scan_template((dir / "t.docx").string(), env);
        ASSERT_TRUE(scan.ok()) << scan.error().message;
        std::vector<std::string> names;
        for (auto const& var : scan->vars) names.push_back(var.name);
        EXPECT_EQ(names, c.names) << scan->text;
    }
}

TEST_F(ScanTemplateTest, AMissingTemplateIsRefusedBeforeLibreOfficeIsLookedUp) {
    // The trailing space has to come back in the message: the path is quoted as given, not
    // trimmed.
    std::string path = (dir / "缺失.docx").string() + " ";
    auto scan = scan_template(path, env);
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().message, fmt::format("模板不存在：{}", path));
    EXPECT_EQ(lookups, 0);
}

TEST_F(ScanTemplateTest, WithoutLibreOfficeAnExistingTemplateGetsTheInstallHint) {
    engine_present = false;
    // This content is no Word document, yet the answer is the install hint: the engine is looked
    // up before the content is judged.
    testing::write_text_file(dir / "t.docx", "x");
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().message, k_libreoffice_missing);
    // The comparison above uses the constant itself, so this count of UTF-8 bytes is what notices
    // a change to its length.
    EXPECT_EQ(std::string(k_libreoffice_missing).size(), 188u);
    EXPECT_EQ(lookups, 1);
}

}  // namespace
}  // namespace tesvane
