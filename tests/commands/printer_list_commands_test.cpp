// list_printers, refresh_printers and detect_existing_files.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "command_harness.h"

namespace tesvane::testing {
namespace {

using json = nlohmann::ordered_json;  // replies keep their key order
namespace fs = std::filesystem;

// Checks the cached printer list and the search for outputs that already exist. list_printers
// answers from the cache when it is filled and otherwise enumerates through the helper, while
// refresh_printers enumerates regardless; only a list with entries replaces the cache. The fake
// helper supplies the printers and records its runs, which tells a cached answer from a fresh one.
// The output tests write real files to the temporary folder and compare the reply position by
// position with the names sent.
class PrinterCommands : public CommandTest {
protected:
    void set_printers(std::string const& json_text) { m_helper.answer("printers", json_text); }
    // Both queries have to fail. With only the first failing, the fallback could still deliver a
    // list.
    void fail_enumeration() {
        m_helper.fail("printers");
        m_helper.fail("printers-fallback");
    }
    size_t runs() { return m_helper.runs().size(); }

    FakeQueueHelper m_helper{m_dir.path() / "bin"};
};

json const k_office = {{"name", "Office 打印机"}, {"isDefault", true}, {"status", "就绪"}};
json const k_lab = {{"name", "Lab"}, {"isDefault", false}, {"status", "脱机"}};
json const k_new = {{"name", "New"}, {"isDefault", true}, {"status", ""}};

// The cache and the helper name different printers, so the reply shows its source, and the run
// count proves that the helper was not even asked.
TEST_F(PrinterCommands, ListAnswersTheCacheWithoutEnumerating) {
    m_env.state.printer_cache->with([](auto& cache) { cache = std::vector<PrinterInfo>{{"Cached", true, "就绪"}}; });
    set_printers(R"([{"Name":"Other","Default":true,"PrinterStatus":3,"WorkOffline":false}])");
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({{{"name", "Cached"}, {"isDefault", true}, {"status", "就绪"}}}));
    EXPECT_EQ(runs(), 0u);
}

// The helper lists Lab first, but the reply begins with the default printer. The status text comes
// from PrinterStatus: 3 gives 就绪, 7 gives 脱机 and 0 gives an empty text.
TEST_F(PrinterCommands, ListWithoutCacheEnumeratesAndFillsTheCache) {
    set_printers(R"([{"Name":"Lab","Default":false,"PrinterStatus":7,"WorkOffline":false},
                     {"Name":"Office 打印机","Default":true,"PrinterStatus":3,"WorkOffline":false}])");
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({k_office, k_lab}));
    size_t after_first = runs();
    // Only compared with zero, so the test does not fix how many helper runs one enumeration
    // takes.
    EXPECT_GT(after_first, 0u);
    // Filled now: the next answer comes from the cache even though the printers changed.
    set_printers(R"([{"Name":"New","Default":true,"PrinterStatus":0,"WorkOffline":false}])");
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({k_office, k_lab}));
    EXPECT_EQ(runs(), after_first);
    EXPECT_REPLY_VALUE(call("refresh_printers"), json::array({k_new}));
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({k_new}));
}

// The caller of a refresh gets the true outcome, an empty list or an error, but the cache keeps
// Lab, and the next list still shows it. The error text joins the failure of the first query with
// that of the fallback.
TEST_F(PrinterCommands, EmptyOrFailedEnumerationKeepsTheEarlierList) {
    m_env.state.printer_cache->with([](auto& cache) { cache = std::vector<PrinterInfo>{{"Lab", false, "脱机"}}; });
    set_printers("[]");
    EXPECT_REPLY_VALUE(call("refresh_printers"), json::array());
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({k_lab}));

    fail_enumeration();
    // The enumeration's own text passes through unchanged.
    EXPECT_REPLY_ERROR(call("refresh_printers"),
                       "PowerShell 退出码 3：no printers service（退回 Get-Printer 也失败：PowerShell 退出码 3：no "
                       "printers-fallback service）");
    EXPECT_REPLY_VALUE(call("list_printers"), json::array({k_lab}));
}

// An empty result is not remembered as an answer, so a printer added later can appear without an
// explicit refresh.
TEST_F(PrinterCommands, NothingCachedMeansEveryListEnumeratesAgain) {
    set_printers("[]");
    EXPECT_REPLY_VALUE(call("list_printers"), json::array());
    size_t after_first = runs();
    EXPECT_REPLY_VALUE(call("list_printers"), json::array());
    EXPECT_GT(runs(), after_first);
}

using DetectExistingFiles = CommandTest;

// Tabs and the ideographic space U+3000 count as blank. The reply always has one entry per name:
// three names give three empty texts, and no names give an empty array.
TEST_F(DetectExistingFiles, BlankFolderAnswersOneEmptyTextPerNameWithoutTheDisk) {
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", " \t\u3000"}, {"names", {"a", "b", "c"}}, {"ext", "pdf"}}),
                       json::array({"", "", ""}));
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", "/x"}, {"names", json::array()}, {"ext", "pdf"}}),
                       json::array());
}

// The smallest text these tests treat as a finished PDF: it has both the header and the closing
// %%EOF.
constexpr char const* k_whole_pdf = "%PDF-1.7\n1 0 obj\n<<>>\nendobj\n%%EOF\n";

// The extension is trimmed and its case ignored. `word` and `docx` look for .docx, and the other
// values tried, `odt` and an empty one included, look for .pdf. So \" WoRd \" finds only the third
// name, and the entries for the others stay empty to keep the positions.
TEST_F(DetectExistingFiles, AnswersCompleteOutputsByPositionWithTheNormalisedExtension) {
    std::string dir = (m_dir.path() / "out").string();
    std::string docx = read_text_file(fs::path(TESVANE_FIXTURES) / "generation" / "notice_template.docx");
    write("out/1 张三.pdf", k_whole_pdf);
    write("out/2 李四.pdf", "");  // an empty file counts as absent
    write("out/3 王五.docx", docx);
    write("out/4.pdf", k_whole_pdf);
    // Cut short by a full disk or a killed run: as absent as an empty file.
    write("out/5.pdf", std::string(k_whole_pdf).substr(0, 20));
    // A zip archive ends with a directory record of at least 22 bytes, so dropping the last 30
    // bytes damages it even though the beginning is intact.
    write("out/5.docx", docx.substr(0, docx.size() - 30));
    json names = {"1 张三", "2 李四", "3 王五", "4", "missing", "5"};
    struct Case {
        std::string dir;
        std::string ext;
        json expected;
    };
    std::vector<Case> const cases = {
        {dir, "pdf", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", "", ""}},
        {dir + "/", "PDF", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", "", ""}},
        {dir, "", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", "", ""}},
        {dir, "odt", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", "", ""}},
        {dir, " WoRd ", {"", "", dir + "/3 王五.docx", "", "", ""}},
        {dir, "docx", {"", "", dir + "/3 王五.docx", "", "", ""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.dir + " / " + c.ext);
        EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", c.dir}, {"names", names}, {"ext", c.ext}}),
                           c.expected);
    }
}

// The file outside does exist, so an empty answer proves that the name did not reach it. Joining
// with the path operator of std::filesystem would let an absolute name replace the folder.
TEST_F(DetectExistingFiles, ANameNeverLeavesTheFolder) {
    // An absolute name is joined as text: it names a file below the folder, not the file itself.
    auto outside = write("outside.pdf", k_whole_pdf);
    std::string dir = (m_dir.path() / "out").string();
    // The folder has to exist, or the empty answer could simply come from a missing folder.
    fs::create_directories(dir);
    std::string name = (m_dir.path() / "outside").string();
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", dir}, {"names", {name}}, {"ext", "pdf"}}),
                       json::array({""}));
}

// The file is found under its raw bytes, and only the text of the reply is repaired: \\xff becomes
// U+FFFD. Invalid bytes left in the reply would make it impossible to send as JSON.
TEST_F(DetectExistingFiles, InvalidUtf8InTheFolderIsReplacedInTheAnswer) {
    std::string dir = (m_dir.path() / "bad\xff").string();
    fs::create_directories(dir);
    std::ofstream(dir + "/a.pdf") << k_whole_pdf;
    auto reply = call("detect_existing_files", {{"outputDir", dir}, {"names", {"a"}}, {"ext", "pdf"}});
    EXPECT_REPLY_VALUE(reply, json::array({(m_dir.path() / "bad").string() + "\xef\xbf\xbd/a.pdf"}));
}

}  // namespace
}  // namespace tesvane::testing
