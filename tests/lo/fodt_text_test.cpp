/*
 * Checks the text handling of flat OpenDocument XML: extracting plain text, locating elements, and
 * replacing placeholders such as {$name} without disturbing the markup. Word processors can split
 * one placeholder across several spans, so matching works on the visible text while the tags in
 * between are kept. Comments are left out of both extraction and filling. Tables of cases fix the
 * exact results, and two tests with generated documents check that filling keeps all tags and that
 * filling many tokens in one walk equals filling them one by one.
 */
#include "lo/fodt_text.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

// The name becomes part of the GoogleTest test name, so it has to be unique within the suite and
// made of letters and digits.
struct TextCase {
    std::string name;
    std::string xml;
    std::string text;
};

class FodtToTextTest : public ::testing::TestWithParam<TextCase> {};

// Closing a paragraph or heading adds a line break, while an empty element such as <text:p/> adds
// nothing. A damaged document still gives the text that comes before the damage.
TEST_P(FodtToTextTest, ExtractsPlainText) { EXPECT_EQ(fodt_to_text(GetParam().xml), GetParam().text); }

// The first case turns a run of three stored spaces into a single one. Decoding &amp; last
// matters: "&amp;amp;" has to become "&amp;", and decoding it first would produce a new reference
// that is then decoded again. Numeric references such as &#x41; are left as they are. With a
// nested chart the outer body must end at its own end tag, so the text after the chart is still
// read.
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
        TextCase{"LoneGreaterThanIsText", "<office:body>a > b</office:body>", "a > b"},
        // An embedded chart is a whole document with its own body: the outer body goes on after it.
        TextCase{"NestedChartDocumentDoesNotEndTheBody",
                 "<office:body><office:text><text:p>{$before}</text:p><text:p><draw:frame><draw:object>"
                 "<office:document office:mimetype=\"application/vnd.oasis.opendocument.chart\"><office:meta/>"
                 "<office:body><office:chart><table:table><text:p>甲</text:p></table:table></office:chart></office:body>"
                 "</office:document></draw:object><draw:image/></draw:frame></text:p><text:p>{$after}</text:p>"
                 "</office:text></office:body>",
                 "{$before}\n甲\n\n{$after}\n"},
        TextCase{"CommentInsideATokenIsInvisible",
                 "<office:body><text:p>值：{$ta<office:annotation office:name=\"a1\"><dc:creator>审阅</dc:creator>"
                 "<dc:date>2024-01-01T00:00:00</dc:date><text:p>批注{$inner}</text:p></office:annotation>g"
                 "<office:annotation-end office:name=\"a1\"/>}。</text:p></office:body>",
                 "值：{$tag}。\n"},
        TextCase{"UnclosedCommentDropsTheRest", "<office:body><text:p>a<office:annotation><text:p>b</office:body>", "a"}),
    [](auto const& info) { return info.param.name; });

TEST(ElementContentTest, FindsOrMissesTheElement) {
    EXPECT_EQ(element_content("<a><office:body x='1'>in</office:body></a>", "office:body"), "in");
    // A missing end tag, an unfinished start tag and a missing element all give no result, which
    // differs from the empty string given for an element that is present but empty.
    EXPECT_FALSE(element_content("<office:body>no end", "office:body"));
    EXPECT_FALSE(element_content("<office:body", "office:body"));
    EXPECT_FALSE(element_content("nothing", "office:body"));
    // The name has to match completely: office:body-x begins with the wanted name but is another
    // element.
    EXPECT_EQ(element_content("<office:body-x>no</office:body-x><office:body>yes</office:body>", "office:body"), "yes");
    EXPECT_EQ(element_content("<office:body/><office:body>x</office:body>", "office:body"), "");
    // Elements of the same name are counted while looking for the end. The self-closed one adds no
    // depth and the inner one is closed first, so the content runs up to the last end tag and
    // leaves out the z.
    EXPECT_EQ(element_content("<office:body><office:body/>x<office:body a='1'>in</office:body>y</office:body>z", "office:body"),
              "<office:body/>x<office:body a='1'>in</office:body>y");
    // Two start tags and one end tag: the end tag closes the inner element, so the outer one has
    // no end and nothing is returned.
    EXPECT_FALSE(element_content("<office:body><office:body>in</office:body>", "office:body"));
}

TEST(FodtAttributeTextTest, ValuesHoldingABraceOneALine) {
    // Holds a brace in four attributes, of which two count. The one in the styles lies outside the
    // body and the ones on and inside the annotation belong to a comment. P1 is an ordinary value
    // without a brace and is left out too.
    std::string xml =
        "<office:styles><style:style style:name=\"{$styles}\"/></office:styles>"
        "<office:body><text:p text:style-name=\"P1\"><text:a xlink:href=\"mailto:{$邮箱}?a=1&amp;b=2\" x='{$b}'>"
        "链接</text:a><office:annotation a=\"{$c}\"><text:p d=\"{$d}\">注</text:p></office:annotation></text:p>"
        "</office:body>";
    // References in the values are decoded, so "&amp;" comes back as "&", and each value ends with
    // a line break.
    EXPECT_EQ(fodt_attribute_text(xml), "mailto:{$邮箱}?a=1&b=2\n{$b}\n");
    // A placeholder in ordinary text is not an attribute value, so the result is empty.
    EXPECT_EQ(fodt_attribute_text("<office:body><text:p>{$a}</text:p></office:body>"), "");
}

// count is the number of places filled in this document, split and attribute placeholders
// included.
struct FillCase {
    std::string name;
    std::string xml;
    std::string token;
    std::string value;
    std::string filled;
    std::uint64_t count;
};

class FillPlaceholderTest : public ::testing::TestWithParam<FillCase> {};

// The separate counting function must agree with the filling function on the same input, so
// callers can learn the number without changing the document.
TEST_P(FillPlaceholderTest, FillsAndCounts) {
    auto const& c = GetParam();
    auto result = fill_placeholder(c.xml, c.token, c.value);
    EXPECT_EQ(result.xml, c.filled);
    EXPECT_EQ(result.count, c.count);
    EXPECT_EQ(count_placeholder(c.xml, c.token), c.count);
}

// For a split placeholder the value goes where the token starts, and the token's remaining
// characters are removed from the later text. In {$na<span>me</span>} the value takes the place of
// "{$na", and "me" and the closing brace vanish while the now empty span stays. In text, CR LF
// gives one line break element and quotes stay as they are; in an attribute, quotes and line
// breaks become references. An empty token or an unfinished tag fills nothing and leaves the input
// unchanged.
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
        // In an attribute the value is escaped for attributes, so the tag stays well-formed.
        FillCase{"AttributeValueEscapedForTheAttribute",
                 "<text:a xlink:href=\"mailto:{$邮箱}\" office:name='{$邮箱}'>{$邮箱}</text:a>", "{$邮箱}",
                 "a\"b&c'<d>\ne",
                 "<text:a xlink:href=\"mailto:a&quot;b&amp;c&apos;&lt;d&gt;&#10;e\" office:name='a&quot;b&amp;c&apos;&lt;d&gt;&#10;e'>"
                 "a\"b&amp;c'&lt;d&gt;<text:line-break/>e</text:a>",
                 3},
        FillCase{"TokenInEndTagsAndDeclarationsStays", "<!-- {$n} --><?pi {$n}?><text:p>x</text:p>", "{$n}", "V",
                 "<!-- {$n} --><?pi {$n}?><text:p>x</text:p>", 0},
        // The comment moves after the value whole, and what it says is not filled.
        FillCase{"CommentInsideATokenStaysWhole",
                 "<text:p>{$ta<office:annotation office:name=\"a1\"><text:p>批注{$tag}</text:p></office:annotation>g"
                 "<office:annotation-end office:name=\"a1\"/>}</text:p>",
                 "{$tag}", "V",
                 "<text:p>V<office:annotation office:name=\"a1\"><text:p>批注{$tag}</text:p></office:annotation>"
                 "<office:annotation-end office:name=\"a1\"/></text:p>",
                 1},
        FillCase{"PlaceholderOnlyInACommentIsNotFilled",
                 "<text:p>a<office:annotation x=\"{$tag}\"><text:p>{$tag}</text:p></office:annotation></text:p>", "{$tag}",
                 "V", "<text:p>a<office:annotation x=\"{$tag}\"><text:p>{$tag}</text:p></office:annotation></text:p>", 0},
        FillCase{"UnclosedCommentFailsTheAttempt", "<text:p>{$t<office:annotation>ag}", "{$tag}", "V",
                 "<text:p>{$t<office:annotation>ag}", 0}),
    [](auto const& info) { return info.param.name; });

// XML readers of this format collapse runs of blanks, so four spaces become one text:s element
// with a count of 4. A single space between letters stays plain, but one at either end is written
// as an element because it would otherwise be lost.
TEST(EscapeOdfValueTest, KeepsSpacesTabsAndDropsForbiddenCharacters) {
    // The control characters and U+FFFE in the cases cannot appear in XML 1.0, so they are
    // dropped. The literal is written in pieces because a hex escape would swallow a following b
    // or c, and its length of 9 is given so that the final zero byte is part of the value.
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

TEST(EscapeAttributeValueTest, DropsCarriageReturnsAndForbiddenCharacters) {
    // Line breaks and tabs become numeric references because an XML parser turns raw ones inside
    // an attribute into spaces. The carriage return is dropped, so CR LF gives one reference and
    // not two.
    EXPECT_EQ(escape_attribute_value("a\r\nb\tc\x01" "d>"), "a&#10;b&#9;cd&gt;");
    EXPECT_EQ(escape_attribute_value(""), "");
}

// A field is dissolved only if its visible text holds one of the given tokens. Its own tags go and
// everything inside stays, so a token split by a span keeps that span and can be filled
// afterwards.
TEST(InlineTextInputsTest, FieldsHoldingATokenBecomeTheirContent) {
    std::vector<std::string> tokens = {"{$name}", "{$addr}"};
    // The last two cases mark the limits: an empty field and an element whose name merely begins
    // with text:text-input are left alone, and a field without an end tag leaves the document
    // unchanged.
    struct Case {
        std::string xml;
        std::string inlined;
    } cases[] = {
        {"<text:p>前 <text:text-input text:description=\"\">{$name}</text:text-input> 后</text:p>", "<text:p>前 {$name} 后</text:p>"},
        {"<text:p><text:text-input>地址：{$ad<text:span>dr</text:span>}</text:text-input></text:p>",
         "<text:p>地址：{$ad<text:span>dr</text:span>}</text:p>"},
        {"<text:p><text:text-input>{$name}</text:text-input><text:text-input>{$addr}</text:text-input></text:p>",
         "<text:p>{$name}{$addr}</text:p>"},
        // Fields without a token, and unmapped placeholders, stay fields.
        {"<text:p><text:text-input>请填写</text:text-input><text:text-input>{$other}</text:text-input></text:p>",
         "<text:p><text:text-input>请填写</text:text-input><text:text-input>{$other}</text:text-input></text:p>"},
        {"<text:p><text:text-input/><text:text-input-x>{$name}</text:text-input-x></text:p>",
         "<text:p><text:text-input/><text:text-input-x>{$name}</text:text-input-x></text:p>"},
        {"<text:p><text:text-input>{$name}</text:p>", "<text:p><text:text-input>{$name}</text:p>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(inline_text_inputs(c.xml, tokens), c.inlined);
    }
}

}  // namespace
}  // namespace tesvane

namespace tesvane {
namespace {

// Lists the tags in document order as literal text. Comparing two such lists shows whether a tag
// was lost, added, moved or altered.
std::vector<std::string> tags_of(std::string const& xml) {
    std::vector<std::string> tags;
    // The search for the next tag starts just past the current "<", and an unfinished last tag
    // ends the list.
    for (size_t pos = xml.find('<'); pos != std::string::npos; pos = xml.find('<', pos + 1)) {
        size_t end = xml.find('>', pos);
        if (end == std::string::npos) break;
        tags.push_back(xml.substr(pos, end - pos + 1));
    }
    return tags;
}

// Documents built from the pieces a word processor splits placeholders into.
TEST(FillPlaceholderPropertyTest, KeepsEveryTagInOrderAndCountsWhatItFills) {
    // The pieces are joined at random, so placeholders turn up whole, in adjacent fragments, split
    // by tags and incomplete. Span tags need not pair up, which also tests filling on unbalanced
    // markup.
    std::vector<std::string> pieces = {"{$",          "na", "me", "}",  "<text:span text:style-name=\"T1\">",
                                       "</text:span>", "x",  "张", "{$name}", "<text:s/>", "{"};
    // A fixed seed gives the same documents on each run, so a failure can be repeated; the trace
    // prints the document concerned.
    std::uint32_t seed = 12345;
    // A linear congruential generator that relies on unsigned arithmetic wrapping at 32 bits. It
    // updates the captured seed and returns the new value.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 2000; ++round) {
        std::string xml = "<text:p>";
        // Between 0 and 11 pieces, so the empty paragraph is among the documents tested.
        int length = static_cast<int>(next() % 12);
        // The shift discards the low bits, which repeat quickly in a generator of this kind; the
        // lowest one simply alternates. Without it the choice of pieces would follow a short
        // pattern.
        for (int i = 0; i < length; ++i) xml += pieces[(next() >> 8) % pieces.size()];
        xml += "</text:p>";
        SCOPED_TRACE(xml);
        auto filled = fill_placeholder(xml, "{$name}", "值");
        EXPECT_EQ(tags_of(filled.xml), tags_of(xml));
        EXPECT_EQ(filled.count, count_placeholder(xml, "{$name}"));
        // Looks at the extracted text and not the XML, so a placeholder that is still split across
        // tags would be noticed too.
        EXPECT_EQ(fodt_to_text(filled.xml).find("{$name}"), std::string::npos);
        // If nothing was filled, the document must come back byte for byte, not merely with equal
        // tags.
        if (filled.count == 0) {
            EXPECT_EQ(filled.xml, xml);
        }
    }
}

// A row's placeholders filled in one walk give what filling them one after another gives, a value
// holding a later token included.
TEST(FillPlaceholdersPropertyTest, OneWalkEqualsOneFillPerToken) {
    // Compared with the pieces above, this set adds a link whose attribute holds two tokens, a
    // comment whose token must stay unfilled, and "a}", which can complete a "{$" placed before
    // it.
    std::vector<std::string> pieces = {"{$",     "na",  "me", "}",       "{$a}", "<text:span text:style-name=\"T1\">",
                                       "</text:span>", "x", "张", "{$name}", "{",    "<text:a xlink:href=\"{$a}&amp;{$name}\">",
                                       "</text:a>", "<office:annotation><text:p>{$a}</text:p></office:annotation>", "a}"};
    // The values are chosen to interact. {$a} brings in {$name}, whose value brings in {$unused},
    // and both are filled because their turns come later. The {$a} inside its own value and the
    // {$name} brought in by the last fill stay, since those turns are over. Quotes, angle brackets
    // and line breaks exercise the escaping for both text and attributes.
    std::vector<PlaceholderFill> fills = {
        {"{$a}", "x{$name}'{$a}\"\n{$un<y>"}, {"{$name}", "值 & <x>{$unused}"}, {"{$unused}", "u\n{$name}"}};
    std::uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 2000; ++round) {
        std::string xml = "<text:p>";
        int length = static_cast<int>(next() % 14);
        for (int i = 0; i < length; ++i) xml += pieces[(next() >> 8) % pieces.size()];
        xml += "</text:p>";
        SCOPED_TRACE(xml);
        std::string one_by_one = xml;
        std::uint64_t count = 0;
        for (auto const& fill : fills) {
            // Each fill works on the result of the one before, which is how a token brought in by
            // an earlier value gets replaced.
            one_by_one = fill_placeholder(one_by_one, fill.token, fill.value).xml;
            // Counts are taken from the original document, not from the intermediate one, so
            // tokens that arrive inside values are filled but not counted. {$unused} never occurs
            // in the pieces and adds 0.
            count += count_placeholder(xml, fill.token);
        }
        // The order of the fills matters here as well: it decides which tokens inside a value are
        // still replaced.
        auto together = fill_placeholders(xml, fills);
        EXPECT_EQ(together.xml, one_by_one);
        EXPECT_EQ(together.count, count);
    }
}

}  // namespace
}  // namespace tesvane
