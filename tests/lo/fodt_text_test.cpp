#include "lo/fodt_text.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

struct TextCase {
    std::string name;
    std::string xml;
    std::string text;
};

class FodtToTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FodtToTextTest, ExtractsPlainText) { EXPECT_EQ(fodt_to_text(GetParam().xml), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Documents, FodtToTextTest,
    ::testing::Values(
        TextCase{"SpaceTabAndParagraphEnd",
                 "<office:body><text:p>Hello<text:s text:c='3'/>world<text:tab/>!</text:p></office:body>",
                 "Hello world\t!\n"},
        TextCase{"SplitPlaceholderReadsWhole",
                 "<office:body><text:p>{$na<text:span text:style-name='T1'>me</text:span>}<text:soft-page-break/>"
                 "</text:p></office:body>",
                 "{$name}\n"},
        TextCase{"EmptyParagraphElementGivesNothing",
                 "<office:body><text:p/><text:h>T</text:h><text:page-number>1</text:page-number></office:body>",
                 "T\n1"},
        TextCase{"LineBreakAndHeading", "<office:body><text:p>a<text:line-break/>b</text:p></office:body>", "a\nb\n"},
        TextCase{"ReferencesDecodedAmpLast", "<office:body>A &amp;amp; B &lt;x&gt; &quot;&apos; &#x41;</office:body>",
                 "A &amp; B <x> \"' &#x41;"},
        TextCase{"HeadersComeFirst",
                 "<office:master-styles><style:header><text:p>页眉</text:p></style:header></office:master-styles>"
                 "<office:body><text:p>正文</text:p></office:body>",
                 "页眉\n正文\n"},
        TextCase{"NoBodyEndTagReadsWholeDocument", "<?xml version='1.0'?><office:body><text:p>x</text:p>", "x\n"},
        TextCase{"UnclosedTagDropsTheRest", "<office:body>ab<text:span</office:body>", "ab"},
        TextCase{"LoneGreaterThanIsText", "<office:body>a > b</office:body>", "a > b"}),
    [](auto const& info) { return info.param.name; });

TEST(ElementContentTest, FindsOrMissesTheElement) {
    EXPECT_EQ(element_content("<a><office:body x='1'>in</office:body></a>", "office:body"), "in");
    EXPECT_FALSE(element_content("<office:body>no end", "office:body"));
    EXPECT_FALSE(element_content("<office:body", "office:body"));
    EXPECT_FALSE(element_content("nothing", "office:body"));
}

struct FillCase {
    std::string name;
    std::string xml;
    std::string token;
    std::string value;
    std::string filled;
    std::uint64_t count;
};

class FillPlaceholderTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillPlaceholderTest, FillsAndCounts) {
    auto const& c = GetParam();
    auto result = fill_placeholder(c.xml, c.token, c.value);
    EXPECT_EQ(result.xml, c.filled);
    EXPECT_EQ(result.count, c.count);
    EXPECT_EQ(count_placeholder(c.xml, c.token), c.count);
}

INSTANTIATE_TEST_SUITE_P(
    Templates, FillPlaceholderTest,
    ::testing::Values(
        FillCase{"EscapesMarkupAndLineBreaks", "<text:p>{$name}</text:p>", "{$name}", "A&B<C>\r\nD",
                 "<text:p>A&amp;B&lt;C&gt;<text:line-break/>D</text:p>", 1},
        FillCase{"QuotesStay", "<text:p>{$n}</text:p>", "{$n}", "\"x\" 'y'", "<text:p>\"x\" 'y'</text:p>", 1},
        FillCase{"EveryIntactOccurrence", "<text:p>{$n}-{$n}{$n}</text:p>", "{$n}", "张三",
                 "<text:p>张三-张三张三</text:p>", 3},
        // The split copy keeps its span, now empty, so the document stays well-formed.
        FillCase{"SplitInsideSpanKeepsTheSpan",
                 "<text:p>{$na<text:span text:style-name=\"T1\">me</text:span>}</text:p>", "{$name}", "李四",
                 "<text:p>李四<text:span text:style-name=\"T1\"></text:span></text:p>", 1},
        FillCase{"SplitAcrossTwoSpans",
                 "<text:p><text:span a=\"1\">{$na</text:span><text:span b=\"2\">me}</text:span></text:p>", "{$name}",
                 "V", "<text:p><text:span a=\"1\">V</text:span><text:span b=\"2\"></text:span></text:p>", 1},
        FillCase{"IntactAndSplitBothFilled",
                 "<text:p>{$name} and {<text:span>$name</text:span>}</text:p>", "{$name}", "X",
                 "<text:p>X and X<text:span></text:span></text:p>", 2},
        FillCase{"NoOccurrence", "<text:p>{$other}</text:p>", "{$name}", "X", "<text:p>{$other}</text:p>", 0},
        FillCase{"EmptyToken", "<text:p>{$name}</text:p>", "", "X", "<text:p>{$name}</text:p>", 0},
        FillCase{"UnclosedTagFailsTheAttemptOnly", "<text:p>{$na<text:span", "{$name}", "X", "<text:p>{$na<text:span",
                 0},
        // Attribute values are markup, not text: replacing there could break the tag.
        FillCase{"TextInsideTagsIsNotMatched", "<text:a xlink:href=\"{$name}\">{$name}</text:a>", "{$name}", "a\nb",
                 "<text:a xlink:href=\"{$name}\">a<text:line-break/>b</text:a>", 1}),
    [](auto const& info) { return info.param.name; });

TEST(EscapeOdfValueTest, KeepsSpacesTabsAndDropsForbiddenCharacters) {
    struct Case {
        std::string value;
        std::string escaped;
    } cases[] = {
        {"A    B", "A<text:s text:c=\"4\"/>B"},
        {"A B", "A B"},
        {" A ", "<text:s/>A<text:s/>"},
        {"  ", "<text:s text:c=\"2\"/>"},
        {"A\tB", "A<text:tab/>B"},
        {std::string("a\x01" "b\x0b" "c\x0c\x1f" "d\0", 9), "abcd"},
        {"e\xef\xbf\xbe" "f", "ef"},
        {"第1行\n第2行", "第1行<text:line-break/>第2行"},
        {"", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(escape_odf_value(c.value), c.escaped);
    }
}

}  // namespace
}  // namespace tesvane

namespace tesvane {
namespace {

std::vector<std::string> tags_of(std::string const& xml) {
    std::vector<std::string> tags;
    for (size_t pos = xml.find('<'); pos != std::string::npos; pos = xml.find('<', pos + 1)) {
        size_t end = xml.find('>', pos);
        if (end == std::string::npos) break;
        tags.push_back(xml.substr(pos, end - pos + 1));
    }
    return tags;
}

// Documents built from the pieces a word processor splits placeholders into.
TEST(FillPlaceholderPropertyTest, KeepsEveryTagInOrderAndCountsWhatItFills) {
    std::vector<std::string> pieces = {"{$",          "na", "me", "}",  "<text:span text:style-name=\"T1\">",
                                       "</text:span>", "x",  "张", "{$name}", "<text:s/>", "{"};
    std::uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 2000; ++round) {
        std::string xml = "<text:p>";
        int length = static_cast<int>(next() % 12);
        for (int i = 0; i < length; ++i) xml += pieces[(next() >> 8) % pieces.size()];
        xml += "</text:p>";
        SCOPED_TRACE(xml);
        auto filled = fill_placeholder(xml, "{$name}", "值");
        EXPECT_EQ(tags_of(filled.xml), tags_of(xml));
        EXPECT_EQ(filled.count, count_placeholder(xml, "{$name}"));
        EXPECT_EQ(fodt_to_text(filled.xml).find("{$name}"), std::string::npos);
        if (filled.count == 0) {
            EXPECT_EQ(filled.xml, xml);
        }
    }
}

}  // namespace
}  // namespace tesvane
