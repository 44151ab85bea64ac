/*
 * Checks Unicode trimming, the repair of ill-formed UTF-8 and the choice of output format. Format
 * selection ignores case and surrounding Unicode blanks, and anything it does not recognise
 * becomes pdf.
 */
#include "lib/unicode_text.h"

#include <gtest/gtest.h>

#include "generation/output_format.h"

namespace tesvane {
namespace {

TEST(TrimUnicode, RemovesWhiteSpacePropertyAtBothEnds) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Bytes that are not valid UTF-8 count as content: trimming stops at them and leaves them
    // unrepaired.
    Case cases[] = {
        {"  a b  ", "a b"},
        {"\u3000名字\u00a0", "名字"},
        {"\t\r\n x \u2028", "x"},
        {"\u200b x", "\u200b x"},  // zero-width space has no White_Space property
        {"   ", ""},
        {"", ""},
        {"\xff x \xfe", "\xff x \xfe"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(trim_unicode(c.in), c.out);
    }
}

TEST(RepairUtf8, ReplacesIllFormedSequences) {
    EXPECT_EQ(repair_utf8("ok 名"), "ok 名");
    EXPECT_EQ(repair_utf8("a\xffz"), "a\uFFFDz");
    // A three-byte character cut after two bytes gives two replacement characters, one for each
    // byte.
    EXPECT_EQ(repair_utf8("\xe5\x90"), "\uFFFD\uFFFD");
    EXPECT_EQ(repair_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // a surrogate
}

TEST(NormalizeOutputFormat, OnlyDocxOrWordSelectWord) {
    struct Case {
        char const* in;
        char const* ext;
    };
    // Full-width letters are not folded to ASCII, so they select pdf.
    Case cases[] = {{" DOCX ", "docx"}, {"Word", "docx"}, {"\u3000word\u3000", "docx"}, {"doc", "pdf"},
                    {"docx1", "pdf"},   {"pdf ", "pdf"},  {"", "pdf"},                 {"ｄｏｃｘ", "pdf"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        auto format = normalize_output_format(c.in);
        EXPECT_EQ(format.ext, c.ext);
        EXPECT_EQ(format.convert_to, std::string(c.ext) == "docx" ? "docx:MS Word 2007 XML" : "pdf");
    }
}

}  // namespace
}  // namespace tesvane
