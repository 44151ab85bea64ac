/*
 * Finds the queue helper program, runs it with a script word and extra environment variables under
 * a time limit, and returns its exit code, output and error text. The error text goes through a
 * temporary log file that is read and removed after the run. An error Result means the helper
 * could not be run; a non-zero exit code or a timeout comes back inside HelperRun, for the caller
 * to check.
 */
#include "printing/queue_helper.h"

#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/temp_folder.h"

namespace tesvane {

namespace {

bool is_executable_file(std::filesystem::path const& path) {
    std::error_code ec;
    // Directories can carry the execute bit too, hence the test for a regular file.
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

std::string read_whole(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Numbers the runs so that two in one process, even at the same time, get different log files; the
// process id separates processes.
std::atomic<unsigned> g_helper_runs{0};

}  // namespace

std::optional<std::filesystem::path> queue_helper_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // A helper beside the running executable wins over one on PATH. If the link cannot be read,
    // the search goes straight to PATH.
    if (!ec && exe.has_parent_path() && is_executable_file(exe.parent_path() / k_queue_helper_name)) {
        return exe.parent_path() / k_queue_helper_name;
    }
    char const* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (auto const& dir : program_folders(path)) {
        if (is_executable_file(dir / k_queue_helper_name)) return dir / k_queue_helper_name;
    }
    return std::nullopt;
}

Result<HelperRun> run_queue_helper(std::string const& script, EnvVars const& env) {
    auto program = queue_helper_program();
    // Gives the system's "no such file" text, so callers can report a missing helper like any
    // other failed start.
    if (!program) return make_error(system_error_text(ENOENT));
    auto temp = private_temp_dir();
    if (!temp.ok()) return temp.take_error();
    // The error output goes to a file of its own, read back once the helper has ended.
    auto err_path = temp.value() / fmt::format("tesvane_printq_{}_{}.log", ::getpid(), g_helper_runs.fetch_add(1));
    auto err_fd = open_log_file(err_path);
    if (!err_fd.ok()) return err_fd.take_error();

    SpawnRequest request;
    request.program = *program;
    request.args = {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script};
    request.stderr_fd = err_fd.value().get();
    // Parameters travel as "NAME=value" strings, apart from the command line, so a printer name
    // with spaces or quotes needs no escaping.
    for (auto const& [name, value] : env) request.extra_env.push_back(name + "=" + value);
    auto run = run_captured(std::move(request), k_queue_helper_limit);
    // Lets go of the log's descriptor before the file is read back and removed.
    err_fd = Result<UniqueFd>(UniqueFd());
    std::string err = read_whole(err_path);
    std::error_code ignored;
    std::filesystem::remove(err_path, ignored);
    // Tested only after the log is gone, so a failed start leaves no file behind.
    if (!run.ok()) return run.take_error();
    return HelperRun{run->exit_code, std::move(run->output), std::move(err), run->timed_out};
}

Error queue_helper_silent_error() {
    return make_error(fmt::format("打印服务超过 {} 秒没有应答", k_queue_helper_limit.count()));
}

}  // namespace tesvane
