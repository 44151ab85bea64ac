// Printer list, queue count and purge through tesvane-printq against a private cupsd.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "printing/integration/cups_server.h"
#include "printing/print_queue.h"
#include "printing/print_target.h"
#include "printing/printers.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using testing::CupsServer;

// Each test gets a new fixture object, and with it its own server, directory and document. The
// tests queue jobs with lp, call the printing code, then ask the server what is left.
class CupsQueueTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so without a server neither the document is written nor
        // the test body run.
        if (!cups.failure().empty()) GTEST_SKIP() << cups.failure();
        testing::write_text_file(file, "queued text\n");
    }
    //! Submits the file with the given title, as the lp print runner does.
    void submit(std::string const& queue, std::string const& title) {
        // ASSERT_EQ needs a function returning void, and on failure it leaves only this helper;
        // the test body goes on.
        ASSERT_EQ(CupsServer::run({"lp", "-d", queue, "-t", title, file.string()}), 0) << title;
    }

    CupsServer cups;
    testing::TempDir dir;
    // Built from dir, so it has to be declared after it: members are initialised in declaration
    // order.
    std::filesystem::path file = dir / "doc.txt";
};

TEST_F(CupsQueueTest, ListsEveryQueueWithDefaultFirstAndItsState) {
    auto printers = list_system_printers();
    ASSERT_TRUE(printers.ok()) << printers.error().message;
    // The comparison covers order as well as content. A rejecting queue still reads 就绪, because
    // the state tells whether the queue is stopped, not whether it accepts jobs.
    EXPECT_EQ(printers.value(), (std::vector<PrinterInfo>{{CupsServer::k_enabled, true, "就绪"},
                                                          {CupsServer::k_disabled, false, "已停止"},
                                                          {CupsServer::k_rejecting, false, "就绪"},
                                                          {CupsServer::k_chinese, false, "就绪"}}));
    // The fallback script goes through the same parser and must give the same list, so a caller
    // cannot tell which of the two answered.
    auto fallback = run_powershell(PRINTERS_FALLBACK_SCRIPT);
    ASSERT_TRUE(fallback.ok()) << fallback.error().message;
    auto fallback_list = parse_printer_list(fallback.value());
    ASSERT_TRUE(fallback_list.ok());
    EXPECT_EQ(fallback_list.value(), printers.value());
}

TEST_F(CupsQueueTest, AnOfflineQueueIsListedOfflineAndGetsANote) {
    ASSERT_TRUE(cups.set_state_reason(CupsServer::k_chinese, "offline-report"));
    auto target = resolve_print_target(CupsServer::k_chinese, std::nullopt);
    ASSERT_TRUE(target.ok()) << target.error().message;
    // Offline is no refusal: the target resolves and only carries a note, since the job can wait
    // in the queue.
    EXPECT_EQ(target->name, CupsServer::k_chinese);
    EXPECT_EQ(target->note, fmt::format("「{}」当前脱机，任务会先排在打印队列里。", CupsServer::k_chinese));
}

TEST_F(CupsQueueTest, FaxAndMissingQueuesAreRefused) {
    ASSERT_EQ(CupsServer::run({"/usr/sbin/lpadmin", "-p", "Office-Fax", "-E", "-v", "file:///dev/null"}), 0);
    // Asked for in lower case, while the message shows Office-Fax: the lookup ignores case and
    // reports the queue's own spelling.
    auto fax = resolve_print_target("office-fax", std::nullopt);
    ASSERT_FALSE(fax.ok());
    EXPECT_EQ(fax.error().message,
              "「Office-Fax」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。");
    auto missing = resolve_print_target("tesvane-gone", std::nullopt);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              "找不到打印机「tesvane-gone」，可能已被移除或改名。请在「一键打印」那行的打印机下拉里重新选择。");
}

TEST_F(CupsQueueTest, NoQueuesGiveAnEmptyListThatLeavesTheCacheAlone) {
    // The listing test expects exactly these four queues, so removing them leaves the server with
    // none.
    for (char const* queue : {CupsServer::k_enabled, CupsServer::k_disabled, CupsServer::k_rejecting, CupsServer::k_chinese}) {
        ASSERT_EQ(CupsServer::run({"/usr/sbin/lpadmin", "-x", queue}), 0) << queue;
    }
    auto output = run_powershell(PRINTERS_CIM_SCRIPT);
    ASSERT_TRUE(output.ok()) << output.error().message;
    // No queues is a successful run that prints an empty JSON array, which keeps it apart from a
    // failed listing.
    EXPECT_EQ(output.value(), "[]\n");
    AppState state;
    // Seeded so that an overwrite would show: a warm-up that stored the empty list would leave no
    // front entry named Earlier.
    store_printer_cache(state, {{"Earlier", true, ""}});
    warm_printer_cache(state);
    EXPECT_EQ(cached_printers(state)->front().name, "Earlier");
    // An empty name asks for no particular printer, so the error speaks of a system with no
    // printers rather than of a name not found.
    auto target = resolve_print_target("", std::nullopt);
    ASSERT_FALSE(target.ok());
    EXPECT_EQ(target.error().message, "系统里没有检测到打印机，请先在 Windows 里添加打印机。");
}

TEST_F(CupsQueueTest, WarmUpFillsTheCache) {
    AppState state;
    warm_printer_cache(state);
    auto cached = cached_printers(state);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->size(), 4u);
}

TEST_F(CupsQueueTest, CountsOnlyUnfinishedJobs) {
    submit(CupsServer::k_disabled, "/out/001.pdf");
    submit(CupsServer::k_disabled, "/out/002.pdf");
    submit(CupsServer::k_enabled, "/out/003.pdf");
    submit(CupsServer::k_chinese, "/out/004.pdf");
    // Printing goes on in the server after lp returns. Without these waits a job still under way
    // could be counted as unfinished.
    ASSERT_TRUE(cups.wait_until_drained(CupsServer::k_enabled, 20));
    ASSERT_TRUE(cups.wait_until_drained(CupsServer::k_chinese, 20));
    EXPECT_EQ(count_queued_jobs(CupsServer::k_disabled).value(), 2u);
    EXPECT_EQ(count_queued_jobs(CupsServer::k_enabled).value(), 0u);  // the completed job is history
    EXPECT_EQ(count_queued_jobs(CupsServer::k_chinese).value(), 0u);
    // An unknown queue counts as zero and is not an error.
    EXPECT_EQ(count_queued_jobs("no-such-queue").value(), 0u);
}

TEST_F(CupsQueueTest, PurgeWithdrawsTheListedDocumentsOnly) {
    submit(CupsServer::k_disabled, "/out/1001.pdf");  // another row's file ending the same way
    submit(CupsServer::k_disabled, "/out/001.pdf");
    submit(CupsServer::k_disabled, "/out/003_张三.pdf");
    submit(CupsServer::k_disabled, "002.PDF");  // a bare name in another case
    // The empty entry matches no job but keeps its place, so 003_张三.pdf is position 4 and not 3.
    auto positions = purge_print_jobs(CupsServer::k_disabled, {"001.pdf", "002.pdf", "", "003_张三.pdf"});
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    // Positions count from 1 in the request but come in the order of the jobs: 001.pdf (1) was
    // submitted first, then 003_张三.pdf (4), then 002.PDF (2). The whole file name must match, so
    // /out/1001.pdf stays although it ends in 001.pdf.
    EXPECT_EQ(positions->withdrawn, (std::vector<std::uint64_t>{1, 4, 2}));
    EXPECT_EQ(cups.unfinished_titles(CupsServer::k_disabled), (std::vector<std::string>{"/out/1001.pdf"}));
    // The purge leaves no list file behind once it is done.
    EXPECT_FALSE(std::filesystem::exists(purge_list_path().value()));
    // Purging again finds nothing left of them.
    auto again = purge_print_jobs(CupsServer::k_disabled, {"001.pdf"});
    ASSERT_TRUE(again.ok());
    // Nothing to withdraw is a success with an empty outcome.
    EXPECT_EQ(again.value(), PurgeOutcome{});
}

TEST_F(CupsQueueTest, PurgeTakesTheJobByItsIdAndNeverAnotherUsersJob) {
    // Three jobs share the file name 001.pdf, so the name alone cannot tell them apart; only the
    // id or the owner can.
    int ours = CupsServer::submit(CupsServer::k_disabled, "/out/001.pdf", file);
    int ours_earlier = CupsServer::submit(CupsServer::k_disabled, "/old/001.pdf", file);
    int theirs = CupsServer::submit(CupsServer::k_disabled, "/out/001.pdf", file, {"-U", "other"});
    ASSERT_TRUE(ours > 0 && ours_earlier > 0 && theirs > 0);
    // Asks the server again at each call, so every check sees the queue as it is then.
    auto queued = [&] { return cups.lpstat_jobs(CupsServer::k_disabled); };

    // Not handed over yet: nothing can be queued for it, whatever its name.
    auto none = purge_print_jobs(CupsServer::k_disabled, {"001.pdf"}, {{false, 0}});
    ASSERT_TRUE(none.ok()) << none.error().message;
    EXPECT_EQ(none.value(), PurgeOutcome{});
    EXPECT_EQ(queued().size(), 3u);

    // The second list runs parallel to the names: whether the row was handed over, then its job
    // id, with 0 for no id. Row 1 has neither name nor id and matches nothing; row 2 takes the job
    // with the id in ours, and the earlier job of the same file name stays.
    auto by_id = purge_print_jobs(CupsServer::k_disabled, {"", "001.pdf"}, {{true, 0}, {true, static_cast<std::uint32_t>(ours)}});
    ASSERT_TRUE(by_id.ok()) << by_id.error().message;
    EXPECT_EQ(by_id->withdrawn, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(queued(), (std::map<int, std::string>{{ours_earlier, CupsServer::user()}, {theirs, "other"}}));

    // Without an id the name decides, among our own jobs only.
    auto by_name = purge_print_jobs(CupsServer::k_disabled, {"001.pdf"});
    ASSERT_TRUE(by_name.ok()) << by_name.error().message;
    EXPECT_EQ(by_name->withdrawn, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(queued(), (std::map<int, std::string>{{theirs, "other"}}));
    // The file that passes the ids is gone after the purge, like the list of names.
    EXPECT_FALSE(std::filesystem::exists(purge_ids_path().value()));
}

TEST_F(CupsQueueTest, AJobThatCouldNotBeCancelledIsReportedAsKeptWithTheSpoolersReason) {
    // Under this policy the purge cannot cancel even the user's own job, which is how the test
    // reaches the kept branch.
    ASSERT_EQ(CupsServer::run({"/usr/sbin/lpadmin", "-p", "tesvane-keep", "-v", "file:///dev/null", "-o",
                               "printer-op-policy=no-cancel"}),
              0);
    // lpadmin ran without -E, so the new queue is stopped and rejects jobs. cupsaccept lifts only
    // the rejecting; the queue stays stopped and the job cannot finish before the purge.
    ASSERT_EQ(CupsServer::run({"/usr/sbin/cupsaccept", "tesvane-keep"}), 0);
    int kept = CupsServer::submit("tesvane-keep", "/out/001.pdf", file);
    ASSERT_GT(kept, 0);
    auto positions = purge_print_jobs("tesvane-keep", {"001.pdf"}, {{true, static_cast<std::uint32_t>(kept)}});
    // A refused cancel does not fail the call. The row moves from withdrawn to kept, and the
    // reason comes with it.
    ASSERT_TRUE(positions.ok()) << positions.error().message;
    EXPECT_TRUE(positions->withdrawn.empty());
    EXPECT_EQ(positions->kept, (std::vector<std::uint64_t>{1}));
    EXPECT_FALSE(positions->kept_reason.empty());
    EXPECT_EQ(cups.lpstat_jobs("tesvane-keep"), (std::map<int, std::string>{{kept, CupsServer::user()}}));
}

// CUPS_SERVER is pointed at a socket path where nothing listens, so the first listing and its
// fallback both fail, and the one message must hold both errors.
TEST_F(CupsQueueTest, AnUnreachableServerFailsBothWaysWithOneText) {
    ::setenv("CUPS_SERVER", (cups.dir() / "absent.sock").c_str(), 1);
    auto printers = list_system_printers();
    ASSERT_FALSE(printers.ok());
    auto const& text = printers.error().message;
    EXPECT_TRUE(text.starts_with("PowerShell 退出码 1：")) << text;
    EXPECT_NE(text.find("（退回 Get-Printer 也失败：PowerShell 退出码 1："), std::string::npos) << text;
    AppState state;
    warm_printer_cache(state);
    // A failed warm-up leaves the cache unset, which differs from a cache holding an empty list.
    EXPECT_FALSE(cached_printers(state).has_value());
    auto count = count_queued_jobs(CupsServer::k_disabled);
    ASSERT_FALSE(count.ok());
    EXPECT_TRUE(count.error().message.starts_with("退出码 1：")) << count.error().message;
}

//! A print server that takes each request and hangs up without an answer.
class HangingUpServer {
public:
    // The thread starts only after socket, bind and listen have all succeeded; ready() tells the
    // test whether they did.
    explicit HangingUpServer(std::filesystem::path path) : m_path(std::move(path)) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // string::copy writes no terminator. The structure was zeroed and the last byte is left
        // out of the copy, so the path always ends in a null; a longer path is cut.
        m_path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
        m_ready = m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(m_fd, 8) == 0;
        if (m_ready) m_thread = std::thread([this] { serve(); });
    }
    // The order matters: shutdown wakes the blocked accept, join waits for serve to return, and
    // only then is the descriptor closed. Closed earlier, its number could be reused while the
    // thread still accepts on it.
    ~HangingUpServer() {
        if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    HangingUpServer(HangingUpServer const&) = delete;
    HangingUpServer& operator=(HangingUpServer const&) = delete;
    bool ready() const { return m_ready; }

private:
    void serve() {
        while (true) {
            int client = ::accept(m_fd, nullptr, nullptr);
            // Any accept error ends the loop; the shutdown in the destructor relies on this.
            if (client < 0) return;
            char buffer[4096];
            // One read takes up the request, or its first 4096 bytes, before the close; the
            // content does not matter.
            [[maybe_unused]] auto got = ::read(client, buffer, sizeof buffer);
            ::close(client);
        }
    }
    std::filesystem::path m_path;
    int m_fd = -1;
    bool m_ready = false;
    std::thread m_thread;
};

TEST_F(CupsQueueTest, AServerThatHangsUpIsNamedAsNotAnsweringNeverAsSuccess) {
    HangingUpServer server(dir / "mute.sock");
    ASSERT_TRUE(server.ready());
    ::setenv("CUPS_SERVER", (dir / "mute.sock").c_str(), 1);
    // The three calls return different types, so each result is brought to a number or its error,
    // and one loop can check them all.
    std::vector<std::pair<char const*, Result<std::uint64_t>>> failures;
    failures.emplace_back("count", count_queued_jobs(CupsServer::k_disabled));
    auto newest = newest_queued_job(CupsServer::k_disabled);
    failures.emplace_back("newest job", newest.ok() ? Result<std::uint64_t>(newest.value()) : newest.take_error());
    auto purged = purge_print_jobs(CupsServer::k_disabled, {"001.pdf"});
    failures.emplace_back("purge", purged.ok() ? Result<std::uint64_t>(purged->withdrawn.size()) : purged.take_error());
    for (auto const& [what, result] : failures) {
        SCOPED_TRACE(what);
        ASSERT_FALSE(result.ok());
        // The purge gives the same Get-Jobs text as the count: it fails while listing the jobs,
        // before it cancels anything.
        EXPECT_EQ(result.error().message, "退出码 1：Get-Jobs: the print server did not answer");
    }
    auto printers = list_system_printers();
    ASSERT_FALSE(printers.ok());
    EXPECT_EQ(printers.error().message.find("Success"), std::string::npos) << printers.error().message;
}

}  // namespace
}  // namespace tesvane
