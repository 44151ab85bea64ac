/*
 * Runs a private CUPS scheduler for the integration tests and lets them submit jobs and query its
 * queues. Construction creates a temporary folder, writes the configuration, starts cupsd on a
 * socket inside that folder, then points both CUPS_SERVER and libcups at the socket before it
 * creates the queues. Command-line tools started later find the scheduler through the inherited
 * environment, while the title and state-reason calls go through libcups in this process. When a
 * step of the setup fails, m_failure holds the reason. Destruction stops the scheduler first, then
 * restores CUPS_SERVER and deletes the folder.
 */
#include "printing/integration/cups_server.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

namespace tesvane::testing {

namespace {

void write_file(std::filesystem::path const& path, std::string const& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Looks the program up on PATH and passes on the current environment, so changes made with setenv
// reach it. Standard output is discarded, standard error stays the caller's. The result is -1 when
// the start fails; otherwise the caller has to reap the pid.
pid_t spawn(std::vector<std::string> const& argv) {
    std::vector<char*> args;
    // The pointers borrow from argv, which outlives the spawn call; the closing nullptr marks the
    // end of the list.
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Only a successful connect counts, because a socket file can exist with nobody listening behind
// it.
bool socket_answers(std::filesystem::path const& socket_path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = socket_path.string();
    // Refusing equality too leaves room for the terminating zero, which the zeroed addr supplies
    // since copy writes none. With a 108-byte sun_path, 107 characters fit and 108 do not.
    if (path.size() >= sizeof addr.sun_path) {
        ::close(fd);
        return false;
    }
    path.copy(addr.sun_path, path.size());
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

}  // namespace

void put_build_dir_on_path() {
    std::string path = TESVANE_BINARY_DIR;
    if (char const* old = std::getenv("PATH")) path += std::string(":") + old;
    ::setenv("PATH", path.c_str(), 1);
}

// Waits for the program to end. A failed start and an end by a signal both give -1, so 0 means the
// program ran and succeeded.
int CupsServer::run(std::vector<std::string> const& argv) {
    pid_t pid = spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Captures standard output only and drops the exit status; a program that cannot be started gives
// an empty string. The parent closes its write end before reading, since the read would otherwise
// never see the end of the output.
std::string CupsServer::output_of(std::vector<std::string> const& argv) {
    int fds[2];
    if (::pipe(fds) != 0) return "";
    std::vector<char*> args;
    for (auto const& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    char buffer[4096];
    ssize_t got = 0;
    while (rc == 0 && (got = ::read(fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
    ::close(fds[0]);
    // Reaping comes after the pipe is drained: a child blocked on a full pipe would never end if
    // it were waited for first.
    if (rc == 0) ::waitpid(pid, nullptr, 0);
    return out;
}

int CupsServer::submit(std::string const& queue, std::string const& title, std::filesystem::path const& file,
                       std::vector<std::string> const& extra) {
    std::vector<std::string> argv{"lp", "-d", queue, "-t", title};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(file.string());
    // "request id is QUEUE-N (1 file(s))"
    std::string out = output_of(argv);
    // For queue "q" and "request id is q-12 (1 file(s))", the match is at 14, the number starts at
    // 14 + 1 + 1 = 16, and atoi stops at the space: 12. Without a match the result is 0.
    auto at = out.find(queue + "-");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + queue.size() + 1);
}

std::string CupsServer::user() { return cupsUser(); }

std::map<int, std::string> CupsServer::lpstat_jobs(std::string const& queue) const {
    std::map<int, std::string> jobs;
    std::istringstream lines(output_of({"lpstat", "-o", queue}));
    std::string id, user;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        // A line such as "q-12 root 1024 ..." yields job 12 of user root. Lines with fewer than
        // two fields or another queue's prefix are skipped.
        if (!(fields >> id >> user) || !id.starts_with(queue + "-")) continue;
        jobs[std::atoi(id.c_str() + queue.size() + 1)] = user;
    }
    return jobs;
}

CupsServer::CupsServer() {
    // The old value must be saved before start() overwrites the variable, so that the destructor
    // can put it back.
    if (char const* old = std::getenv("CUPS_SERVER")) {
        m_had_server = true;
        m_old_server = old;
    }
    if (!start()) return;
    put_build_dir_on_path();
}

bool CupsServer::start() {
    if (!std::filesystem::exists("/usr/sbin/cupsd")) {
        m_failure = "cupsd is not installed";
        return false;
    }
    char pattern[] = "/tmp/tv-cups-XXXXXX";
    if (!::mkdtemp(pattern)) {
        m_failure = "mkdtemp failed";
        return false;
    }
    // Set only once mkdtemp has filled in the pattern, so the destructor has a folder to remove
    // only if one was made.
    m_dir = pattern;
    // The scheduler's filters run as the lp user, which must reach the spool inside.
    ::chmod(m_dir.c_str(), 0755);
    for (char const* sub : {"spool", "cache", "state", "log", "ppd"}) std::filesystem::create_directory(m_dir / sub);
    std::filesystem::create_directory(m_dir / "tmp");
    ::chmod((m_dir / "tmp").c_str(), 01777);
    auto socket_path = m_dir / "cups.sock";
    write_file(m_dir / "cupsd.conf", "Listen " + socket_path.string() +
                                         "\nLogLevel warn\nWebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                         "MaxJobs 0\nPreserveJobHistory Yes\n"
                                         "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                         "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n"
                                         // For queues whose jobs nobody may cancel (printer-op-policy=no-cancel).
                                         "<Policy no-cancel>\n  <Limit Cancel-Job Cancel-Jobs Purge-Jobs>\n"
                                         "    AuthType Default\n    Require user tesvane-nobody\n    Order deny,allow\n  </Limit>\n"
                                         "  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n");
    // FileDevice is what lets the queues below use a file: URI as their device.
    write_file(m_dir / "cups-files.conf",
               "ServerRoot " + m_dir.string() + "\nRequestRoot " + (m_dir / "spool").string() + "\nTempDir " +
                   (m_dir / "tmp").string() + "\nCacheDir " + (m_dir / "cache").string() + "\nStateDir " +
                   (m_dir / "state").string() + "\nErrorLog " + (m_dir / "log/error_log").string() +
                   "\nAccessLog " + (m_dir / "log/access_log").string() + "\nPageLog " +
                   (m_dir / "log/page_log").string() + "\nFileDevice Yes\nSandboxing Relaxed\n");
    if (!spawn_scheduler()) return false;
    ::setenv("CUPS_SERVER", socket_path.c_str(), 1);
    // libcups keeps the server of the first connection; start from the new one.
    cupsSetServer(socket_path.c_str());
    std::string const lpadmin = "/usr/sbin/lpadmin";
    // The -E after -p enables each queue and makes it accept jobs, so the disabled and rejecting
    // states can only be set after this loop.
    for (char const* queue : {k_enabled, k_disabled, k_rejecting, k_chinese}) {
        if (run({lpadmin, "-p", queue, "-E", "-v", "file:///dev/null"}) != 0) {
            m_failure = std::string("lpadmin failed for ") + queue;
            return false;
        }
    }
    if (run({lpadmin, "-d", k_enabled}) != 0 || run({"/usr/sbin/cupsdisable", k_disabled}) != 0 ||
        run({"/usr/sbin/cupsreject", k_rejecting}) != 0) {
        m_failure = "queue states could not be set";
        return false;
    }
    return true;
}

bool CupsServer::spawn_scheduler() {
    auto socket_path = m_dir / "cups.sock";
    // With -f cupsd stays in the foreground, so m_pid is the scheduler itself and can be signalled
    // and reaped.
    m_pid = spawn({"/usr/sbin/cupsd", "-f", "-c", (m_dir / "cupsd.conf").string(), "-s",
                   (m_dir / "cups-files.conf").string()});
    if (m_pid < 0) {
        m_failure = "cupsd could not be started";
        return false;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!socket_answers(socket_path)) {
        // The waitpid notices a scheduler that exits early, for instance over its configuration,
        // without waiting out the 15 seconds.
        if (std::chrono::steady_clock::now() > deadline || ::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_failure = "cupsd did not come up";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The folder, configuration and socket path stay the same, so CUPS_SERVER remains valid.
bool CupsServer::restart() {
    stop_scheduler();
    return spawn_scheduler();
}

void CupsServer::resume() const {
    if (m_pid > 0) ::kill(m_pid, SIGCONT);
}

//! Ends the scheduler, a stopped one too, and reaps it; killed when it does not end in 5 s.
void CupsServer::stop_scheduler() {
    // SIGCONT goes along with SIGTERM because a stopped process does not act on SIGTERM until it
    // is continued.
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGCONT);
    ::kill(m_pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(m_pid, nullptr, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

CupsServer::~CupsServer() {
    stop_scheduler();
    if (m_had_server) {
        ::setenv("CUPS_SERVER", m_old_server.c_str(), 1);
    } else {
        ::unsetenv("CUPS_SERVER");
    }
    cupsSetServer(nullptr);
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

namespace {

// The 0 asks for the jobs of all users, not just the caller's. A count of zero or below gives an
// empty list, and a job without a title appears as an empty string.
std::vector<std::string> job_titles(std::string const& queue, int which) {
    cups_job_t* jobs = nullptr;
    int count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, queue.c_str(), 0, which);
    // The scheduler lists completed jobs by completion time; submission order is the job id.
    std::map<int, std::string> by_id;
    for (int i = 0; i < count; ++i) by_id[jobs[i].id] = jobs[i].title ? jobs[i].title : "";
    if (count > 0) cupsFreeJobs(count, jobs);
    std::vector<std::string> titles;
    for (auto& [id, title] : by_id) titles.push_back(std::move(title));
    return titles;
}

}  // namespace

std::vector<std::string> CupsServer::unfinished_titles(std::string const& queue) const {
    return job_titles(queue, CUPS_WHICHJOBS_ACTIVE);
}

std::vector<std::string> CupsServer::completed_titles(std::string const& queue) const {
    return job_titles(queue, CUPS_WHICHJOBS_COMPLETED);
}

bool CupsServer::set_state_reason(std::string const& queue, std::string const& reason) const {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", 0, "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons", nullptr, reason.c_str());
    // cupsDoRequest frees the request itself, so only the response is left to delete.
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/admin/"));
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// Jobs that are held or stopped still count as unfinished and keep the wait going. The queue is
// looked at before the clock, so even a bound of 0 seconds returns true for an empty queue.
bool CupsServer::wait_until_drained(std::string const& queue, double seconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!unfinished_titles(queue).empty()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

}  // namespace tesvane::testing
