// list_printers, refresh_printers and detect_existing_files.

#include <gtest/gtest.h>

#include <fstream>

#include "command_harness.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using DetectExistingFiles = CommandTest;

TEST_F(DetectExistingFiles, BlankFolderAnswersOneEmptyTextPerNameWithoutTheDisk) {
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", " \t\u3000"}, {"names", {"a", "b", "c"}}, {"ext", "pdf"}}),
                       json::array({"", "", ""}));
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", "/x"}, {"names", json::array()}, {"ext", "pdf"}}),
                       json::array());
}

TEST_F(DetectExistingFiles, AnswersNonEmptyOutputsByPositionWithTheNormalisedExtension) {
    std::string dir = (m_dir.path() / "out").string();
    write("out/1 张三.pdf", "%PDF");
    write("out/2 李四.pdf", "");  // an empty file counts as absent
    write("out/3 王五.docx", "PK");
    write("out/4.pdf", "%PDF");
    json names = {"1 张三", "2 李四", "3 王五", "4", "missing"};
    struct Case {
        std::string dir;
        std::string ext;
        json expected;
    };
    std::vector<Case> const cases = {
        {dir, "pdf", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", ""}},
        {dir + "/", "PDF", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", ""}},
        {dir, "", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", ""}},
        {dir, "odt", {dir + "/1 张三.pdf", "", "", dir + "/4.pdf", ""}},
        {dir, " WoRd ", {"", "", dir + "/3 王五.docx", "", ""}},
        {dir, "docx", {"", "", dir + "/3 王五.docx", "", ""}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.dir + " / " + c.ext);
        EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", c.dir}, {"names", names}, {"ext", c.ext}}),
                           c.expected);
    }
}

TEST_F(DetectExistingFiles, ANameNeverLeavesTheFolder) {
    // An absolute name is joined as text: it names a file below the folder, not the file itself.
    auto outside = write("outside.pdf", "%PDF");
    std::string dir = (m_dir.path() / "out").string();
    fs::create_directories(dir);
    std::string name = (m_dir.path() / "outside").string();
    EXPECT_REPLY_VALUE(call("detect_existing_files", {{"outputDir", dir}, {"names", {name}}, {"ext", "pdf"}}),
                       json::array({""}));
}

TEST_F(DetectExistingFiles, InvalidUtf8InTheFolderIsReplacedInTheAnswer) {
    std::string dir = (m_dir.path() / "bad\xff").string();
    fs::create_directories(dir);
    std::ofstream(dir + "/a.pdf") << "%PDF";
    auto reply = call("detect_existing_files", {{"outputDir", dir}, {"names", {"a"}}, {"ext", "pdf"}});
    EXPECT_REPLY_VALUE(reply, json::array({(m_dir.path() / "bad").string() + "\xef\xbf\xbd/a.pdf"}));
}

}  // namespace
}  // namespace tesvane::testing
