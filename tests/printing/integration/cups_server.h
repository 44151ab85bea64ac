#pragma once
// A private cupsd for one test: configuration in a temporary folder, a Unix socket, CUPS_SERVER
// pointing at it, queues made with lpadmin on file:///dev/null; stopped by its process id.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tesvane::testing {

class CupsServer {
public:
    //! The queues every test gets.
    static constexpr char const* k_enabled = "tesvane-ok";     //!< jobs complete (the default)
    static constexpr char const* k_disabled = "tesvane-held";  //!< jobs stay queued
    static constexpr char const* k_rejecting = "tesvane-rej";  //!< refuses new jobs
    static constexpr char const* k_chinese = "测试打印机";

    CupsServer();
    ~CupsServer();
    CupsServer(CupsServer const&) = delete;
    CupsServer& operator=(CupsServer const&) = delete;

    //! Empty when the server is up; otherwise why it could not be started (the test skips).
    std::string const& failure() const { return m_failure; }
    std::filesystem::path const& dir() const { return m_dir; }

    //! Runs a program to its end; its exit code (-1 when it could not run).
    static int run(std::vector<std::string> const& argv);
    //! Runs a program to its end; its standard output ("" when it could not run).
    static std::string output_of(std::vector<std::string> const& argv);

    //! Submits `file` with `lp -d QUEUE -t TITLE` and the extra arguments; the job id lp answers (0 on failure).
    static int submit(std::string const& queue, std::string const& title, std::filesystem::path const& file,
                      std::vector<std::string> const& extra = {});
    //! The user this process submits jobs as.
    static std::string user();
    //! Unfinished jobs of the queue as `lpstat -o QUEUE` lists them: job id and user, by id.
    std::map<int, std::string> lpstat_jobs(std::string const& queue) const;

    //! Job titles of the queue's unfinished jobs, oldest first (through lpstat, for cross-checks).
    std::vector<std::string> unfinished_titles(std::string const& queue) const;
    //! Job titles of the queue's completed jobs, oldest first.
    std::vector<std::string> completed_titles(std::string const& queue) const;
    //! Sets the queue's printer-state-reasons keyword (for example "offline-report"); true on success.
    bool set_state_reason(std::string const& queue, std::string const& reason) const;
    //! Waits up to `seconds` for the queue to hold no unfinished job.
    bool wait_until_drained(std::string const& queue, double seconds) const;

    //! The scheduler's process id (for stand-ins that stop or end it).
    pid_t pid() const { return m_pid; }
    //! Reaps a scheduler that has ended (or ends it) and starts it again on the same folder, its
    //! queues and jobs kept; true once it answers.
    bool restart();
    //! Lets a scheduler that a stand-in stopped (SIGSTOP) go on.
    void resume() const;

private:
    bool start();
    bool spawn_scheduler();
    void stop_scheduler();
    std::filesystem::path m_dir;
    pid_t m_pid = -1;
    std::string m_failure;
    std::string m_old_server;
    bool m_had_server = false;
};

//! Puts the build folder (where tesvane-printq is) in front of PATH for this process.
void put_build_dir_on_path();

}  // namespace tesvane::testing
