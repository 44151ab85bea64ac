// The office engine against the installed LibreOffice: template cache, filling, PDF and docx output.

#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "lo/engine.h"
#include "lo/fodt_text.h"
#include "lo/profile_lease.h"
#include "lo/runner.h"
#include "lo/template_cache.h"
#include "platform/process.h"
#include "support/process_wait.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::eventually;
using testing::group_members;
using testing::has_member_named;
using testing::read_text_file;

// Replaces any archive already at `path`. A failed ASSERT returns from this helper only: the
// calling test carries on, with the failure recorded and the archive unfinished.
void write_zip(fs::path const& path, std::vector<std::pair<std::string, std::string>> const& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (auto const& [name, content] : entries) {
        // The final 0 leaves the bytes in the ownership of `entries`; libzip reads them in place
        // and does not free them.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        ASSERT_NE(source, nullptr);
        ASSERT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(archive), 0);  // reads the buffers, which live until here
}

// Gives the unpacked bytes of one entry, or an empty string when the archive cannot be opened or
// has no such entry. A test that looks for the absence of a text therefore also needs to find some
// other text.
std::string read_zip_entry(fs::path const& path, char const* name) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive) return {};
    std::string content;
    zip_stat_t info;
    if (zip_stat(archive, name, 0, &info) == 0) {
        if (zip_file_t* file = zip_fopen(archive, name, 0)) {
            content.resize(info.size);
            // The buffer has the full unpacked size first and is then cut to what was read.
            // zip_fread answers -1 on an error, which must become 0 before the cast to size_t.
            auto got = zip_fread(file, content.data(), info.size);
            content.resize(got > 0 ? static_cast<size_t>(got) : 0);
            zip_fclose(file);
        }
    }
    zip_discard(archive);
    return content;
}

// A Word document as a user would write one: the second placeholder is split by bold formatting.
void write_template_docx(fs::path const& path) {
    std::string types =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
        R"(<Default Extension="xml" ContentType="application/xml"/>)"
        R"(<Override PartName="/word/document.xml" )"
        R"(ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>)";
    std::string rels =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" )"
        R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" )"
        R"(Target="word/document.xml"/></Relationships>)";
    std::string document =
        R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
        R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>)"
        R"(<w:p><w:r><w:t>姓名：{$name}</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t xml:space="preserve">再次：{$na</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>me}</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>地址：{$addr}</w:t></w:r></w:p>)"
        R"(<w:p><w:r><w:t>间隔：{$gap}。</w:t></w:r></w:p>)"
        R"(</w:body></w:document>)";
    write_zip(path, {{"[Content_Types].xml", types}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}

fs::path installed_soffice() {
    auto found = find_soffice();
    return found ? *found : fs::path();
}

// The `-` as output name sends the text to standard output, where run_captured collects it. A
// failed start and a non-zero exit code both give an empty string, so the text searches in the
// tests fail.
std::string pdf_text(fs::path const& pdf) {
    auto run = run_captured(SpawnRequest{"/usr/bin/pdftotext", {"-enc", "UTF-8", pdf.string(), "-"}, -1, {}});
    return run.ok() && run->exit_code == 0 ? run->output : std::string();
}

// googletest builds a new fixture for each test, so each has its own folder, template cache and
// office profile. `data` and `profile` are initialised from `dir`, so the members must stay
// declared in this order.
class LibreOfficeTest : public ::testing::Test {
protected:
    void SetUp() override {
        soffice = installed_soffice();
        ASSERT_FALSE(soffice.empty()) << "LibreOffice is not installed (scripts/setup.sh installs it)";
    }
    TempDir dir;
    fs::path soffice;
    // A space and "#" in the data folder: the profile URL must be percent-encoded for soffice.
    fs::path data = dir / "data dir #1";
    fs::path profile = data / "lo_profile";
};

// Follows one row through the engine: docx to flat ODF, three placeholders filled in turn, the
// result saved and converted twice. The values carry XML special characters, a CR LF pair,
// repeated spaces and a control character.
TEST_F(LibreOfficeTest, DocxTemplateIsFilledAndConvertedToPdfAndDocx) {
    fs::path template_path = dir / "通知 模板.docx";
    write_template_docx(template_path);

    auto fodt = template_to_fodt(soffice, profile, template_path, data / "template_cache");
    ASSERT_TRUE(fodt.ok()) << fodt.error().message;
    EXPECT_TRUE(fs::is_directory(profile));
    std::string text = fodt_to_text(fodt->xml);
    EXPECT_NE(text.find("姓名：{$name}"), std::string::npos) << text;
    // In the docx `{$na` and `me}` stand in two runs with different formatting, yet the text must
    // read as one placeholder. The count that follows includes it: one plain and one split make 2.
    EXPECT_NE(text.find("再次：{$name}"), std::string::npos) << text;
    EXPECT_EQ(count_placeholder(fodt->xml, "{$name}"), 2u);

    // Filling starts from a copy, and each call works on the XML that the one before returned.
    // `fodt->xml` stays as delivered for the comparison with the cached answer at the end.
    std::string xml = fodt->xml;
    auto name = fill_placeholder(xml, "{$name}", "张三 & <李四>");
    EXPECT_EQ(name.count, 2u);
    auto addr = fill_placeholder(name.xml, "{$addr}", "北京市\r\n海淀区");
    // ODF collapses runs of spaces in text, and U+0001 is not allowed in XML 1.0. `A    B` can
    // reach the docx only if the filling encodes the spaces and keeps the control character from
    // making the file unreadable.
    auto gap = fill_placeholder(addr.xml, "{$gap}", "A    B\x01");
    EXPECT_EQ(addr.count, 1u);
    EXPECT_EQ(gap.count, 1u);

    fs::path work = dir / "work";
    fs::create_directories(work);
    fs::path row = work / "001_张三.fodt";
    ASSERT_TRUE(write_file(row, gap.xml).ok());

    fs::path out = dir / "输出";
    auto pdf = convert_with_soffice(soffice, profile, "pdf", out, {row}, 120s);
    ASSERT_TRUE(pdf.ok()) << pdf.error().message;
    auto docx = convert_with_soffice(soffice, profile, "docx:MS Word 2007 XML", out, {row}, 120s);
    ASSERT_TRUE(docx.ok()) << docx.error().message;

    std::string printed = pdf_text(out / "001_张三.pdf");
    EXPECT_NE(printed.find("姓名：张三 & <李四>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("再次：张三 & <李四>"), std::string::npos) << printed;
    EXPECT_NE(printed.find("地址：北京市\n海淀区"), std::string::npos) << printed;

    std::string word = read_zip_entry(out / "001_张三.docx", "word/document.xml");
    std::string word_text;
    // Only the markup is dropped and entities stay as they are, so the next search is for `&amp;`
    // and `&lt;` instead of the plain characters.
    strip_tags_into(word, word_text);
    EXPECT_NE(word_text.find("张三 &amp; &lt;李四&gt;"), std::string::npos) << word_text;
    EXPECT_NE(word_text.find("A    B"), std::string::npos) << word_text;

    // Unchanged template: the cache answers without LibreOffice.
    auto again = template_to_fodt(fs::path("/nonexistent/soffice"), profile, template_path, data / "template_cache");
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->xml, fodt->xml);
}

// A flat ODF template with two page styles whose headers differ, and tracked deletions of shapes
// LibreOffice does not write itself: one running from a table cell into the next, two overlapping.
std::string tracked_changes_template(std::string const& body) {
    std::string region;
    for (char const* id : {"d1", "d2", "d3", "d4"}) {
        region += fmt::format(R"(<text:changed-region text:id="{}"><text:deletion><office:change-info><dc:creator>审阅</dc:creator>)"
                              R"(<dc:date>2024-01-01T00:00:00</dc:date></office:change-info></text:deletion></text:changed-region>)",
                              id);
    }
    // A paragraph in style P2 names the master page Converted1 and so begins a page with the
    // header 页眉二, while paragraphs in Standard stand under 页眉一. The header in the PDF text thus
    // tells which page style a paragraph ended up in.
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
           R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:dc="http://purl.org/dc/elements/1.1/" )"
           R"(office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">)"
           R"(<office:styles><style:style style:name="Standard" style:family="paragraph"/></office:styles>)"
           R"(<office:automatic-styles><style:style style:name="P2" style:family="paragraph" style:parent-style-name="Standard" )"
           R"(style:master-page-name="Converted1"/><style:page-layout style:name="pm1"/></office:automatic-styles>)"
           R"(<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header>)"
           R"(<text:p>页眉一</text:p></style:header></style:master-page><style:master-page style:name="Converted1" )"
           R"(style:page-layout-name="pm1"><style:header><text:p>页眉二</text:p></style:header></style:master-page>)"
           R"(</office:master-styles><office:body><office:text><text:tracked-changes text:track-changes="false">)" +
           region + "</text:tracked-changes>" + body + "</office:text></office:body></office:document>";
}

// pdftotext ends each page with a form feed, so "a\fb\f" gives two pages: after the second,
// `start` equals the size and the loop ends. Without a final form feed, min turns npos into the
// size and the rest still counts as a page. Empty text gives none.
std::vector<std::string> pdf_pages(fs::path const& pdf) {
    std::vector<std::string> pages;
    std::string text = pdf_text(pdf);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
        end = std::min(text.find('\f', start), text.size());
        pages.push_back(text.substr(start, end - start));
    }
    return pages;
}

TEST_F(LibreOfficeTest, TrackedChangesOfRareShapesAreAcceptedAsWordShowsThem) {
    // A deleted break before a paragraph that begins the second page style, as LibreOffice writes
    // a docx's deleted section break: the joined paragraph is on the second style's page.
    fs::path template_path = dir / "分节.fodt";
    // Deletion d1 begins inside a placeholder and ends in the next paragraph, taking 删, the
    // paragraph break and 除 with it. What remains on both sides, `节末{$a` and `}次节`, must join into
    // one paragraph with a whole placeholder.
    testing::write_text_file(template_path,
                             tracked_changes_template(R"(<text:p text:style-name="Standard">第一节</text:p>)"
                                                      R"(<text:p text:style-name="Standard">节末{$a<text:change-start text:change-id="d1"/>删</text:p>)"
                                                      R"(<text:p text:style-name="P2">除<text:change-end text:change-id="d1"/>}次节</text:p>)"));
    auto fodt = template_to_fodt(soffice, profile, template_path, data / "template_cache");
    ASSERT_TRUE(fodt.ok()) << fodt.error().message;
    EXPECT_NE(fodt_to_text(fodt->xml).find("节末{$a}次节"), std::string::npos) << fodt->xml;

    // d2 begins in the first cell and ends in the second: 删 and 除 must go while the cells stay
    // apart. d3 covers x and y, d4 covers y and z, so together they leave 前后.
    std::string shapes = accept_tracked_changes(tracked_changes_template(
        R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
        R"(<table:table-cell office:value-type="string"><text:p>甲{$a}<text:change-start text:change-id="d2"/>删</text:p>)"
        R"(</table:table-cell><table:table-cell office:value-type="string"><text:p>除<text:change-end text:change-id="d2"/>乙)"
        R"(</text:p></table:table-cell></table:table-row></table:table><text:p>前<text:change-start text:change-id="d3"/>x)"
        R"(<text:change-start text:change-id="d4"/>y<text:change-end text:change-id="d3"/>z<text:change-end text:change-id="d4"/>后</text:p>)"));

    fs::path work = dir / "work";
    fs::create_directories(work);
    ASSERT_TRUE(write_file(work / "分节.fodt", fill_placeholder(fodt->xml, "{$a}", "值").xml).ok());
    ASSERT_TRUE(write_file(work / "表格.fodt", fill_placeholder(shapes, "{$a}", "值").xml).ok());
    fs::path out = dir / "输出";
    std::vector<fs::path> rows{work / "分节.fodt", work / "表格.fodt"};
    auto pdf = convert_with_soffice(soffice, profile, "pdf", out, rows, 120s);
    ASSERT_TRUE(pdf.ok()) << pdf.error().message;
    auto docx = convert_with_soffice(soffice, profile, "docx:MS Word 2007 XML", out, rows, 120s);
    ASSERT_TRUE(docx.ok()) << docx.error().message;

    std::string printed = pdf_text(out / "表格.pdf");
    EXPECT_NE(printed.find("前后"), std::string::npos) << printed;
    std::string word = read_zip_entry(out / "表格.docx", "word/document.xml");
    std::string word_text;
    strip_tags_into(word, word_text);
    // An empty text would pass this check as well; the fatal checks for 甲值 and 乙 that follow rule
    // that out.
    EXPECT_EQ(word_text.find("删"), std::string::npos) << word_text;
    // Each text in a cell of its own.
    size_t first = word.find("甲值");
    size_t second = word.find("乙");
    ASSERT_NE(first, std::string::npos) << word;
    ASSERT_NE(second, std::string::npos) << word;
    // The first cell must close between the two texts. In a merged cell the next `</w:tc>` would
    // come after 乙, and with none left npos is larger than `second`; either way the comparison
    // fails.
    EXPECT_LT(word.find("</w:tc>", first), second) << word;
    EXPECT_NE(read_zip_entry(out / "分节.docx", "word/document.xml").find("次节"), std::string::npos);

    auto pages = pdf_pages(out / "分节.pdf");
    ASSERT_EQ(pages.size(), 2u) << pdf_text(out / "分节.pdf");
    EXPECT_NE(pages[0].find("页眉一"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find("第一节"), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("页眉二"), std::string::npos) << pages[1];
    EXPECT_NE(pages[1].find("节末值次节"), std::string::npos) << pages[1];
}

// soffice exits with 0 here although the file, which the test does not create, could not be
// loaded. The expected message shows both: the exit code 0 and the line from the log that makes
// the run a failure.
TEST_F(LibreOfficeTest, PrintOfAFileThatCannotBeLoadedFails) {
    auto printed = print_with_soffice(soffice, profile, "Tesvane-Missing-Printer", {dir / "missing.pdf"}, 120s);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().message, "LibreOffice 打印失败（退出码 0）：Error: source file could not be loaded");
}

TEST_F(LibreOfficeTest, TimeLimitKillsSofficeWithTheWorkerItStarted) {
    fs::path input = dir / "slow.fodt";
    testing::write_text_file(input, "<?xml version=\"1.0\"?><office:document/>");
    auto child = start_convert(soffice, profile, "pdf", dir / "out", {input});
    ASSERT_TRUE(child.ok()) << child.error().message;
    // The child's pid is also the id of its process group. It is read now because the child is
    // moved into wait_soffice later.
    auto group = static_cast<pid_t>(child->child->pid());
    // Wait until soffice has started its worker, so the kill must reach a grandchild.
    ASSERT_TRUE(eventually([&] { return has_member_named(group, "soffice.bin"); }, 30s));
    ChildPidList list;
    auto status = wait_soffice(std::move(child).value(), 0ms, k_convert_word, {&list, ChildOwner::Generation});
    ASSERT_FALSE(status.ok());
    // The tail of soffice's log follows this sentence and can vary, so only the beginning is
    // compared.
    EXPECT_TRUE(status.error().message.starts_with("LibreOffice 超过 0 秒没有响应，已终止。")) << status.error().message;
    EXPECT_TRUE(list.copy().empty());
    EXPECT_TRUE(eventually([&] { return group_members(group).empty(); }, 5s));
}

// A free port on the loopback interface, as the kernel picks one.
int free_loopback_port() {
    // Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Closing the
    // socket frees the port, so soffice could open it if it took a file name for an option. Any
    // failure gives 0, which the caller rejects.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool loopback_port_answers(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return answered;
}

// Read as options, the first name would make soffice listen on the port and the second would move
// its user profile into the working folder. Both effects are checked for, besides the conversions
// themselves.
TEST_F(LibreOfficeTest, TemplatesNamedLikeOptionsConvertAsFiles) {
    int port = free_loopback_port();
    ASSERT_GT(port, 0);
    // Relative paths from the working folder, as a user may give them.
    std::vector<std::string> names{fmt::format("--accept=socket,host=127.0.0.1,port={};urp;", port),
                                   "-env:UserInstallation=file:injected"};
    for (auto const& name : names) write_template_docx(dir / name);
    // The working folder belongs to the whole process, so it is put back before the results are
    // asserted.
    auto old_cwd = fs::current_path();
    fs::current_path(dir.path());

    std::atomic<bool> done{false};
    std::atomic<bool> port_opened{false};
    // A port opened by soffice may close again when it exits, so it is tried every 50 ms during
    // the conversions.
    std::thread watcher([&] {
        while (!done) {
            if (loopback_port_answers(port)) port_opened = true;
            std::this_thread::sleep_for(50ms);
        }
    });
    // Results are only collected here and judged after the join: a fatal assertion inside the loop
    // would destroy a joinable thread, which terminates the program.
    std::vector<Status> results;
    for (size_t i = 0; i < names.size(); ++i) {
        results.push_back(convert_with_soffice(soffice, profile, "fodt", dir / fmt::format("out{}", i), {names[i]}, 90s));
    }
    done = true;
    watcher.join();
    fs::current_path(old_cwd);

    EXPECT_FALSE(port_opened);
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(results[i].ok()) << results[i].error().message;
        std::vector<fs::path> produced;
        for (auto const& entry : fs::directory_iterator(dir / fmt::format("out{}", i))) produced.push_back(entry.path());
        ASSERT_EQ(produced.size(), 1u);
        EXPECT_EQ(produced[0].extension(), ".fodt");
        EXPECT_NE(fodt_to_text(read_text_file(produced[0])).find("{$name}"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(dir / "injected"));
}

// A forked program that starts one soffice through the runner, reports its process group and
// waits to be killed. The soffice listens on a pipe, so it runs until somebody ends it.
pid_t program_with_running_soffice(fs::path const& soffice, fs::path const& profile, fs::path const& temp,
                                   pid_t& group) {
    // Carries the pid of soffice from the forked program to the test. The parent closes its write
    // end before reading, so if the program dies before starting soffice, the read ends with
    // nothing instead of hanging.
    int report[2];
    if (pipe(report) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        setenv("TMPDIR", temp.c_str(), 1);
        auto child = spawn_soffice(soffice, profile, {fmt::format("--accept=pipe,name=tesvane_{};urp;", getpid())}, {});
        // 0 stands for a failed start. The caller must test for it before signalling the group,
        // because a kill aimed at group 0 hits the caller's own group.
        pid_t started = child.ok() ? static_cast<pid_t>(child->child->pid()) : 0;
        [[maybe_unused]] auto written = write(report[1], &started, sizeof started);
        while (true) pause();
    }
    ::close(report[1]);
    group = 0;
    [[maybe_unused]] auto got = read(report[0], &group, sizeof group);
    ::close(report[0]);
    return pid;
}

// Observations are stored first and asserted after the processes have been dealt with, so a failed
// expectation does not leave a soffice running.
TEST_F(LibreOfficeTest, NoSofficeOutlivesAKilledProgramAndItsProfileStaysLeasedUntilTheLastEnds) {
    fs::create_directories(dir / "tmp");
    pid_t group = 0;
    pid_t program = program_with_running_soffice(soffice, profile, dir / "tmp", group);
    ASSERT_GT(program, 0);
    if (group <= 0) {
        ::kill(program, SIGKILL);
        ::waitpid(program, nullptr, 0);
        FAIL() << "soffice did not start";
    }
    bool started = eventually([&] { return has_member_named(group, "soffice.bin"); }, 60s);

    // Another process's soffice holds the profile: a run here takes a sibling.
    bool busy_elsewhere = ProfileLease::in_use(profile);
    auto lease = ProfileLease::acquire(profile);
    fs::path leased = lease.folder();
    lease = ProfileLease();

    ::kill(program, SIGKILL);
    int status = 0;
    ::waitpid(program, &status, 0);
    // SIGKILL gave the program no chance to clean up, so its soffice group has to end without any
    // help from it.
    bool all_ended = eventually([&] { return group_members(group).empty(); }, 10s);
    auto left = group_members(group);
    if (!left.empty()) ::kill(-group, SIGKILL);  // ours: the test started it

    ASSERT_TRUE(started);
    EXPECT_TRUE(busy_elsewhere);
    EXPECT_EQ(leased, dir / "data dir #1" / "lo_profile_alt_1");
    EXPECT_TRUE(all_ended) << left.size() << " left, the first " << (left.empty() ? "" : left[0].name);
    // The profile is free once the last process holding its lock has ended, which may be a moment
    // later. From then on the base folder is handed out again, not the sibling.
    EXPECT_TRUE(eventually([&] { return !ProfileLease::in_use(profile); }, 10s));
    EXPECT_EQ(ProfileLease::acquire(profile).folder(), profile);
}

}  // namespace
}  // namespace tesvane
