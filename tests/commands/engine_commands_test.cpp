// get_engine_status, get_sumatra_status and pick_sumatra_file (the picker is with the others).

#include <gtest/gtest.h>

#include "command_harness.h"
#include "lib/settings_store.h"

namespace tesvane::testing {
namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

using EngineStatusCommand = CommandTest;

// Checks how the status commands find programs and how the configured path takes part in that.
// Small scripts written to the temporary folder stand in for the real programs, and environment
// variables or the `sumatra_path` setting lead the search to them. In this first test
// TESVANE_SOFFICE is switched from one script to another, and the reply must follow at once even
// with `force` false. The status tests after it change the stored setting between calls in the
// same way, so a remembered result would make them fail.
TEST_F(EngineStatusCommand, SearchesAnewWhateverForceSays) {
    auto soffice = write_program(m_dir.path() / "lo", "soffice", "exit 0\n");
    {
        ScopedEnv env("TESVANE_SOFFICE", soffice.string());
        json found = {{"name", "LibreOffice"}, {"path", soffice.string()}};
        EXPECT_REPLY_VALUE(call("get_engine_status", {{"force", true}}), found);
        EXPECT_REPLY_VALUE(call("get_engine_status", {{"force", false}}), found);
    }
    // Another answer as soon as the machine changes: nothing was cached.
    auto other = write_program(m_dir.path() / "lo2", "soffice", "exit 0\n");
    ScopedEnv env("TESVANE_SOFFICE", other.string());
    EXPECT_REPLY_VALUE(call("get_engine_status", {{"force", false}}),
                       (json{{"name", "LibreOffice"}, {"path", other.string()}}));
}

// The key stays required and typed although its value does not alter the result of the search.
TEST_F(EngineStatusCommand, ForceMustBeABoolean) {
    EXPECT_REPLY_ERROR(call("get_engine_status", {{"force", "yes"}}),
                       "invalid args `force` for command `get_engine_status`: invalid type: string \"yes\", expected a "
                       "boolean");
    EXPECT_REPLY_ERROR(call("get_engine_status"),
                       "invalid args `force` for command `get_engine_status`: command get_engine_status missing "
                       "required key force");
}

class SumatraStatus : public CommandTest {
protected:
    // Writes straight to the settings database. The lock is held only until the return, so the
    // command called next can take it.
    void configure(std::string const& value) {
        auto guard = m_env.state.settings_db->lock();
        ASSERT_TRUE(guard.ok());
        ASSERT_TRUE(put_setting(guard.value()->db, "sumatra_path", value).ok());
    }
    // The order of these three members matters, since each one uses the one before. PATH becomes
    // this folder alone, so the search finds the script and not an `lp` of the machine.
    fs::path m_bin = m_dir.path() / "bin";
    fs::path m_on_path = write_program(m_bin, "lp", "exit 0\n");
    ScopedEnv m_path{"PATH", m_bin.string()};
};

TEST_F(SumatraStatus, BlankOrAbsentSettingSearchesTheStandardPlaces) {
    EXPECT_REPLY_VALUE(call("get_sumatra_status"), m_on_path.string());
    configure(" \t ");
    EXPECT_REPLY_VALUE(call("get_sumatra_status"), m_on_path.string());
}

// Blanks around the setting are trimmed, and a folder is accepted in place of the file: with
// `tools` configured, `tools/lp` is found.
TEST_F(SumatraStatus, AConfiguredPathIsUsedAlone) {
    auto chosen = write_program(m_dir.path() / "tools", "lp", "exit 0\n");
    configure("  " + chosen.string() + "  ");
    EXPECT_REPLY_VALUE(call("get_sumatra_status"), chosen.string());
    configure(chosen.parent_path().string());
    EXPECT_REPLY_VALUE(call("get_sumatra_status"), chosen.string());
    // A configured file that is gone finds nothing, though one is on PATH.
    configure((m_dir.path() / "deleted" / "lp").string());
    EXPECT_REPLY_VALUE(call("get_sumatra_status"), nullptr);
}

// The command only reports the choice, null for a cancelled dialog. Storing it is a separate step,
// so the setting is read back from the database and must still be `/before`.
TEST_F(SumatraStatus, PickingStoresNothing) {
    configure("/before");
    m_dialogs->answer = std::nullopt;
    EXPECT_REPLY_VALUE(call("pick_sumatra_file"), nullptr);
    m_dialogs->answer = "/picked/lp";
    EXPECT_REPLY_VALUE(call("pick_sumatra_file"), "/picked/lp");
    auto guard = m_env.state.settings_db->lock();
    ASSERT_TRUE(guard.ok());
    auto stored = get_setting(guard.value()->db, "sumatra_path");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), std::optional<std::string>("/before"));
}

}  // namespace
}  // namespace tesvane::testing
