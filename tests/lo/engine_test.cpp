/*
 * Checks the searches for the office program and the print program, using folders and environment
 * values built by the tests so that an installation on the machine does not decide the result.
 * Most tests place small files in a temporary folder, describe it through env_of and compare the
 * path that find_soffice or find_sumatra returns. The order of the places matters as much as
 * finding them, and an unusable PATH entry must never lead to the working folder.
 */
#include "lo/engine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>

#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text_file;

// The map is captured by value, so the lookup stays valid after the caller's map is gone or
// changed. A name not in the map gives nullopt, while one set to an empty string is returned as
// such.
EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](std::string const& name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

class SofficeSearchTest : public ::testing::Test {
protected:
    TempDir dir;
    // Each place to search points into the temporary folder, and without an argument the
    // environment is empty, so PATH is absent too.
    SofficeSearch search(std::map<std::string, std::string> env = {}) {
        SofficeSearch s;
        s.env = env_of(std::move(env));
        s.base_dir = dir / "app" / "bin";
        s.install_roots = {dir / "usr" / "lib" / "libreoffice"};
        s.opt_dir = dir / "opt";
        return s;
    }
    fs::path put(fs::path const& file) {
        write_text_file(file, "#!/bin/sh\n");
        return file;
    }
};

// The lookup is repeated after each new file. No file is removed, so every step proves that the
// new place outranks all those filled before.
TEST_F(SofficeSearchTest, EachPlaceIsFoundAndEarlierPlacesWin) {
    // Filled from the last place to the first, so every step shows it beats the ones after it.
    fs::path on_path = put(dir / "bin2" / "soffice");
    // The first folder does not exist and the double colon makes an empty entry; the search has to
    // pass over both to reach bin2.
    auto env = std::map<std::string, std::string>{{"PATH", (dir / "bin1").string() + "::" + (dir / "bin2").string()}};
    EXPECT_EQ(find_soffice(search(env)), on_path);
    fs::path opt = put(dir / "opt" / "libreoffice24.2" / "program" / "soffice");
    put(dir / "opt" / "LibreOffice" / "program" / "soffice");  // the scan is case-sensitive
    EXPECT_EQ(find_soffice(search(env)), opt);
    fs::path system = put(dir / "usr" / "lib" / "libreoffice" / "program" / "soffice");
    EXPECT_EQ(find_soffice(search(env)), system);
    fs::path data = put(dir / "app" / "bin" / "data" / "soffice" / "program" / "soffice");
    EXPECT_EQ(find_soffice(search(env)), data);
    put(dir / "app" / "libreoffice" / "program" / "soffice");
    // Paths compare element by element without resolving "..", so the expected value must be
    // spelled the way the search builds it. The folder app/bin has to exist for ".." to work, and
    // the step before created it.
    EXPECT_EQ(find_soffice(search(env)), dir / "app" / "bin" / ".." / "libreoffice" / "program" / "soffice");
    fs::path beside = put(dir / "app" / "bin" / "libreoffice" / "program" / "soffice");
    EXPECT_EQ(find_soffice(search(env)), beside);
    // The space in the name shows that the override is taken as one whole path and not split like
    // a command line.
    fs::path forced = put(dir / "custom soffice");
    env["TESVANE_SOFFICE"] = forced.string();
    EXPECT_EQ(find_soffice(search(env)), forced);
}

TEST_F(SofficeSearchTest, UnusableOverrideIsIgnored) {
    fs::path beside = put(dir / "app" / "bin" / "libreoffice" / "program" / "soffice");
    fs::create_directories(dir / "a folder");
    // A folder, a missing file and an empty value all count as no override, and the normal search
    // goes on.
    for (std::string value : {(dir / "a folder").string(), (dir / "missing").string(), std::string()}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(find_soffice(search({{"TESVANE_SOFFICE", value}})), beside);
    }
}

TEST_F(SofficeSearchTest, NothingAnywhereGivesEmptyStatus) {
    fs::create_directories(dir / "bin1" / "soffice");  // a folder is not a program
    auto found = locate_libreoffice(search({{"PATH", (dir / "bin1").string()}}), dir / "data");
    EXPECT_FALSE(found);
    auto status = engine_status_of(found);
    EXPECT_EQ(to_json(status).dump(), R"({"name":"","path":""})");
}

// Locating the engine only names the profile folder inside the data folder. A status query must
// not leave files behind.
TEST_F(SofficeSearchTest, FoundEngineUsesTheDataFoldersProfileWithoutCreatingIt) {
    fs::path system = put(dir / "usr" / "lib" / "libreoffice" / "program" / "soffice");
    auto found = locate_libreoffice(search(), dir / "data");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->soffice, system);
    EXPECT_EQ(found->profile_dir, dir / "data" / "lo_profile");
    EXPECT_FALSE(fs::exists(found->profile_dir));
    EXPECT_EQ(to_json(engine_status_of(found)).dump(),
              R"({"name":"LibreOffice","path":")" + system.string() + R"("})");
}

TEST(SystemEnvTest, NonUnicodeValueCountsAsAbsent) {
    ::setenv("TESVANE_ENGINE_TEST_VALUE", "/opt/\xff/soffice", 1);
    // The byte 0xff cannot occur in UTF-8, so the value is treated as unset instead of being
    // passed on. The Chinese path below shows that valid non-ASCII text is kept.
    EXPECT_FALSE(system_env()("TESVANE_ENGINE_TEST_VALUE"));
    ::setenv("TESVANE_ENGINE_TEST_VALUE", "/opt/办公/soffice", 1);
    EXPECT_EQ(system_env()("TESVANE_ENGINE_TEST_VALUE"), "/opt/办公/soffice");
    ::unsetenv("TESVANE_ENGINE_TEST_VALUE");
    EXPECT_FALSE(system_env()("TESVANE_ENGINE_TEST_VALUE"));
}

TEST(RegistryTest, LinuxHasNoRegistry) {
    EXPECT_FALSE(query_registry_default("HKLM\\SOFTWARE\\LibreOffice\\UNO\\InstallPath"));
}

TEST(PrintComponentTest, ConfiguredPathReplacesTheSearch) {
    TempDir dir;
    write_text_file(dir / "tools" / "lp", "x");
    write_text_file(dir / "onpath" / "lp", "x");
    auto env = env_of({{"PATH", (dir / "onpath").string()}});
    // Blanks, tabs and ideographic spaces around the setting are trimmed. A setting that names a
    // folder stands for the lp inside it.
    EXPECT_EQ(find_sumatra(" \t" + (dir / "tools").string() + "\u3000", {}, env), dir / "tools" / "lp");
    EXPECT_EQ(find_sumatra((dir / "tools" / "lp").string(), {}, env), dir / "tools" / "lp");
    // A configured path that leads nowhere ends the search, although PATH holds a usable lp. The
    // next check shows the same for the search folders.
    EXPECT_FALSE(find_sumatra((dir / "tools" / "lp-missing").string(), {}, env));
    EXPECT_FALSE(find_sumatra((dir / "nowhere").string(), {dir / "tools"}, env));
}

TEST(PrintComponentTest, BlankSettingSearchesTheFoldersThenPath) {
    TempDir dir;
    write_text_file(dir / "second" / "lp", "x");
    write_text_file(dir / "onpath" / "lp", "x");
    auto env = env_of({{"PATH", (dir / "nothing").string() + ":" + (dir / "onpath").string()}});
    // A setting of blanks alone counts as unset. The first folder has no lp, so the second wins,
    // and it also comes before PATH.
    EXPECT_EQ(find_sumatra("  ", {dir / "first", dir / "second"}, env), dir / "second" / "lp");
    EXPECT_EQ(find_sumatra("", {dir / "first"}, env), dir / "onpath" / "lp");
    EXPECT_FALSE(find_sumatra("", {dir / "first"}, env_of({})));
}

TEST(ProgramSearchTest, PathNeverLeadsToTheWorkingFolder) {
    // Programs of both names in the working folder and below it, reachable only through empty or
    // relative PATH entries.
    TempDir dir;
    for (auto const& file : {dir / "soffice", dir / "lp", dir / "bin" / "soffice", dir / "bin" / "lp"}) {
        write_text_file(file, "#!/bin/sh\n");
        // The files are made executable so that a refusal below can come only from the PATH entry
        // and not from missing permissions.
        fs::permissions(file, fs::perms::owner_all);
    }
    auto old_cwd = fs::current_path();
    // The working folder belongs to the whole process and is put back at the end. Keep to EXPECT
    // checks in between: a failing ASSERT would return early and leave later tests in this folder.
    fs::current_path(dir.path());
    SofficeSearch search;
    search.base_dir = dir / "app";
    // By POSIX convention an empty PATH entry, whether leading, trailing or doubled, means the
    // working folder. Those and the relative entries must be skipped.
    for (std::string path : {":/usr/bin-none", "/usr/bin-none:", "/usr/bin-none::/x", ".:bin", "bin/../"}) {
        SCOPED_TRACE(path);
        search.env = env_of({{"PATH", path}});
        EXPECT_EQ(find_soffice(search), std::nullopt);
        EXPECT_EQ(find_sumatra("", {}, search.env), std::nullopt);
    }
    // Skipping the empty entry must not drop the rest: the absolute folder after it is still
    // searched.
    search.env = env_of({{"PATH", ":" + (dir / "bin").string()}});
    EXPECT_EQ(find_soffice(search), dir / "bin" / "soffice");
    EXPECT_EQ(find_sumatra("", {}, search.env), dir / "bin" / "lp");
    fs::current_path(old_cwd);
}

TEST(PrintComponentTest, SearchFoldersInOrder) {
    auto dirs = sumatra_search_dirs(fs::path("/res"));
    ASSERT_GE(dirs.size(), 3u);
    // On Linux this link gives the path of the running program, whose own folder is searched
    // first.
    EXPECT_EQ(dirs[0], fs::read_symlink("/proc/self/exe").parent_path());
    EXPECT_EQ(dirs[1], fs::path("/res/sumatra"));
    EXPECT_EQ(dirs[2], fs::path("/res"));
#ifdef TESVANE_DEV_SOURCE_DIR
    ASSERT_EQ(dirs.size(), 4u);
    EXPECT_EQ(dirs[3], fs::path(TESVANE_DEV_SOURCE_DIR) / "sumatra");
#else
    EXPECT_EQ(dirs.size(), 3u);
#endif
    // Without a resource folder its two entries disappear, so 4 folders become 2, or 3 become 1.
    EXPECT_EQ(sumatra_search_dirs(std::nullopt).size(), dirs.size() - 2);
}

}  // namespace
}  // namespace tesvane
