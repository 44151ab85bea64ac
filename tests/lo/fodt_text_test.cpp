/*
 * Pins down how flat ODF XML is read as plain text, searched for placeholders such as {$name},
 * filled with escaped values, and cleared of text-input fields and tracked changes. The tables of
 * cases compare exact strings, so a changed space or attribute order fails them. The property
 * tests build documents from fixed pieces with a seeded generator and check functions against each
 * other: what is counted must equal what is filled and what the plain text shows. Expat decides,
 * independently of the tested functions, whether input and output are well-formed. Tests share no
 * mutable state, only two constant fragments holding change lists and paragraph styles.
 */
#include "lo/fodt_text.h"

#include <expat.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tesvane {
namespace {

struct TextCase {
    // Becomes the suffix of the test's name through the lambda that ends the list of cases.
    // GoogleTest wants such names unique and made of letters, digits and underscores, so spaces or
    // Chinese text belong in the other fields.
    std::string name;
    // Often a bare fragment without a root element or namespace declarations. The reader is
    // expected to work on it by tag names alone, and some cases are cut off on purpose.
    std::string xml;
    // The exact text, newlines included: a closed paragraph or heading ends with one, other
    // elements add none.
    std::string text;
};

// The fixture is empty and only ties the parameter type to a suite name, so cases cannot influence
// each other.
class FodtToTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(FodtToTextTest, ExtractsPlainText) { EXPECT_EQ(fodt_to_text(GetParam().xml), GetParam().text); }

// Several rules show only in the expected strings. A text:s element reads as one space whatever
// its count, so text:c='3' still gives "Hello world". A self-closed paragraph gives nothing, not
// even a newline. A chart paragraph inside a paragraph gives two newlines after 甲, one for each
// end. Numeric references such as &#x41; stay as written, while the five named ones are decoded
// once, so &amp;amp; becomes &amp;. Text before a cut-off tag or an unclosed annotation is kept
// and what follows is dropped.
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
        // The header's chart has a body of its own; the document's body is the root's child.
        TextCase{"AnObjectInTheHeaderHidesNoBody",
                 "<?xml version='1.0'?><office:document><office:meta><meta:generator>x</meta:generator></office:meta>"
                 "<office:master-styles><style:header><text:p>页眉<draw:frame><draw:object><office:document>"
                 "<office:body><office:chart><text:p>标签</text:p></office:chart></office:body></office:document>"
                 "</draw:object></draw:frame></text:p></style:header></office:master-styles><!-- <office:body> -->"
                 "<office:body><text:p>正文</text:p></office:body></office:document>",
                 "页眉标签\n\n正文\n"},
        // A body deep in an object that is a child of the root, after siblings with children.
        TextCase{"AnObjectBesideTheBodyHidesNoBody",
                 "<office:document><office:meta><meta:generator>x</meta:generator></office:meta>"
                 "<draw:object><office:settings><x/></office:settings><office:body><text:p>对象</text:p></office:body>"
                 "</draw:object><office:body><text:p>正文</text:p></office:body></office:document>",
                 "正文\n"},
        TextCase{"ATagWithoutANameIsPassedOver",
                 "<office:document>< x><office:body><text:p>正文</text:p></office:body></office:document>", "正文\n"},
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

// The result is tested both as a condition and against strings, because "not found" and "found but
// empty" are different answers and callers can tell them apart.
TEST(ElementContentTest, FindsOrMissesTheElement) {
    EXPECT_EQ(element_content("<a><office:body x='1'>in</office:body></a>", "office:body"), "in");
    // A missing end tag, a start tag cut off before its ">" and a missing element all give no
    // result, never partial content.
    EXPECT_FALSE(element_content("<office:body>no end", "office:body"));
    EXPECT_FALSE(element_content("<office:body", "office:body"));
    EXPECT_FALSE(element_content("nothing", "office:body"));
    // The name has to end where the tag's name ends: office:body-x shares the prefix but is
    // another element, so the search goes on to the real one.
    EXPECT_EQ(element_content("<office:body-x>no</office:body-x><office:body>yes</office:body>", "office:body"), "yes");
    // The first match decides even when it is self-closed: the answer is the empty string, and the
    // later body with x in it is not consulted.
    EXPECT_EQ(element_content("<office:body/><office:body>x</office:body>", "office:body"), "");
    // End tags are matched by depth. The outer start makes 1, the self-closed tag leaves it at 1,
    // the inner start makes 2, its end 1, and the last end 0, so the content runs up to that end
    // and z stays outside.
    EXPECT_EQ(element_content("<office:body><office:body/>x<office:body a='1'>in</office:body>y</office:body>z", "office:body"),
              "<office:body/>x<office:body a='1'>in</office:body>y");
    // Two starts and one end leave the depth at 1, so the outer element counts as unclosed,
    // although an end tag of the right name is present.
    EXPECT_FALSE(element_content("<office:body><office:body>in</office:body>", "office:body"));
}

// Covers placeholders that the plain text cannot show because they stand in attributes. The
// document carries decoys: a style name outside the body and attributes on and inside an
// annotation must not be listed.
TEST(FodtAttributeTextTest, ValuesHoldingABraceOneALine) {
    std::string xml =
        "<office:styles><style:style style:name=\"{$styles}\"/></office:styles>"
        "<office:body><text:p text:style-name=\"P1\"><text:a xlink:href=\"mailto:{$邮箱}?a=1&amp;b=2\" x='{$b}'>"
        "链接</text:a><office:annotation a=\"{$c}\"><text:p d=\"{$d}\">注</text:p></office:annotation></text:p>"
        "</office:body>";
    // P1 holds no brace and is left out. The link target and x follow in document order, each
    // closed by a newline, with &amp; decoded to a plain ampersand. {$styles}, {$c} and {$d} are
    // the decoys.
    EXPECT_EQ(fodt_attribute_text(xml), "mailto:{$邮箱}?a=1&b=2\n{$b}\n");
    // A placeholder in character data belongs to fodt_to_text and must not be reported here as
    // well.
    EXPECT_EQ(fodt_attribute_text("<office:body><text:p>{$a}</text:p></office:body>"), "");
    // Percent-encoding is undone for xlink:href only, in either letter case: %7B and %7b both
    // become an opening brace and %E5%A7%93 becomes 姓. The same encoding in office:name is literal
    // text, holds no real brace, and so adds no line.
    EXPECT_EQ(fodt_attribute_text("<office:body><text:a xlink:href=\"?a=%7B$id%7D&amp;b=%7b$%E5%A7%93%7d\" "
                                  "office:name=\"%7B$x%7D\"/></office:body>"),
              "?a={$id}&b={$姓}\n");
}

// One fill of one token. The expected output is compared byte for byte, so it also states where
// tags that stood inside a split token end up.
struct FillCase {
    std::string name;
    std::string xml;
    std::string token;
    std::string value;
    std::string filled;
    // Occurrences replaced, with a token split by tags counting as one, as does each occurrence in
    // an attribute.
    std::uint64_t count;
};

class FillPlaceholderTest : public ::testing::TestWithParam<FillCase> {};

// Runs the filling and the counting on the same input, so that a count taken beforehand can be
// relied on to equal the number of replacements.
TEST_P(FillPlaceholderTest, FillsAndCounts) {
    auto const& c = GetParam();
    auto result = fill_placeholder(c.xml, c.token, c.value);
    EXPECT_EQ(result.xml, c.filled);
    EXPECT_EQ(result.count, c.count);
    // Counts in the input, not in the result. If the two functions disagreed about split tokens,
    // attributes or annotations, this line would fail even where the filled text is right.
    EXPECT_EQ(count_placeholder(c.xml, c.token), c.count);
}

// A split token is replaced where it begins, and the tags found inside it follow the value in
// their old order. In SplitAcrossTwoSpans, {$na, an end tag, a start tag and me} become V, the end
// tag and the start tag, leaving the second span empty. A double quote becomes %22 in xlink:href,
// &quot; in office:name and stays itself in text. CR followed by LF gives a single line break. An
// empty token matches nothing and leaves the input as it was.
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
                 "<text:a xlink:href=\"mailto:a%22b&amp;c&apos;%3Cd%3E%0Ae\" office:name='a&quot;b&amp;c&apos;&lt;d&gt;&#10;e'>"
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
                 "<text:p>{$t<office:annotation>ag}", 0},
        // The text reads a paragraph end, a line break, a tab or a space there: no placeholder.
        FillCase{"NoMatchAcrossWhatTheTextReadsAsACharacter",
                 "<text:p>{$na</text:p><text:h>me}{$na</text:h><text:p>me}{$na<text:line-break/>me}{$<text:tab/>name}"
                 "{$name<text:s/>}</text:p>",
                 "{$name}", "V",
                 "<text:p>{$na</text:p><text:h>me}{$na</text:h><text:p>me}{$na<text:line-break/>me}{$<text:tab/>name}"
                 "{$name<text:s/>}</text:p>",
                 0}),
    [](auto const& info) { return info.param.name; });

// ODF readers collapse runs of white space in paragraphs and ignore it at their edges, so spaces
// that would be lost have to be written as elements.
TEST(EscapeOdfValueTest, KeepsSpacesTabsAndDropsForbiddenCharacters) {
    // One space between two characters stays a plain space. At the start or end of the value even
    // one becomes a text:s, since what it will stand next to is unknown here. Four spaces become
    // one text:s with text:c="4". The control-character case passes its length, 9, because a NUL
    // would otherwise end the string early, and its literal is split so that \x01 does not absorb
    // the hex digit b. The bytes ef bf be are U+FFFE, which XML 1.0 forbids.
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

// An XML parser turns a literal line feed or tab in an attribute into a space, so both must be
// written as references to survive.
TEST(EscapeAttributeValueTest, DropsCarriageReturnsAndForbiddenCharacters) {
    // CR is dropped and LF becomes &#10;, so a CR LF pair gives one line feed. The literal is
    // split before d because d is a hex digit and would be read as part of \x01.
    EXPECT_EQ(escape_attribute_value("a\r\nb\tc\x01" "d>"), "a&#10;b&#9;cd&gt;");
    EXPECT_EQ(escape_attribute_value(""), "");
}

// The field's own tags go while its content stays in place, so a placeholder inside a field can
// afterwards be filled like any other paragraph text.
TEST(InlineTextInputsTest, EveryFieldBecomesItsContentAsParagraphText) {
    // White space in a field is converted the way a filled value is: an edge space becomes a
    // text:s, two spaces one text:s with count 2, a tab a text:tab, a newline a text:line-break. A
    // carriage return written as &#x0d; vanishes at the end of the content but becomes a line
    // break between characters. A self-closed field, an element whose name merely begins the same
    // way, and a field without an end tag stay untouched.
    struct Case {
        std::string xml;
        std::string inlined;
    } cases[] = {
        {"<text:p>前 <text:text-input text:description=\"\">{$name}</text:text-input> 后</text:p>", "<text:p>前 {$name} 后</text:p>"},
        {"<text:p><text:text-input>地址：{$ad<text:span>dr</text:span>}</text:text-input></text:p>",
         "<text:p>地址：{$ad<text:span>dr</text:span>}</text:p>"},
        {"<text:p><text:text-input>{$name}</text:text-input><text:text-input>{$addr}</text:text-input></text:p>",
         "<text:p>{$name}{$addr}</text:p>"},
        // Fixed text too: Word export would repeat it.
        {"<text:p><text:text-input>请填写</text:text-input></text:p>", "<text:p>请填写</text:p>"},
        // Character data keeps its layout as paragraph text; a block-level control's CR goes.
        {"<text:p><text:text-input> 某某  公司\t甲\n乙 </text:text-input></text:p>",
         "<text:p><text:s/>某某<text:s text:c=\"2\"/>公司<text:tab/>甲<text:line-break/>乙<text:s/></text:p>"},
        {"<text:p><text:text-input>{$blk}&#x0d;</text:text-input></text:p>", "<text:p>{$blk}</text:p>"},
        {"<text:p><text:text-input>一&#x0d;二&#x9;&amp;</text:text-input></text:p>",
         "<text:p>一<text:line-break/>二<text:tab/>&amp;</text:p>"},
        {"<text:p><text:text-input/><text:text-input-x>{$name}</text:text-input-x></text:p>",
         "<text:p><text:text-input/><text:text-input-x>{$name}</text:text-input-x></text:p>"},
        {"<text:p><text:text-input>{$name}</text:p>", "<text:p><text:text-input>{$name}</text:p>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(inline_text_inputs(c.xml), c.inlined);
    }
}

// The list that the change marks point into by id: d and e are deletions, i an insertion, f a
// format change. A case picks the expected effect through the id it uses. Region d also stores
// deleted text with a placeholder, {$old}, which must disappear together with the list and never
// reach the filling.
std::string const k_changes =
    R"(<text:tracked-changes text:track-changes="true"><text:changed-region text:id="d"><text:deletion>)"
    R"(<office:change-info/><text:p>旧{$old}</text:p></text:deletion></text:changed-region>)"
    R"(<text:changed-region text:id="e"><text:deletion><office:change-info/></text:deletion></text:changed-region>)"
    R"(<text:changed-region text:id="i"><text:insertion><office:change-info/></text:insertion></text:changed-region>)"
    R"(<text:changed-region text:id="f"><text:format-change/></text:changed-region></text:tracked-changes>)";

// Paragraph styles as LibreOffice writes a docx's section break (a new page style) and a page break.
std::string const k_page_styles =
    R"(<office:styles><style:style style:name="章" style:family="paragraph">)"
    R"(<style:paragraph-properties fo:break-before="page"/></style:style></office:styles><office:automatic-styles>)"
    R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Standard"/>)"
    R"(<style:style style:name="P2" style:family="paragraph" style:master-page-name="Converted1">)"
    R"(<style:paragraph-properties style:page-number="auto"/></style:style>)"
    R"(<style:style style:name="P3" style:family="paragraph" style:parent-style-name="章"/>)"
    R"(<style:style style:name="P4" style:family="paragraph" style:master-page-name=""/></office:automatic-styles>)";

// Lets expat judge a fragment, so that the result does not depend on the tag handling under test.
bool is_well_formed(std::string const& fragment) {
    // XML allows one root element only, while the fragments often hold several siblings, such as a
    // change list followed by paragraphs. The wrapper makes them one document.
    std::string document = "<root>" + fragment + "</root>";
    // The parser is created without namespace processing, so prefixes like text: and table: need
    // no declarations.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    // The final argument marks this buffer as the end of the input. Without it, expat would wait
    // for more data and an element left open would not be reported as an error.
    bool parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

// Marks come in pairs around a range, or as a single text:change for a deletion whose text is kept
// in the list. Accepting removes the list, the marks and what the deletions cover. When a range
// runs from one paragraph into the next and both sides are nested alike, the paragraphs are
// joined: 甲 and 乙 in spans become one span in one paragraph with the first one's attributes. With
// a span on one side only, both paragraphs stay and lose just the covered text.
TEST(AcceptTrackedChangesTest, DeletionsGoInsertionsStayAndNoMarkRemains) {
    // Which paragraph tag survives a join depends on the page. P2 names a master page and P3
    // inherits a break-before from 章, so the later tag wins with all its attributes, xml:id
    // included. P4 names an empty master page, which changes nothing, so the first tag stays.
    // Cells and rows are never joined: a range from one cell into the next empties the covered
    // text on both sides and keeps the table's shape. Overlapping deletions act as their union, so
    // a, b, c, d, f with two crossing ranges leaves af.
    struct Case {
        std::string name;
        std::string xml;
        std::string accepted;
    } cases[] = {
        {"InlineDeletionAndInsertion",
         k_changes + R"(<text:p>a<text:change-start text:change-id="d"/>X<text:change-end text:change-id="d"/>)"
                     R"(<text:change-start text:change-id="i"/>Y<text:change-end text:change-id="i"/>b</text:p>)",
         "<text:p>aYb</text:p>"},
        {"PointDeletionKeepsItsTextInTheList", k_changes + R"(<text:p>a<text:change text:change-id="d"/>b</text:p>)",
         "<text:p>ab</text:p>"},
        {"FormatChangeMarksGo",
         R"(<text:p><text:change-start text:change-id="f"/>a<text:change-end text:change-id="f"/></text:p>)", "<text:p>a</text:p>"},
        {"ADeletedParagraphEndJoinsTheParagraphs",
         k_changes + R"(<text:p a="1"><text:span>甲<text:change-start text:change-id="d"/>x</text:span></text:p>)"
                     R"(<text:p a="2"><text:span>y<text:change-end text:change-id="d"/>乙</text:span></text:p>)",
         R"(<text:p a="1"><text:span>甲乙</text:span></text:p>)"},
        // Uneven depths: the elements the range ends and begins stay, so nothing is left open.
        {"UnevenDeletionKeepsTheDocumentWellFormed",
         k_changes + R"(<text:p><text:span>甲<text:change-start text:change-id="d"/>x</text:span></text:p>)"
                     R"(<text:p>y<text:change-end text:change-id="d"/>乙</text:p>)",
         R"(<text:p><text:span>甲</text:span></text:p><text:p>乙</text:p>)"},
        {"AWholeDeletedTable",
         k_changes + R"(<text:p>前<text:change-start text:change-id="d"/></text:p><table:table><table:table-row>)"
                     R"(<table:table-cell><text:p>{$x}</text:p></table:table-cell></table:table-row></table:table>)"
                     R"(<text:p><text:change-end text:change-id="d"/>后</text:p>)",
         "<text:p>前后</text:p>"},
        {"ADeletionWithoutItsEndLosesOnlyTheMark",
         k_changes + R"(<text:p>a<text:change-start text:change-id="d"/>b</text:p>)", "<text:p>ab</text:p>"},
        {"ChangeListsInHeadersGoToo",
         "<style:header>" + k_changes + R"(<text:p>{$h<text:change-start text:change-id="d"/>Q<text:change-end text:change-id="d"/>}</text:p></style:header>)",
         "<style:header><text:p>{$h}</text:p></style:header>"},
        {"NoChanges", "<text:p>a<text:changed>b</text:changed></text:p>", "<text:p>a<text:changed>b</text:changed></text:p>"},
        // A join merges paragraphs, never the cells or rows of a table.
        {"ADeletionFromOneCellIntoTheNextKeepsBothCells",
         k_changes + R"(<table:table><table:table-row><table:table-cell><text:p>甲<text:change-start text:change-id="d"/>)"
                     R"(删</text:p></table:table-cell><table:table-cell><text:p>除<text:change-end text:change-id="d"/>乙)"
                     R"(</text:p></table:table-cell></table:table-row></table:table>)",
         "<table:table><table:table-row><table:table-cell><text:p>甲</text:p></table:table-cell>"
         "<table:table-cell><text:p>乙</text:p></table:table-cell></table:table-row></table:table>"},
        {"ADeletionFromOneRowIntoTheNextKeepsBothRows",
         k_changes + R"(<table:table><table:table-row><table:table-cell><text:p>甲<text:change-start text:change-id="d"/>)"
                     R"(删</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>除)"
                     R"(<text:change-end text:change-id="d"/>乙</text:p></table:table-cell></table:table-row></table:table>)",
         "<table:table><table:table-row><table:table-cell><text:p>甲</text:p></table:table-cell></table:table-row>"
         "<table:table-row><table:table-cell><text:p>乙</text:p></table:table-cell></table:table-row></table:table>"},
        {"AJoinInsideOneCell",
         k_changes + R"(<table:table-cell><text:p>甲<text:change-start text:change-id="d"/>x</text:p><text:p>y)"
                     R"(<text:change-end text:change-id="d"/>乙</text:p></table:table-cell>)",
         "<table:table-cell><text:p>甲乙</text:p></table:table-cell>"},
        {"OverlappingDeletionsRemoveAllTheirText",
         k_changes + R"(<text:p>a<text:change-start text:change-id="d"/>b<text:change-start text:change-id="e"/>c)"
                     R"(<text:change-end text:change-id="d"/>d<text:change-end text:change-id="e"/>f</text:p>)",
         "<text:p>af</text:p>"},
        {"OverlappingDeletionsOverThreeParagraphsJoinThem",
         k_changes + R"(<text:p>a<text:change-start text:change-id="d"/>b</text:p><text:p>c<text:change-start )"
                     R"(text:change-id="e"/>d<text:change-end text:change-id="d"/>e</text:p><text:p>f)"
                     R"(<text:change-end text:change-id="e"/>g</text:p>)",
         "<text:p>ag</text:p>"},
        {"ADeletionInsideAnotherGoesWithIt",
         k_changes + R"(<text:p>a<text:change-start text:change-id="d"/>b<text:change-start text:change-id="e"/>c)"
                     R"(<text:change-end text:change-id="e"/>d<text:change-end text:change-id="d"/>f</text:p>)",
         "<text:p>af</text:p>"},
        // A deleted section break: the joined paragraph begins the later page style, as Word shows it.
        {"AJoinKeepsTheLaterParagraphsNewPageStyle",
         k_page_styles + k_changes + R"(<text:p text:style-name="P1">甲<text:change-start text:change-id="d"/>删</text:p>)"
                                     R"(<text:p text:style-name="P2" xml:id="p2">除<text:change-end text:change-id="d"/>乙</text:p>)",
         k_page_styles + R"(<text:p text:style-name="P2" xml:id="p2">甲乙</text:p>)"},
        {"AJoinKeepsTheLaterParagraphsInheritedPageBreak",
         k_page_styles + k_changes + R"(<text:h text:style-name="P1"><text:span>甲<text:change-start text:change-id="d"/>)"
                                     R"(</text:span></text:h><text:h text:style-name="P3" text:outline-level="2"><text:span>)"
                                     R"(<text:change-end text:change-id="d"/>乙</text:span></text:h>)",
         k_page_styles + R"(<text:h text:style-name="P3" text:outline-level="2"><text:span>甲乙</text:span></text:h>)"},
        {"AJoinWithoutAPageChangeKeepsTheFirstStyle",
         k_page_styles + k_changes + R"(<text:p text:style-name="P2">甲<text:change-start text:change-id="d"/></text:p>)"
                                     R"(<text:p text:style-name="P4"><text:change-end text:change-id="d"/>乙</text:p>)",
         k_page_styles + R"(<text:p text:style-name="P2">甲乙</text:p>)"},
        // A deleted continuous section break: what follows is in the later section, as Word shows it.
        {"AJoinOfTwoSectionsKeepsTheLaterSection",
         k_changes + R"(<text:section text:name="一"><text:p>前</text:p><text:p text:style-name="P1">甲)"
                     R"(<text:change-start text:change-id="d"/></text:p></text:section><text:section text:style-name="S2" )"
                     R"(text:name="二"><text:p text:style-name="P5"><text:change-end text:change-id="d"/>乙</text:p>)"
                     R"(<text:p>丙</text:p></text:section>)",
         R"(<text:section text:style-name="S2" text:name="二"><text:p>前</text:p><text:p text:style-name="P5">甲乙</text:p>)"
         R"(<text:p>丙</text:p></text:section>)"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the table itself: a mistake in a handwritten input would otherwise look like a
        // failure of the tested function. ASSERT leaves the whole test, so later cases do not run
        // after it.
        ASSERT_TRUE(is_well_formed(c.xml));
        std::string accepted = accept_tracked_changes(c.xml);
        EXPECT_EQ(accepted, c.accepted);
        // Checked apart from the exact comparison, so that when the output differs the report also
        // tells whether the document is merely different or no longer parses.
        EXPECT_TRUE(is_well_formed(accepted)) << accepted;
    }
}

// Counts without overlap, moving on by the token's length after each hit. The token must not be
// empty: it would match at the same place again and the loop would not end.
size_t occurrences(std::string_view text, std::string_view token) {
    size_t count = 0;
    for (size_t pos = text.find(token); pos != std::string_view::npos; pos = text.find(token, pos + token.size())) ++count;
    return count;
}

// As LibreOffice writes a Word list item whose paragraph mark is deleted, followed by a plain paragraph.
TEST(AcceptTrackedChangesTest, TheScanAndTheFillingAgreeOnAParagraphEndThatStays) {
    // The deletion covers only the end of the list item and the beginning of the next paragraph,
    // and it cuts {$name} in two. The paragraphs sit at different depths, so the deleted paragraph
    // end cannot simply be joined away.
    std::string xml = k_changes +
                      R"(<text:list text:style-name="WWNum1"><text:list-item><text:p text:style-name="P1">{$na)"
                      R"(<text:change-start text:change-id="d"/></text:p></text:list-item></text:list>)"
                      R"(<text:p text:style-name="Standard"><text:change-end text:change-id="d"/>me}后</text:p>)";
    std::string accepted = accept_tracked_changes(xml);
    EXPECT_TRUE(is_well_formed(accepted)) << accepted;
    // Compares the two views instead of expecting a fixed number. If the paragraph end stays, the
    // text reads {$na, a newline and me}, which is no placeholder, and the filling must not match
    // across it either.
    EXPECT_EQ(count_placeholder(accepted, "{$name}"), occurrences(fodt_to_text(accepted), "{$name}")) << accepted;
}

// Documents of paragraphs, lists, tables and sections with two deletions placed anywhere in their
// text: what the deletions cover goes, the rest stays, the result is well-formed, and the scan
// and the filling see the same placeholders.
TEST(AcceptTrackedChangesPropertyTest, DeletionsAnywhereKeepTheRestWellFormed) {
    // A fixed start value makes the rounds repeatable, and the document of a failing round is
    // printed by the trace below.
    std::uint32_t seed = 2027;
    // A linear congruential generator with wrapping 32-bit arithmetic. Its lowest bits repeat
    // after very few steps, so they are shifted out before the remainder is taken. The bound n
    // must not be zero.
    auto next = [&](std::uint32_t n) { return ((seed = seed * 1103515245u + 12345u) >> 8) % n; };
    // The first three join to {$name}, so deletions and spans can split a placeholder or bring its
    // parts together. 字 stands for ordinary text whose survival can be counted.
    std::vector<std::string> const pieces = {"{$", "na", "me}", "{$name}", "字"};
    for (int round = 0; round < 3000; ++round) {
        // A paragraph's content: pieces with a slot for the markers before each.
        constexpr std::string_view slot = "\x01";
        // Styles run from P0 to P4, so joins meet paragraphs that bring a new page (P2, P3), ones
        // that do not, and a name that is not declared.
        auto paragraph = [&](std::string_view name) {
            std::string p = fmt::format("<{} text:style-name=\"P{}\">", name, next(5));
            // Zero to three pieces. With two pieces, the second in a span, there are four slots:
            // one before each piece, one before the span's end tag and one before the paragraph's
            // end.
            for (std::uint32_t i = 0, n = next(4); i < n; ++i) {
                p += slot;
                bool span = next(3) == 0;
                if (span) p += "<text:span>";
                p += pieces[next(static_cast<std::uint32_t>(pieces.size()))];
                // The slot inside the span, paired with the one before its start tag, lets a range
                // begin and end at different depths.
                if (span) p += std::string(slot) + "</text:span>";
            }
            // This last slot is there even when the paragraph has no pieces, so a document always
            // has at least one place for a marker.
            return p + std::string(slot) + fmt::format("</{}>", name);
        };
        // The document without markers, one to four blocks long. Placing the markers in a second
        // pass allows a range to cross paragraphs, list items, cells and sections.
        std::string shape;
        for (std::uint32_t block = 0, n = 1 + next(4); block < n; ++block) {
            switch (next(5)) {
            case 0: shape += paragraph("text:p"); break;
            case 1: shape += paragraph("text:h"); break;
            case 2: shape += "<text:list><text:list-item>" + paragraph("text:p") + "</text:list-item><text:list-item>" +
                             paragraph("text:p") + "</text:list-item></text:list>"; break;
            case 3: shape += "<table:table><table:table-row><table:table-cell>" + paragraph("text:p") +
                             "</table:table-cell><table:table-cell>" + paragraph("text:p") + paragraph("text:p") +
                             "</table:table-cell></table:table-row><table:table-row><table:table-cell>" +
                             paragraph("text:p") + "</table:table-cell></table:table-row></table:table>"; break;
            // The block's index keeps section names distinct within a document.
            default: shape += fmt::format("<text:section text:name=\"S{}\">", block) + paragraph("text:p") + "</text:section>";
            }
        }
        size_t slots = occurrences(shape, slot);
        // Two slot numbers, put in order. They may be equal, which means no deletion for that id.
        // The number of slots is never zero, as next requires.
        auto range = [&] {
            auto a = next(static_cast<std::uint32_t>(slots)), b = next(static_cast<std::uint32_t>(slots));
            return std::pair{std::min(a, b), std::max(a, b)};
        };
        auto [d_start, d_end] = range();
        auto [e_start, e_end] = range();
        // The markers go in; "字" inside a deletion becomes "删".
        std::string xml = k_page_styles + k_changes;
        // Occurrences of 字 outside both deletions, the number the accepted text has to show.
        size_t kept = 0;
        // Number of the slot reached so far, compared with the ends of both ranges.
        size_t at = 0;
        bool in_d = false, in_e = false;
        for (size_t pos = 0; pos < shape.size();) {
            // The slot byte is a control character that XML forbids, so it cannot clash with
            // content. It is consumed here and never copied, or the parser would reject the
            // document.
            if (shape.compare(pos, slot.size(), slot) == 0) {
                // One helper writes both kinds of mark: a closed range gets a start, an open one
                // its end, and the flag flips.
                auto mark = [&](bool& open, char id) {
                    xml += fmt::format("<text:change-{} text:change-id=\"{}\"/>", open ? "end" : "start", id);
                    open = !open;
                };
                // Ends are written before starts. With d from slot 0 to 2 and e from 2 to 5, slot
                // 2 closes d and then opens e, so ranges that merely touch do not overlap.
                if (at == d_end && in_d) mark(in_d, 'd');
                if (at == e_end && in_e) mark(in_e, 'e');
                // The strict comparison skips empty ranges; their end is skipped too, because the
                // flag was never set.
                if (at == d_start && d_start < d_end) mark(in_d, 'd');
                if (at == e_start && e_start < e_end) mark(in_e, 'e');
                ++at;
                pos += slot.size();
            } else if (shape.compare(pos, 3, "字") == 0) {
                // Covered characters are swapped for 删, so a leak of deleted text and a loss of
                // kept text are told apart by the two checks further down.
                xml += in_d || in_e ? "删" : "字";
                kept += in_d || in_e ? 0 : 1;
                // 字 takes three bytes in UTF-8, and its replacement was written whole.
                pos += 3;
            } else {
                // Tags and the other pieces pass through byte by byte, which is harmless because
                // the bytes keep their order.
                xml += shape[pos++];
            }
        }
        SCOPED_TRACE(xml);
        // A generator mistake stops the test here instead of being blamed on the accepted
        // document.
        ASSERT_TRUE(is_well_formed(xml));
        std::string accepted = accept_tracked_changes(xml);
        std::string text = fodt_to_text(accepted);
        EXPECT_TRUE(is_well_formed(accepted)) << accepted;
        EXPECT_EQ(text.find("删"), std::string::npos) << accepted;
        EXPECT_EQ(occurrences(text, "字"), kept) << accepted;
        // The prefix catches the point mark, the start and end marks and any region left over from
        // the list.
        EXPECT_EQ(accepted.find("text:change"), std::string::npos) << accepted;
        // Joins can create a new {$name} out of two paragraphs and kept paragraph ends can prevent
        // one. Either is allowed as long as counting and reading agree.
        EXPECT_EQ(count_placeholder(accepted, "{$name}"), occurrences(text, "{$name}")) << accepted;
    }
}

TEST(EscapeLinkValueTest, PercentEncodesWhatAUriCannotHold) {
    // Characters that structure a URI stay as they are; only the ampersand changes, since it
    // begins a reference in XML.
    EXPECT_EQ(escape_link_value("https://x.cn/a?b=1&c=2#f"), "https://x.cn/a?b=1&amp;c=2#f");
    // Other characters are encoded byte by byte from UTF-8, so 张 becomes %E5%BC%A0. The apostrophe
    // is legal in a URI and is therefore escaped for the XML attribute instead.
    EXPECT_EQ(escape_link_value("张 三\"<>{}|\\^`'"), "%E5%BC%A0%20%E4%B8%89%22%3C%3E%7B%7D%7C%5C%5E%60&apos;");
    // A percent sign is encoded only if no two hex digits follow: the one before the space becomes
    // %25, while %41 is taken as already encoded and stays. CR is dropped, LF and tab are encoded.
    EXPECT_EQ(escape_link_value("100% %41\r\n\t"), "100%25%20%41%0A%09");
    // Plain character data, by contrast, keeps newlines, tabs and double spaces, and loses only CR
    // and characters that XML forbids.
    EXPECT_EQ(escape_data_value("a&<>\r\n\tb  c\x01"), "a&amp;&lt;&gt;\n\tb  c");
}

TEST(FillPlaceholdersTest, FieldsPropertiesLinksAndSpaces) {
    // The same value is written differently by place. In metadata and text:user-defined fields it
    // stays character data with its real newline and tab; in a paragraph or span these become
    // elements. An empty value can bring two spaces together: "头 {$a} 尾" would read as one space,
    // so the second becomes a text:s. Without a space before the token, as in "a{$a} b", nothing
    // changes.
    struct Case {
        std::string name;
        std::string xml;
        // Order matters: a value may contain a token that a later entry fills. Tokens match text
        // and attribute values, but not tag or attribute names, nor the inside of a reference:
        // "lt" and "amp;" leave &lt; and &amp; alone.
        std::vector<PlaceholderFill> fills;
        std::string filled;
    } cases[] = {
        {"CharacterDataInFieldsAndProperties",
         "<meta:user-defined meta:name=\"e\">{$e}</meta:user-defined><dc:title>{$e}</dc:title>"
         "<text:p><text:user-defined text:name=\"e\">{$e}</text:user-defined><text:span>{$e}</text:span></text:p>",
         {{"{$e}", " 一\n二\t三  <四>"}},
         "<meta:user-defined meta:name=\"e\"> 一\n二\t三  &lt;四&gt;</meta:user-defined><dc:title> 一\n二\t三  &lt;四&gt;</dc:title>"
         "<text:p><text:user-defined text:name=\"e\"> 一\n二\t三  &lt;四&gt;</text:user-defined><text:span><text:s/>一<text:line-break/>"
         "二<text:tab/>三<text:s text:c=\"2\"/>&lt;四&gt;</text:span></text:p>"},
        {"PercentEncodedLinkTargets",
         R"(<text:a xlink:href="?a=%7B$id%7D&amp;b=%7b%24id%7D&amp;c={$id}&amp;d=%7B$other%7D" office:name="%7B$id%7D">{$id}</text:a>)",
         {{"{$id}", "1 2"}},
         R"(<text:a xlink:href="?a=1%202&amp;b=1%202&amp;c=1%202&amp;d=%7B$other%7D" office:name="%7B$id%7D">1 2</text:a>)"},
        // A tag runs from its "<" to the next ">", whatever "<" stands between.
        {"ALessThanInsideATagDoesNotBeginAnother", R"(<text:a xlink:href="a<b%7B$b%7D">x</text:a>)", {{"{$b}", "B"}},
         R"(<text:a xlink:href="a<bB">x</text:a>)"},
        {"ACommentsStartInsideATagIsPartOfTheTag",
         R"(<text:a y="<office:annotation " xlink:href="%7B$a%7D">{$a}</text:a>)", {{"{$a}", "V"}},
         R"(<text:a y="<office:annotation " xlink:href="V">V</text:a>)"},
        {"NamesAndReferencesAreNoText",
         R"(<text:p text:p="text:p">text:p &lt;&amp;</text:p>)", {{"text:p", "Z"}, {"lt", "L"}, {"&", "A"}, {"amp;", "M"}},
         R"(<text:p text:p="Z">Z &lt;&amp;</text:p>)"},
        {"EmptyValuesKeepTheSpaces",
         "<text:p>头 {$a} 尾</text:p><text:p>{$a} 起</text:p><text:p>a <text:span>{$a}</text:span> b</text:p>"
         "<text:p>a{$a} b</text:p><text:p>a <text:s/>{$a} b</text:p><text:p>末 {$a}</text:p>",
         {{"{$a}", ""}},
         "<text:p>头 <text:s/>尾</text:p><text:p><text:s/>起</text:p><text:p>a <text:span></text:span><text:s/>b</text:p>"
         "<text:p>a b</text:p><text:p>a <text:s/> b</text:p><text:p>末 </text:p>"},
        // The line break's tag ends at its own ">", not at the text's.
        {"ALoneGreaterThanAfterALineBreakIsText", "<text:p>一<text:line-break/>a > {$e}</text:p>", {{"{$e}", "x\ny"}},
         "<text:p>一<text:line-break/>a > x<text:line-break/>y</text:p>"},
        // A value made of a later token and a space: the space stays a space where it lands.
        {"ALaterEmptyTokenLeavesASpaceAtTheValuesEdge", "<text:p>头 {$a}尾</text:p><text:p>头{$a}尾</text:p>",
         {{"{$a}", "{$b} x"}, {"{$b}", ""}}, "<text:p>头 <text:s/>x尾</text:p><text:p>头 x尾</text:p>"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fill_placeholders(c.xml, c.fills).xml, c.filled);
    }
}

}  // namespace
}  // namespace tesvane

namespace tesvane {
namespace {

// Lists each stretch from a "<" to the next ">", in order, so two documents can be compared by
// markup alone. A last tag without its ">" ends the list and is left out.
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
    // Random pieces may leave spans unbalanced, which is intended: the filling has to keep tags as
    // they are even when they do not nest.
    std::vector<std::string> pieces = {"{$",          "na", "me", "}",  "<text:span text:style-name=\"T1\">",
                                       "</text:span>", "x",  "张", "{$name}", "<text:s/>", "{"};
    std::uint32_t seed = 12345;
    // Returns the whole state; the choice of pieces shifts out the weak low bits itself.
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 2000; ++round) {
        std::string xml = "<text:p>";
        int length = static_cast<int>(next() % 12);
        for (int i = 0; i < length; ++i) xml += pieces[(next() >> 8) % pieces.size()];
        xml += "</text:p>";
        SCOPED_TRACE(xml);
        auto filled = fill_placeholder(xml, "{$name}", "值");
        // The value holds no markup, so every tag must still be there, in the same order, even
        // where a split token's text was pulled out from around it.
        EXPECT_EQ(tags_of(filled.xml), tags_of(xml));
        EXPECT_EQ(filled.count, count_placeholder(xml, "{$name}"));
        // The value cannot complete another token, so the text must show none after the filling,
        // split ones included.
        EXPECT_EQ(fodt_to_text(filled.xml).find("{$name}"), std::string::npos);
        // With nothing to fill, the document has to come back unchanged to the byte, with no
        // tidying of spans or spaces.
        if (filled.count == 0) {
            EXPECT_EQ(filled.xml, xml);
        }
    }
}

// A row's placeholders filled in one walk give what filling them one after another gives, a value
// holding a later token included.
TEST(FillPlaceholdersPropertyTest, OneWalkEqualsOneFillPerToken) {
    // Beyond split tokens, the pieces place them in links, plain and percent-encoded, in
    // annotations, in user-defined fields and next to spaces, where escaping or skipping differs,
    // and add paragraph borders that no match may cross.
    std::vector<std::string> pieces = {"{$",     "na",  "me", "}",       "{$a}", "<text:span text:style-name=\"T1\">",
                                       "</text:span>", "x", "张", "{$name}", "{",    "<text:a xlink:href=\"{$a}&amp;{$name}\">",
                                       "</text:a>", "<office:annotation><text:p>{$a}</text:p></office:annotation>", "a}",
                                       " ", "{$e}", "&amp;", "</text:p><text:p>", "<text:user-defined text:name=\"u\">",
                                       "</text:user-defined>", "<text:a xlink:href=\"?%7B$a%7D&amp;%7b%24e%7d\">"};
    // The values feed each other. {$a} brings in {$name}, that brings {$unused}, and that brings
    // {$e}, which turns into nothing. The {$name} inside the third value comes too late and stays,
    // as its turn has passed. {$un is only the beginning of a token, and the quotes and angle
    // brackets test the escaping for each place.
    std::vector<PlaceholderFill> fills = {{"{$a}", "x{$name}'{$a}\"\n{$un<y>"},
                                          {"{$name}", "值 & <x>{$unused}"},
                                          {"{$unused}", "u\n{$name} {$e}"},
                                          {"{$e}", ""}};
    std::uint32_t seed = 777;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int round = 0; round < 4000; ++round) {
        std::string xml = "<text:p>";
        int length = static_cast<int>(next() % 14);
        for (int i = 0; i < length; ++i) xml += pieces[(next() >> 8) % pieces.size()];
        xml += "</text:p>";
        SCOPED_TRACE(xml);
        std::string one_by_one = xml;
        std::uint64_t count = 0;
        // The reference result: one complete pass per token, in the order of the list, each
        // working on the output of the one before.
        for (auto const& fill : fills) {
            one_by_one = fill_placeholder(one_by_one, fill.token, fill.value).xml;
            // Counts in the original document, so tokens that arrive with a value are filled but
            // not counted. A paragraph holding just {$a} counts 1, although filling it also
            // replaces {$name}, {$unused} and {$e}.
            count += count_placeholder(xml, fill.token);
        }
        auto together = fill_placeholders(xml, fills);
        EXPECT_EQ(together.xml, one_by_one);
        EXPECT_EQ(together.count, count);
    }
}

}  // namespace
}  // namespace tesvane
