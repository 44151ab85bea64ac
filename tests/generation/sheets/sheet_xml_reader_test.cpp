// The fast XML scanner used for the big workbook parts must read documents as expat does and
// refuse what expat refuses.

#include <gtest/gtest.h>

#include "generation/sheets/fast_xml.h"
#include "generation/sheets/load_excel.h"
#include "generation/sheets/zip_xml.h"

namespace tesvane {
namespace {

struct Recorder : XmlHandler {
    std::string events;
    void start(std::string_view name, XmlAttributes const& a) override {
        events += "<" + std::string(name);
        char const* value = a.get("v");
        if (value) events += " v=" + std::string(value);
        events += ">";
    }
    void end(std::string_view name) override { events += "</" + std::string(name) + ">"; }
    void text(std::string_view t) override { events += t; }
};

std::string with_expat(std::string_view xml, bool& ok) {
    Recorder r;
    ok = parse_xml_text(xml, "p", r).ok();
    return r.events;
}

// Feeds the document in pieces of `piece` bytes to exercise every cut.
std::string with_scanner(std::string_view xml, size_t piece, bool& ok) {
    Recorder r;
    FastXmlParser parser(r, "p");
    ok = true;
    for (size_t i = 0; i < xml.size() && ok; i += piece) ok = parser.feed(xml.substr(i, piece), false).ok();
    if (ok) ok = parser.feed({}, true).ok();
    return r.events;
}

TEST(SheetXmlReader, AgreesWithExpatOnEventsAndRefusals) {
    std::string const documents[] = {
        R"(<?xml version="1.0" encoding="UTF-8"?><a><b v="1 &amp; 2">x&lt;y&#x4E2D;&#25991;</b><c/><!-- note --><d><![CDATA[<raw>]]></d></a>)",
        "\xEF\xBB\xBF<a>\xE5\xBC\xA0\xE4\xB8\x89</a>",
        "<x:a xmlns:x='u'><x:b v='t&#10;ab\tc'/> text </x:a>",
        "<a><b></a>",           // mismatched
        "<a>&nope;</a>",        // undefined entity
        "<a>",                  // no end
        "<a></a><b/>",          // junk after the root
        "<a v=1/>",             // unquoted value
        "<a>\xFF</a>",          // invalid UTF-8
        "",                     // no element
        "<!DOCTYPE a><a/>",     // refused outright
        "<a>&#0;</a>",          // not a character
        "<a><?pi x?></a>",
        // Line ends: CR LF and a lone CR read as LF in text and CDATA, as one space in attribute
        // values; a CR given as a character reference stays.
        "<a v='x\r\ny\rz\r\n'>1\r\n2\r3\r\n\r\n4\r</a>",
        "<a>\r\n<b v='&#13;\r\n&#10;'>&#13;\r\n\r&amp;\r</b><![CDATA[c\r\nd\re\r]]>\r</a>\r\n",
        "<a>\xE4\xB8\xAD\r\n\xE6\x96\x87</a>",
    };
    for (auto const& xml : documents) {
        SCOPED_TRACE(xml);
        bool expat_ok = false;
        std::string expected = with_expat(xml, expat_ok);
        for (size_t piece : {size_t(1), size_t(3), size_t(7), xml.size() + 1}) {
            SCOPED_TRACE(piece);
            bool ok = false;
            std::string events = with_scanner(xml, piece, ok);
            EXPECT_EQ(ok, expat_ok);
            if (ok && expat_ok) {
                EXPECT_EQ(events, expected);
            }
        }
    }
}

TEST(SheetXmlReader, LineEndsReadAsXmlReadsThem) {
    bool ok = false;
    EXPECT_EQ(with_scanner("<a v='1\r\n2\r3'>x\r\ny\rz&#13;</a>", 4, ok), "<a v=1 2 3>x\ny\nz\r</a>");
    EXPECT_TRUE(ok);
}

TEST(SheetXmlReader, OtherEncodingsAreLeftToExpat) {
    Recorder r;
    FastXmlParser parser(r, "p");
    std::string xml = "<?xml version=\"1.0\" encoding=\"GB18030\"?><a>\xD6\xD0</a>";
    ASSERT_TRUE(parser.feed(xml, true).ok());
    EXPECT_TRUE(parser.wants_other_encoding());
    EXPECT_TRUE(r.events.empty());
}

// expat reads a document in the encoding it declares; the scanner hands such a document over
// even when its declaration is longer than the first pieces fed.
TEST(SheetXmlReader, DeclaredEncodingIsHonoured) {
    std::string xml = "<?xml version=\"1.0\"" + std::string(300, ' ') + "encoding=\"ISO-8859-1\"?><a v='\xE9'>caf\xE9</a>";
    bool expat_ok = false;
    EXPECT_EQ(with_expat(xml, expat_ok), "<a v=\xC3\xA9>caf\xC3\xA9</a>");
    EXPECT_TRUE(expat_ok);
    Recorder r;
    FastXmlParser parser(r, "p");
    for (size_t i = 0; i < xml.size(); i += 7) ASSERT_TRUE(parser.feed(std::string_view(xml).substr(i, 7), false).ok());
    EXPECT_TRUE(parser.wants_other_encoding());
    EXPECT_TRUE(r.events.empty());
    // An encoding expat does not know is read as UTF-8, as it was before declarations were honoured.
    EXPECT_EQ(with_expat("<?xml version=\"1.0\" encoding=\"GB2312\"?><a>\xE4\xB8\xAD</a>", expat_ok), "<a>\xE4\xB8\xAD</a>");
    EXPECT_TRUE(expat_ok);
}

// Memory that runs out in a handler ends the parse with a text; it does not unwind through expat.
TEST(SheetXmlReader, MemoryRunningOutInAHandlerBecomesAText) {
    struct Greedy : XmlHandler {
        void start(std::string_view, XmlAttributes const&) override { throw std::bad_alloc(); }
        void end(std::string_view) override {}
    } greedy;
    Status status = parse_xml_text("<a><b/></a>", "p", greedy);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "内存不足，表格读不进来：请删去多余的行列，或关掉别的程序后再试");
    Status step = unless_out_of_memory([]() -> Status { throw std::bad_alloc(); });
    ASSERT_FALSE(step.ok());
    EXPECT_EQ(step.error().message, status.error().message);
    // A reading thread that cannot be started for want of memory.
    Status thread = unless_out_of_memory(
        []() -> Status { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); });
    ASSERT_FALSE(thread.ok());
    EXPECT_EQ(thread.error().message, status.error().message);
}

TEST(SheetXmlReader, ErrorTextNamesThePartAndLine) {
    Recorder r;
    FastXmlParser parser(r, "xl/worksheets/sheet1.xml");
    Status status = parser.feed("<a>\n<b>\n</c></a>", true);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "xl/worksheets/sheet1.xml 不是有效的 XML（第 3 行：mismatched tag）");
}

}  // namespace
}  // namespace tesvane
