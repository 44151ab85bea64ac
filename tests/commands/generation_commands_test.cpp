// load_excel, scan_template, start_generate and pause_generate.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "command_harness.h"

namespace tesvane::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string read_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using PauseGenerate = CommandTest;

TEST_F(PauseGenerate, SetsTheFlagAndWritesTheMarkerWhetherOrNotAJobRuns) {
    m_dir.write("data/stop.marker", "old content");
    EXPECT_REPLY_VALUE(call("pause_generate"), nullptr);
    EXPECT_TRUE(m_env.state.gen_pause->load());
    EXPECT_EQ(read_file(m_env.state.stop_marker), "1");
}

TEST_F(PauseGenerate, UnwritableMarkerIsTheSystemsTextAndTheFlagStaysSet) {
    m_env.state.stop_marker = m_dir.path() / "no such folder" / "stop.marker";
    EXPECT_REPLY_ERROR(call("pause_generate"), "No such file or directory (os error 2)");
    EXPECT_TRUE(m_env.state.gen_pause->load());
}

}  // namespace
}  // namespace tesvane::testing
