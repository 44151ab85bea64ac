/*
 * Checks the template scan at three levels: placeholder matching on plain strings, the JSON form
 * of a result, and whole scans of a template file. The whole scans run against an environment
 * whose engine lookup and cache folder are lambdas over the fixture's own members. Tests that
 * expect success seed the cache first and then scan the same path; the two failure tests seed
 * nothing and check the error text and the lookup count.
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

// One input text and the variables expected from it, in order of first appearance.
struct ScanCase {
    std::string text;
    std::vector<TemplateVar> vars;
};

class ScanVariablesTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanVariablesTest, FindsThePlaceholdersOfTheText) { EXPECT_EQ(scan_variables(GetParam().text), GetParam().vars); }

// A repeated placeholder yields one entry with one token, and names differ by case. In "{${$x}"
// the failed first opening must not swallow the second, so x is still found. Full-width digits, Ⅻ
// and ½ count as name characters; a space, "-", ".", "€" and "¥" do not.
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

TEST(TemplateScanTest, TheJsonKeepsItsKeyOrder) {
    TemplateScan scan{"/t/通知.docx", {{"姓名", {"{$姓名}"}}}, "姓名：{$姓名}\n"};
    EXPECT_EQ(to_json(scan).dump(),
              R"({"path":"/t/通知.docx","vars":[{"name":"姓名","tokens":["{$姓名}"]}],"text":"姓名：{$姓名}\n"})");
    // Empty vars must come out as [], not null.
    EXPECT_EQ(to_json(TemplateScan{"p", {}, ""}).dump(), R"({"path":"p","vars":[],"text":""})");
}

class ScanTemplateTest : public ::testing::Test {
protected:
    TempDir dir;
    int lookups = 0;
    bool engine_present = true;
    TemplateScanEnv env;

    // The lambdas read the members when called, so a test may still change engine_present after
    // construction.
    ScanTemplateTest() {
        env.locate = [this]() -> std::optional<LibreOfficeInstall> {
            ++lookups;
            if (!engine_present) return std::nullopt;
            return LibreOfficeInstall{"/nowhere/soffice", dir / "lo_profile"};
        };
        // Must be the folder the tests hand to seed_template.
        env.cache_dir = [this] { return dir / "template_cache"; };
    }
};

TEST_F(ScanTemplateTest, ReturnsTheFirstTwoThousandCharactersAndEveryVariable) {
    // 5000 characters of text; a variable lies after character 2000.
    std::string filler;
    // 4 characters of "{$a}" + 4989 + 7 of "{$late}" make 5000.
    for (int i = 0; i < 4989; ++i) filler += "字";
    std::string body = "<text:p>{$a}" + filler + "{$late}</text:p>";
    testing::seed_template(dir / "t.docx", dir / "template_cache", testing::fodt_document(body));
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_TRUE(scan.ok()) << scan.error().message;
    EXPECT_EQ(scan->path, (dir / "t.docx").string());
    // The limit counts characters, not bytes: 4 + 1996 = 2000, and each filler character takes 3
    // bytes in UTF-8.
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
    // The variable inside the annotation is left out, while the link target's comes after the one
    // in the link's visible text.
    EXPECT_EQ(scan->vars, (std::vector<TemplateVar>{{"前", {"{$前}"}}, {"tag", {"{$tag}"}}, {"后", {"{$后}"}}, {"邮箱", {"{$邮箱}"}}}));
    EXPECT_EQ(scan->text, "{$前}\n销量\n\n{$tag}\n{$后}\n");
}

TEST_F(ScanTemplateTest, AMissingTemplateIsRefusedBeforeLibreOfficeIsLookedUp) {
    // The trailing space belongs to the path, and the message must repeat it untrimmed.
    std::string path = (dir / "缺失.docx").string() + " ";
    auto scan = scan_template(path, env);
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().message, fmt::format("模板不存在：{}", path));
    EXPECT_EQ(lookups, 0);
}

TEST_F(ScanTemplateTest, WithoutLibreOfficeAnExistingTemplateGetsTheInstallHint) {
    engine_present = false;
    testing::write_text_file(dir / "t.docx", "x");
    auto scan = scan_template((dir / "t.docx").string(), env);
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().message, k_libreoffice_missing);
    // Counts bytes, not characters, so rewording the hint usually means updating this number.
    EXPECT_EQ(std::string(k_libreoffice_missing).size(), 188u);
    EXPECT_EQ(lookups, 1);
}

}  // namespace
}  // namespace tesvane
