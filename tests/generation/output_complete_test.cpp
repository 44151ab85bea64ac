/*
 * Checks output_is_complete against real files in a temporary folder, one test for each way it
 * judges a path. The PDF and Word tests each write a table of contents in turn to one path and
 * compare the verdict, with the cut Word files derived from where a whole fixture's end record and
 * central directory lie. The last test covers links, folders, absent paths and a format without a
 * rule of its own.
 */
#include "generation/output_complete.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::read_text_file;
using testing::TempDir;
using testing::write_text_file;

// Carries no %%EOF, so each case supplies its own ending and that ending alone decides the
// verdict.
constexpr char const* k_pdf_body = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n";

// Offset of the end-of-central-directory record, and the central directory's offset it gives.
struct ZipTail {
    size_t eocd = 0;
    size_t central_directory = 0;
};

// Searches backwards, since the end record is the last one in a zip. Its bytes 16 to 19 hold the
// central directory's offset, counted from the start of the file.
ZipTail zip_tail_of(std::string const& bytes) {
    size_t eocd = bytes.rfind(std::string("PK\x05\x06", 4));
    EXPECT_NE(eocd, std::string::npos);
    std::uint32_t offset = 0;
    std::memcpy(&offset, bytes.data() + eocd + 16, 4);  // little-endian, as this machine
    return {eocd, offset};
}

TEST(OutputCompleteTest, PdfNeedsItsEndMarkerAfterTrailingWhiteSpace) {
    TempDir dir;
    struct Case {
        char const* name;
        std::string content;
        bool complete;
    } cases[] = {
        {"marker at the very end", std::string(k_pdf_body) + "%%EOF", true},
        {"marker then a newline", std::string(k_pdf_body) + "%%EOF\n", true},
        {"marker then CR LF, blanks and NUL", std::string(k_pdf_body) + "%%EOF\r\n \t\n" + std::string(1, '\0'), true},
        {"marker far from a large body's start", std::string(200000, 'x') + "\n%%EOF\n", true},
        {"cut before the marker", std::string(k_pdf_body) + "startxref\n123\n", false},
        {"cut inside the marker", std::string(k_pdf_body) + "%%EO", false},
        {"text after the marker", std::string(k_pdf_body) + "%%EOF\n1 0 obj", false},
        {"empty", "", false},
        {"only white space", "\n\n", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "001_张三.pdf";
        // Every case reuses this path, so the write must replace the old content in full: the
        // 200000-byte case is followed by far shorter ones.
        write_text_file(file, c.content);
        EXPECT_EQ(output_is_complete(file), c.complete);
    }
    // Not empty but without a marker: were .PDF not taken for a PDF, the file would pass as
    // notes.txt does below.
    write_text_file(dir / "upper.PDF", "%PDF-1.7\n");
    EXPECT_FALSE(output_is_complete(dir / "upper.PDF"));  // the extension is read without regard to case
}

TEST(OutputCompleteTest, DocxNeedsAReadableCentralDirectoryAndMayCarryStrayBytes) {
    TempDir dir;
    std::string whole = read_text_file(fs::path(TESVANE_FIXTURES) / "generation" / "notice_template.docx");
    ASSERT_GT(whole.size(), 1000u);
    ZipTail tail = zip_tail_of(whole);
    // The cut inside the directory is computed from this difference, which is unsigned and would
    // wrap if the order were reversed. With offsets 9000 and 10000 the cut falls at 9500.
    ASSERT_LT(tail.central_directory, tail.eocd);
    // The cut at eocd + 10 keeps the end record's signature but loses the directory offset at byte
    // 16, so finding the signature is not enough to pass.
    struct Case {
        char const* name;
        std::string content;
        bool complete;
    } cases[] = {
        {"whole", whole, true},
        // Stray bytes after the end record (a mail gateway's padding, a tool's footer): unzip,
        // Python's zipfile and Word read the file, so it is an output.
        {"a few stray bytes after the end record", whole + "garbage", true},
        {"a kilobyte of zeros after the end record", whole + std::string(1024, '\0'), true},
        // Past the reach of the end record's search (a comment's 64 KiB): Python's zipfile refuses it too.
        {"more stray bytes than an end record's comment can hold", whole + std::string(70000, '\0'), false},
        {"cut in the middle", whole.substr(0, whole.size() / 2), false},
        {"cut inside the central directory",
         whole.substr(0, tail.central_directory + (tail.eocd - tail.central_directory) / 2), false},
        {"cut inside the end record", whole.substr(0, tail.eocd + 10), false},
        {"without its last byte", whole.substr(0, whole.size() - 1), false},
        {"a PDF named .docx", std::string(k_pdf_body) + "%%EOF\n", false},
        {"empty", "", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / "001.docx";
        write_text_file(file, c.content);
        EXPECT_EQ(output_is_complete(file), c.complete);
    }
}

TEST(OutputCompleteTest, OnlyRegularFilesCountAndLinksAreFollowed) {
    TempDir dir;
    write_text_file(dir / "real.pdf", std::string(k_pdf_body) + "%%EOF\n");
    fs::create_symlink(dir / "real.pdf", dir / "link.pdf");
    // The name ends in .pdf, so only the file type can rule it out.
    fs::create_directories(dir / "folder.pdf");
    // The target is never created, so following this link leads to nothing.
    fs::create_symlink(dir / "gone.pdf", dir / "dangling.pdf");
    EXPECT_TRUE(output_is_complete(dir / "link.pdf"));
    EXPECT_FALSE(output_is_complete(dir / "folder.pdf"));
    EXPECT_FALSE(output_is_complete(dir / "dangling.pdf"));
    EXPECT_FALSE(output_is_complete(dir / "missing.pdf"));
    write_text_file(dir / "notes.txt", "x");
    EXPECT_TRUE(output_is_complete(dir / "notes.txt"));  // no rule for other formats: not empty is enough
}

}  // namespace
}  // namespace tesvane
