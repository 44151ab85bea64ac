// load_excel, scan_template, start_generate and pause_generate.

#include <gtest/gtest.h>

#include "command_harness.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

using LoadExcel = CommandTest;

TEST_F(LoadExcel, AnswersTheTableAsTheRecordWithItsKeysInOrder) {
    auto csv = write("成绩.csv", "姓名,成绩\n张三,90\n李四,85\n");
    auto reply = call("load_excel", {{"path", csv.string()}, {"headerRow", 1}, {"wantVars", {"姓名"}}});
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    std::vector<std::string> keys;
    for (auto it = reply.value().begin(); it != reply.value().end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"sheet", "hasHeader", "headerRow", "headers", "rows", "total",
                                              "columnLabels", "sampleRow"}));
    EXPECT_EQ(reply.value()["headers"], json({"姓名", "成绩"}));
    EXPECT_EQ(reply.value()["rows"], json::array({json::array({"张三", "90"}), json::array({"李四", "85"})}));
    EXPECT_EQ(reply.value()["total"], 2);
}

TEST_F(LoadExcel, PassesTheLoadingsErrorAndRefusesBadArguments) {
    std::string gone = (m_dir.path() / "gone.xlsx").string();
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", -1}, {"wantVars", json::array()}}),
                       "文件不存在：" + gone);
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", "1"}, {"wantVars", json::array()}}),
                       "invalid args `headerRow` for command `load_excel`: invalid type: string \"1\", expected i32");
    EXPECT_REPLY_ERROR(call("load_excel", {{"path", gone}, {"headerRow", 1}}),
                       "invalid args `wantVars` for command `load_excel`: command load_excel missing required key "
                       "wantVars");
}

using PauseGenerate = CommandTest;

TEST_F(PauseGenerate, SetsTheFlagAndWritesTheMarkerWhetherOrNotAJobRuns) {
    write("data/stop.marker", "old content");
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);
    EXPECT_TRUE(m_env.state.gen_pause->load());
    EXPECT_EQ(read_text_file(m_env.state.stop_marker), "1");
}

TEST_F(PauseGenerate, UnwritableMarkerIsTheSystemsTextAndTheFlagStaysSet) {
    m_env.state.stop_marker = m_dir.path() / "no such folder" / "stop.marker";
    EXPECT_REPLY_ERROR(call("pause_generate"), "No such file or directory (os error 2)");
    EXPECT_TRUE(m_env.state.gen_pause->load());
}

}  // namespace
}  // namespace tesvane::testing
