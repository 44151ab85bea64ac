// load_excel, scan_template, start_generate and pause_generate.

#include <gtest/gtest.h>

#include "command_harness.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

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
