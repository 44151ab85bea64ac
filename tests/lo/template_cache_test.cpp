/*
 * Tests the conversion of templates to .fodt and the cache that keeps the results, with a shell
 * script playing soffice, so LibreOffice itself is not run. The fixture gives each test a
 * temporary folder holding the templates, the script, a run log and the cache. A typical test
 * writes a template, calls template_to_fodt, then compares the returned text, the files left in
 * the cache and the number of logged runs. That number tells a cache hit from a conversion, since
 * both return the same text. Further tests cover key building, clearing out of old files and work
 * folders, error texts, a full disk and parallel calls.
 */
#include "lo/template_cache.h"
#include "platform/file_errors.h"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/owner_lock.h"
#include "support/fifo.h"
#include "support/private_mounts.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;

// Cache file names are built from this hash, so a change in its result would orphan the files
// already stored.
TEST(Fnv1aTest, KnownVectors) {
    EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
}

TEST(TemplateCacheKeyTest, PathAsGivenThenTheWholeStamp) {
    // The fourth and fifth numbers are joined by a dot and the fifth is padded to nine digits:
    // 1700000100 and 5 give 1700000100.000000005.
    TemplateStamp stamp{512, 1700000000, 250, 1700000100, 5, 2049, 131};
    EXPECT_EQ(template_cache_key("/docs/notice.docx", stamp), "/docs/notice.docx|512|1700000000|250|1700000100.000000005|2049:131");
    // The path goes in unnormalised, with its ".." kept. The -5 comes out as 0, and fields left
    // out of the stamp count as 0.
    EXPECT_EQ(template_cache_key("docs/../docs/通知.docx", TemplateStamp{0, -5}), "docs/../docs/通知.docx|0|0|0|0.000000000|0:0");
    // The name is tpl_ plus the 16 hex digits of the key's hash, here the one for "a" checked
    // above.
    EXPECT_EQ(template_cache_file("/c", "a"), fs::path("/c/tpl_af63dc4c8601ec8c.fodt"));
    EXPECT_NE(template_cache_file("/c", template_cache_key("/d/A.docx", stamp)),
              template_cache_file("/c", template_cache_key("/d/a.docx", stamp)));
}

// A stand-in soffice that writes "{stem}{suffix}" into the --outdir folder and counts its runs.
class TemplateCacheTest : public ::testing::Test {
protected:
    TempDir dir;
    // Not created here: tests that do not make it themselves rely on template_to_fodt to create it
    // along with its parent.
    fs::path cache = dir / "data" / "template_cache";

    // The 250 padding zeros lift the default output over the 200 bytes a cache file must exceed.
    // Without them the second call for a template would convert again.
    fs::path soffice(std::string const& write = "printf '%s' \"<?xml version='1.0'?><office:body><text:p>$stem</text:p></office:body>$(printf '%0250d' 0)\" > \"$out/$stem.fodt\"",
                     std::string const& tail = "exit 0") {
        // The loop keeps the value after --outdir as $out and the last argument as $last, so the
        // template has to come last on the command line. The stem loses only its final extension:
        // notice.docx gives notice. A later call replaces the script but leaves the run log, so
        // counts go on across scripts.
        fs::path script = dir / "soffice";
        write_text_file(script, "#!/bin/sh\necho run >> \"" + (dir / "runs").string() +
                                    "\"\nwhile [ $# -gt 0 ]; do case \"$1\" in --outdir) shift; out=\"$1\";; esac; "
                                    "last=\"$1\"; shift; done\nbase=$(basename \"$last\"); stem=\"${base%.*}\"\n" +
                                    write + "\n" + tail + "\n");
        fs::permissions(script, fs::perms::owner_all);
        return script;
    }
    // Each start of the script appends one line, so the newlines are the runs. Tests that expect 0
    // rely on a log that was never made reading as empty text.
    size_t runs() {
        std::string text = read_text_file(dir / "runs");
        return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    }
    fs::path tpl(std::string const& name) {
        write_text_file(dir / name, "docx bytes of " + name);
        return dir / name;
    }
    // Takes the stamp at the moment of the call, so the same path gives another name once the
    // template has changed. If the stamp cannot be read, the test is marked failed and an empty
    // stamp stands in, because value() must not be called on an error.
    fs::path cache_file_of(fs::path const& t) {
        auto stamp = read_template_stamp(t);
        EXPECT_TRUE(stamp.ok()) << stamp.error().message;
        return template_cache_file(cache, template_cache_key(t, stamp.ok() ? stamp.value() : TemplateStamp{}));
    }
    // Sorted because directory_iterator promises no order. It throws if the cache folder does not
    // exist.
    std::vector<std::string> cache_entries() {
        std::vector<std::string> names;
        for (auto const& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(TemplateCacheTest, ConvertsOnceThenServesTheCache) {
    auto program = soffice();
    auto notice = tpl("notice.docx");
    auto first = template_to_fodt(program, dir / "lo_profile", notice, cache);
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first->path, cache_file_of(notice));
    EXPECT_NE(first->xml.find("<text:p>notice</text:p>"), std::string::npos);
    EXPECT_EQ(cache_entries(), std::vector<std::string>{first->path.filename().string()});  // work folder gone
    auto second = template_to_fodt(program, dir / "lo_profile", notice, cache);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->xml, first->xml);
    EXPECT_EQ(runs(), 1u);
}

TEST_F(TemplateCacheTest, TheSameFileUnderAnotherPathTextIsAnotherTemplate) {
    auto program = soffice();
    auto notice = tpl("notice.docx");
    ASSERT_TRUE(template_to_fodt(program, dir / "p", notice, cache).ok());
    // The extra "." leads to the same file, but the key holds the path text as given, so this is a
    // miss and a second run.
    auto other_spelling = template_to_fodt(program, dir / "p", dir / "." / "notice.docx", cache);
    ASSERT_TRUE(other_spelling.ok());
    EXPECT_EQ(runs(), 2u);
    EXPECT_NE(other_spelling->path, cache_file_of(notice));
}

// ASSERT_EQ needs a function returning void and leaves only this one: after a failed command the
// caller still carries on.
void run_shell(std::string const& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }
// Single quotes keep the shell from splitting or expanding the path, which must not contain a
// single quote itself.
std::string quoted(fs::path const& path) { return "'" + path.string() + "'"; }

// Rewritten in place with the same size, and with its write time put back or copied along to the
// nanosecond: the template is another one all the same, and the cache must not serve the old text.
TEST_F(TemplateCacheTest, ARewrittenTemplateIsConvertedAgainWhateverItsSizeAndWriteTime) {
    // This stand-in puts the template's own bytes into its output.
    auto program = soffice("printf '%s' \"<?xml version='1.0'?><office:body><text:p>$(cat \"$last\")</text:p></office:body>"
                           "$(printf '%0250d' 0)\" > \"$out/$stem.fodt\"");
    fs::path notice = dir / "notice.docx";
    fs::path backup = dir / "backup.docx";
    fs::path twin = dir / "twin.docx";
    struct Case {
        std::string name;
        std::function<void()> rewrite;
    } cases[] = {
        {"same size, both times put back",
         [&] {
             struct stat before{};
             ASSERT_EQ(::stat(notice.c_str(), &before), 0);
             // Both texts are five characters of three bytes each in UTF-8, 15 bytes in all, so
             // the size cannot give the rewrite away.
             write_text_file(notice, "考试：期末");
             struct timespec times[2] = {before.st_atim, before.st_mtim};
             // utimensat can put back the access and write times, but the call itself moves the
             // inode's change time forward, and that cannot be set back this way.
             ASSERT_EQ(::utimensat(AT_FDCWD, notice.c_str(), times, 0), 0);
         }},
        {"touch -r from a copy made with cp -p",
         [&] {
             // The copy has to be made before the rewrite, as it is what preserves the old write
             // time for touch -r.
             run_shell("cp -p " + quoted(notice) + " " + quoted(backup));
             write_text_file(notice, "考试：期末");
             run_shell("touch -r " + quoted(backup) + " " + quoted(notice));
         }},
        {"cp -p of a twin of the same size and time",
         [&] {
             write_text_file(twin, "考试：期末");
             // The twin takes on the template's time first, so that cp -p then carries both the
             // new text and the old time over.
             run_shell("touch -r " + quoted(notice) + " " + quoted(twin));
             run_shell("cp -p " + quoted(twin) + " " + quoted(notice));
         }},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with an empty cache and the old text, whatever the case before left
        // behind.
        fs::remove_all(cache);
        write_text_file(notice, "考试：期中");
        auto first = template_to_fodt(program, dir / "p", notice, cache);
        ASSERT_TRUE(first.ok()) << first.error().message;
        ASSERT_NE(first->xml.find("考试：期中"), std::string::npos);
        struct stat before{}, after{};
        ASSERT_EQ(::stat(notice.c_str(), &before), 0);
        c.rewrite();
        ASSERT_EQ(::stat(notice.c_str(), &after), 0);
        // By its size and its write time the template is unchanged.
        ASSERT_EQ(after.st_size, before.st_size);
        // With these checks a case that failed to restore the time stops here, instead of passing
        // for the wrong reason.
        ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        auto again = template_to_fodt(program, dir / "p", notice, cache);
        ASSERT_TRUE(again.ok()) << again.error().message;
        EXPECT_NE(again->xml.find("考试：期末"), std::string::npos) << again->xml;
        EXPECT_EQ(again->xml.find("期中"), std::string::npos);
        // Unchanged since: served from the cache.
        size_t converted = runs();
        auto hit = template_to_fodt(program, dir / "p", notice, cache);
        ASSERT_TRUE(hit.ok());
        EXPECT_EQ(hit->xml, again->xml);
        EXPECT_EQ(runs(), converted);
    }
}

TEST_F(TemplateCacheTest, CacheFileMustBeLargerThan200Bytes) {
    auto program = soffice();
    auto notice = tpl("notice.docx");
    fs::create_directories(cache);
    // Exactly 200 bytes is still too small, so the template is converted and the file replaced.
    write_text_file(cache_file_of(notice), std::string(200, 'x'));
    ASSERT_TRUE(template_to_fodt(program, dir / "p", notice, cache).ok());
    EXPECT_EQ(runs(), 1u);
    // The template is untouched, so the name is the same. One byte more makes it a hit, and the
    // text comes back as it is, although it is not XML.
    write_text_file(cache_file_of(notice), std::string(201, 'y'));
    auto hit = template_to_fodt(program, dir / "p", notice, cache);
    ASSERT_TRUE(hit.ok());
    EXPECT_EQ(hit->xml, std::string(201, 'y'));
    EXPECT_EQ(runs(), 1u);
}

// A link in the cache's place is no cache file: the template is converted again into a file of
// its own, and the link's target is neither read nor changed.
TEST_F(TemplateCacheTest, ALinkInPlaceOfTheCacheFileIsNotFollowed) {
    auto program = soffice();
    auto notice = tpl("notice.docx");
    // The 300 spaces take the target well over 200 bytes, so its size cannot be why it is turned
    // down.
    std::string const planted =
        "<?xml version='1.0'?><office:body><text:p>planted</text:p></office:body>" + std::string(300, ' ');
    write_text_file(dir / "elsewhere.fodt", planted);
    fs::create_directories(cache);
    fs::create_symlink(dir / "elsewhere.fodt", cache_file_of(notice));
    auto fodt = template_to_fodt(program, dir / "lo_profile", notice, cache);
    ASSERT_TRUE(fodt.ok()) << fodt.error().message;
    EXPECT_EQ(fodt->xml.find("planted"), std::string::npos);
    EXPECT_NE(fodt->xml.find("<text:p>notice</text:p>"), std::string::npos);
    EXPECT_EQ(runs(), 1u);
    // symlink_status looks at the entry itself. Plain status would follow a link and report its
    // target as a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache_file_of(notice))));
    EXPECT_EQ(read_text_file(dir / "elsewhere.fodt"), planted);
}

TEST_F(TemplateCacheTest, OnlyTheNewestTemplatesFodtStays) {
    auto program = soffice();
    auto a = tpl("a.docx");
    auto b = tpl("b.docx");
    fs::create_directories(cache / "conv_0000000000000001_1");
    // Shows that the clearing goes by extension, ignoring case, and not by the tpl_ prefix;
    // keep.txt and the work folder stay.
    write_text_file(cache / "notes.FODT", "stray");
    write_text_file(cache / "keep.txt", "other");
    ASSERT_TRUE(template_to_fodt(program, dir / "p", a, cache).ok());
    ASSERT_TRUE(template_to_fodt(program, dir / "p", b, cache).ok());
    EXPECT_EQ(cache_entries(), (std::vector<std::string>{"conv_0000000000000001_1", "keep.txt",
                                                         cache_file_of(b).filename().string()}));
    // Converting b removed the file for a, so coming back to a costs a third run and in turn
    // removes the file for b.
    ASSERT_TRUE(template_to_fodt(program, dir / "p", a, cache).ok());
    EXPECT_EQ(runs(), 3u);
    EXPECT_FALSE(fs::exists(cache_file_of(b)));
}

// A pid that no process has: a child's, once it is reaped.
pid_t dead_pid() {
    pid_t pid = fork();
    // _exit skips the exit handlers and stdio buffers the child inherited from the test process,
    // which would otherwise run or be written twice.
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(TemplateCacheTest, AConversionSweepsTheWorkFoldersOfRunsThatAreGone) {
    auto program = soffice();
    auto work = [&](char const* hash, pid_t pid) { return cache / fmt::format("conv_{}_{}", hash, pid); };
    // Closed mid-conversion: LibreOffice's half-written output beside a lock nobody holds now.
    fs::path closed = work("00000000000000aa", dead_pid());
    // The work folder is not made beforehand, so write_text_file has to create it.
    write_text_file(closed / "notice.fodt", "half");
    write_text_file(closed / k_owner_lock_name, "");
    // A live run's conversion, whatever its pid reads as here: its lock is held.
    fs::path live = work("00000000000000cc", dead_pid());
    fs::create_directories(live);
    // The descriptor stays in scope until the test ends, so the lock is still held while the sweep
    // runs.
    UniqueFd held = lock_folder_as_owner(live);
    ASSERT_TRUE(held);
    // Left by a run before the lock, or one caught between making the folder and locking it.
    fs::path old_left = work("00000000000000dd", dead_pid());
    fs::path fresh = work("00000000000000ee", dead_pid());
    fs::create_directories(old_left);
    fs::create_directories(fresh);
    // Neither folder has a lock file, so age alone separates them: an hour old is swept, just made
    // is kept. The time is set last because adding anything to the folder would renew it.
    fs::last_write_time(old_left, fs::file_time_type::clock::now() - std::chrono::hours(1));

    ASSERT_TRUE(template_to_fodt(program, dir / "p", tpl("notice.docx"), cache).ok());
    EXPECT_FALSE(fs::exists(closed));
    EXPECT_FALSE(fs::exists(old_left));
    EXPECT_TRUE(fs::is_directory(live));
    EXPECT_TRUE(fs::is_directory(fresh));
}

TEST_F(TemplateCacheTest, UpperCaseOutputNameIsFound) {
    // The template's stem is notice, so on a case-sensitive file system an exact search for
    // notice.fodt would miss this output.
    auto program = soffice("printf '%0300d' 0 > \"$out/NOTICE.FODT\"");
    auto result = template_to_fodt(program, dir / "p", tpl("notice.docx"), cache);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->xml, std::string(300, '0'));
}

TEST_F(TemplateCacheTest, FailuresGiveTheirTexts) {
    auto notice = tpl("notice.docx");
    // In the last case $out is named conv_{hash}_{pid}, so cut takes the second field, the hash,
    // and builds the cache file's name from it. The folder made there holds an x, so a file cannot
    // take its place. The \377\376 case writes two bytes that are not valid UTF-8, and the failing
    // run's stderr text does not show up in the message.
    struct Case {
        std::string write;
        std::string tail;
        std::string message;
    } cases[] = {
        {"true", "exit 0", "模板转换没有产出 fodt（模板可能损坏）"},
        {"printf x > \"$out/notice.pdf\"", "exit 0", "模板转换没有产出 fodt（模板可能损坏）"},
        {"true", "echo 'Error: broken' >&2; exit 1", fmt::format("把模板转成可编辑格式失败：{}", notice.string())},
        {"rm -r \"$out\"", "exit 0", "模板转换没有产出文件"},
        {"printf '\\377\\376%0300d' 0 > \"$out/notice.fodt\"", "exit 0", "读取模板缓存失败"},
        // A folder in the cache file's place (the work folder carries the same hash).
        {"printf x > \"$out/notice.fodt\"; h=$(basename \"$out\" | cut -d_ -f2); mkdir -p \"$out/../tpl_$h.fodt/x\"", "exit 0",
         "写入模板缓存失败：" + file_error_reason(EISDIR)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.write + " / " + c.tail);
        // Also removes the folder a case may have put in the cache file's place.
        fs::remove_all(cache);
        auto result = template_to_fodt(soffice(c.write, c.tail), dir / "p", notice, cache);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.message);
    }
}

// Only a template LibreOffice cannot open is "possibly broken": one that is not there, or cannot
// be read, says so before any conversion.
TEST_F(TemplateCacheTest, AMissingOrUnreadableTemplateSaysWhich) {
    auto program = soffice();
    struct Case {
        std::string name;
        std::function<fs::path()> make;
        std::string reason;  //!< empty: missing
    } cases[] = {
        {"missing", [&] { return dir / "gone.docx"; }, ""},
        {"a link to nothing",
         [&] {
             // The link itself exists, but what counts is its target, so this is reported as
             // missing.
             fs::create_symlink(dir / "nowhere.docx", dir / "link.docx");
             return dir / "link.docx";
         },
         ""},
        {"a folder",
         [&] {
             fs::create_directories(dir / "folder.docx");
             return dir / "folder.docx";
         },
         "不是普通文件"},
        {"a FIFO",
         [&] {
             // A plain open for reading would wait for a writer that never comes, so the type has
             // to be found out without one.
             testing::make_fifo(dir / "pipe.docx");
             return dir / "pipe.docx";
         },
         "不是普通文件"},
        {"no right to read",
         [&] {
             fs::path locked = tpl("locked.docx");
             fs::permissions(locked, fs::perms::none);
             return locked;
         },
         file_error_reason(EACCES)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path path = c.make();
        if (c.name == "no right to read" && ::geteuid() == 0) continue;  // root reads it all the same
        auto result = template_to_fodt(program, dir / "p", path, cache);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().message, c.reason.empty() ? fmt::format("模板不存在：{}", path.string())
                                                           : fmt::format("读不到模板：{}（{}）", path.string(), c.reason));
    }
    // Holds over all the cases together: none of them got as far as starting the script.
    EXPECT_EQ(runs(), 0u);
}

// LibreOffice writes into a temporary file and renames it into place only once whole, so a data
// disk without room leaves no .fodt: that is no broken template.
TEST_F(TemplateCacheTest, AFullDataDiskIsNamedNotTheTemplate) {
    // The && keeps a cut-off write from being renamed, and the tail removes the remains and exits
    // 0. The caller thus sees success without a .fodt, just as with a broken template, and must
    // look at the free space to tell the two apart.
    auto program = soffice("printf '%0300d' 0 > \"$out/lu$$.tmp\" && mv \"$out/lu$$.tmp\" \"$out/$stem.fodt\"",
                           "rm -f \"$out/lu$$.tmp\"; exit 0");
    fs::path notice = tpl("notice.docx");
    fs::create_directories(cache);
    // Only the cache lies on the small file system. The script, its log and the template stay
    // outside, so the run can still be counted.
    testing::TmpfsMount full(cache, 64 * 1024);
    if (full.failure()) GTEST_SKIP() << "no small file system for this test: " << *full.failure();
    // Fills all 64 KiB, leaving no room for the 300 bytes of output.
    write_text_file(cache / "filler", std::string(64 * 1024, 'x'));
    auto result = template_to_fodt(program, dir / "p", notice, cache);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, "数据目录所在磁盘空间不足");
    EXPECT_EQ(runs(), 1u);
}

TEST_F(TemplateCacheTest, UnwritableCacheFolder) {
    auto program = soffice();
    // A regular file as parent stops the folder from being made even for root, which missing
    // permissions would not.
    write_text_file(dir / "plain", "x");
    auto blocked = template_to_fodt(program, dir / "p", tpl("t.docx"), dir / "plain" / "cache");
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().message, fmt::format("创建缓存目录失败：{}", (dir / "plain" / "cache").string()));
    EXPECT_EQ(runs(), 0u);
}

TEST_F(TemplateCacheTest, ConcurrentConversionsOfDifferentTemplatesEachGetTheirText) {
    auto program = soffice();
    std::vector<fs::path> templates;
    for (int i = 0; i < 4; ++i) templates.push_back(tpl(fmt::format("t{}.docx", i)));
    // Sized before the threads start, so each writes only its own element and nothing is
    // reallocated under them.
    std::vector<std::string> texts(templates.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < templates.size(); ++i) {
        // The index is captured by value, as the loop changes i while the threads run. An error
        // message is stored in place of the text, so a failed check below prints it.
        threads.emplace_back([&, i] {
            auto result = template_to_fodt(program, dir / "p", templates[i], cache);
            texts[i] = result.ok() ? result->xml : result.error().message;
        });
    }
    for (auto& thread : threads) thread.join();
    for (size_t i = 0; i < templates.size(); ++i) {
        // Only the returned text is checked: each conversion may clear the others' .fodt files
        // from the shared cache, so the files there prove nothing.
        EXPECT_NE(texts[i].find(fmt::format("<text:p>t{}</text:p>", i)), std::string::npos) << texts[i];
    }
}

}  // namespace
}  // namespace tesvane
