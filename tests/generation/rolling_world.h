#pragma once
// A scripted world for the rolling conversion: a fake clock, fake soffice processes that deliver
// their files at planned times, a fake file system and a recording event sink.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "generation/rolling_conversion.h"
#include "lib/events.h"
#include "platform/process.h"

namespace tesvane::testing {

using Ms = std::chrono::milliseconds;

//! What one soffice call does, times counted from its start.
struct BatchPlan {
    std::vector<std::optional<Ms>> appear;  //!< per file: when its output appears; absent: never
    std::optional<Ms> exit_at;              //!< absent: runs until killed
    std::string log;                        //!< written to its error output
    std::optional<std::string> start_error; //!< the launch fails with this system text
    bool zero_size = false;                 //!< outputs appear with 0 bytes
    bool ignores_kill = false;              //!< neither a kill nor a wait ends it
    //! Each output appears cut short, beside its lock file, and is whole this long after (when
    //! the process still runs then).
    Ms writing_for{0};
    //! With `writing_for`: the lock file stays this long after its output is whole, as LibreOffice
    //! drops it only after closing the file.
    Ms lock_kept_for{0};
    std::vector<size_t> never_whole;        //!< these outputs stay cut short (a full disk)
    int exit_code = 0;                      //!< when it ends by itself
    //! A file written just as the end is observed: after that pass's deliveries, before its end query.
    std::optional<size_t> written_at_end;
    //! Its outputs take the inodes of removed files first, as ext4 hands a freed one to the next file.
    bool reuses_freed_inodes = false;
    //! The write and change time its outputs get, on the file system's clock (a server's clock
    //! behind this machine's): counted from the fake clock's zero. Absent: the fake clock's now.
    std::optional<Ms> dated;
};

//! Plan of a well-behaved batch: file i appears at (i + 1) * step, exit right after the last.
inline BatchPlan steady_plan(size_t files, Ms step = Ms(1000)) {
    BatchPlan plan;
    for (size_t i = 0; i < files; ++i) plan.appear.push_back(step * static_cast<long>(i + 1));
    plan.exit_at = step * static_cast<long>(files) + Ms(10);
    return plan;
}

class RecordingSink : public EventSink {
public:
    std::vector<std::pair<std::string, nlohmann::ordered_json>> events;
    std::function<void(nlohmann::ordered_json const&)> on_progress;  //!< called at every print-progress
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override {
        events.emplace_back(name, payload);
        if (name == "print-progress" && on_progress) on_progress(payload);
    }
    //! "seq status message" of every print-progress event, in order.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (auto const& [name, payload] : events) {
            if (name != "print-progress") continue;
            out.push_back(std::to_string(payload["seq"].get<std::uint64_t>()) + " " +
                          payload["status"].get<std::string>() + " " + payload["message"].get<std::string>());
        }
        return out;
    }
};

struct Launch {
    SpawnRequest request;
    Ms at{0};
};

//! The state of one fake soffice call; kept by the world after the conversion let go of it.
struct ProcState {
    std::uint32_t pid = 0;
    BatchPlan plan;
    std::vector<std::filesystem::path> outputs;
    std::vector<bool> written;
    Ms start{0};
    std::optional<Ms> killed_at;
    int kills = 0;
    bool reaped = false;

    bool ended(Ms now) const {
        if (killed_at) return true;
        return plan.exit_at && now >= start + *plan.exit_at;
    }
    //! When it ends, or ended; nothing while it would run on for ever.
    std::optional<Ms> end_time() const {
        if (killed_at) return killed_at;
        if (plan.exit_at) return start + *plan.exit_at;
        return std::nullopt;
    }
};

class World;

class FakeProcess : public Child {
public:
    FakeProcess(World& world, std::shared_ptr<ProcState> state) : m_world(world), m_state(std::move(state)) {}
    ProcState const& state() const { return *m_state; }
    std::uint32_t pid() const override { return m_state->pid; }
    Result<std::optional<int>> poll() override;
    void kill_tree() override;
    bool wait(std::chrono::milliseconds) override;

private:
    World& m_world;
    std::shared_ptr<ProcState> m_state;
};

class World : public Launcher, public FileProbe {
public:
    Ms now{0};
    std::map<std::filesystem::path, std::uintmax_t> files;  //!< path → size
    std::set<std::filesystem::path> cut;                     //!< files present but cut short
    //! Who each file is; a file put in `files` by a test is an old one (inode 0, written long ago).
    std::map<std::filesystem::path, FileStamp> stamps;
    std::vector<std::filesystem::path> removed;              //!< every removal asked for, done or not
    std::vector<std::filesystem::path> folders;              //!< paths that are folders (never delivered)
    //! Files whose removal fails with this reason (another owner's, immutable, a mount point).
    std::map<std::filesystem::path, std::string> pinned;
    //! Files whose removal reports success and leaves them (a probe that ignores failures).
    std::set<std::filesystem::path> sticky;
    std::set<std::filesystem::path> full_folders;  //!< folders whose disk has no room
    int temp_sweeps = 0;
    std::vector<BatchPlan> plans;  //!< one per launch, in order; missing ones: steady_plan
    std::vector<Launch> launches;
    std::vector<std::shared_ptr<ProcState>> processes;  //!< one per started call, in order
    std::vector<std::uint32_t> pids_seen_listed;
    ChildPidList* pid_list = nullptr;
    std::atomic<bool> pause{false};
    //! Called at every sleep with the time after it (tests set the pause from here).
    std::function<void(World&)> on_tick;

    std::vector<Ms> pauses;  //!< the length of every sleep, in order

    WaitClock clock() {
        return WaitClock{[this] { return std::chrono::steady_clock::time_point(now); },
                         [this](Ms pause_for) { pass_time(pause_for); },
                         [this](std::vector<Child*> const& children, Ms bound) { pass_time(until_exit(children, bound)); }};
    }

    void pass_time(Ms pause_for) {
        pauses.push_back(pause_for);
        now += pause_for;
        for (auto& process : processes) advance(*process);
        if (on_tick) on_tick(*this);
    }

    //! How long a sleep of at most `bound` lasts that the end of one of `children` cuts short.
    Ms until_exit(std::vector<Child*> const& children, Ms bound) const;

    std::vector<std::uint32_t> group_waits;  //!< killed groups waited for, in order
    GroupWait group_wait() {
        return [this](std::uint32_t pgid, std::chrono::milliseconds) { group_waits.push_back(pgid); };
    }

    Result<std::unique_ptr<Child>> launch(SpawnRequest const& request) override {
        size_t index = launches.size();
        launches.push_back({request, now});
        BatchPlan plan = index < plans.size() ? plans[index] : BatchPlan{};
        std::vector<std::filesystem::path> outputs = outputs_of(request);
        if (index >= plans.size()) plan = steady_plan(outputs.size());
        if (plan.start_error) return make_error(*plan.start_error);
        if (request.stderr_fd >= 0 && !plan.log.empty()) {
            [[maybe_unused]] auto written = ::write(request.stderr_fd, plan.log.data(), plan.log.size());
        }
        auto state = std::make_shared<ProcState>();
        state->pid = static_cast<std::uint32_t>(7000 + index);
        state->plan = plan;
        state->outputs = outputs;
        state->written.assign(outputs.size(), false);
        state->start = now;
        processes.push_back(state);
        return std::unique_ptr<Child>(std::make_unique<FakeProcess>(*this, state));
    }

    //! Writes a call's outputs whose time has come, each once, none after its end; a file being
    //! written is cut short, with its lock file, until its writing time is over.
    void advance(ProcState& process) {
        for (size_t i = 0; i < process.outputs.size() && i < process.plan.appear.size(); ++i) {
            auto const& at = process.plan.appear[i];
            if (!at) continue;
            Ms when = process.start + *at;
            auto const& output = process.outputs[i];
            if (!process.written[i]) {
                if (!alive_at(process, when)) continue;
                process.written[i] = true;
                files[output] = process.plan.zero_size ? 0 : 1024;
                stamps[output] = new_stamp(files[output], process.plan);
                bool stays_cut = std::count(process.plan.never_whole.begin(), process.plan.never_whole.end(), i) > 0;
                if (process.plan.writing_for > Ms(0) || stays_cut) {
                    cut.insert(output);
                    files[lock_file_of(output)] = 60;
                }
            }
            bool stays_cut = std::count(process.plan.never_whole.begin(), process.plan.never_whole.end(), i) > 0;
            if (cut.count(output) && !stays_cut && alive_at(process, when + process.plan.writing_for)) {
                cut.erase(output);
                if (process.plan.lock_kept_for == Ms(0)) files.erase(lock_file_of(output));
            }
            if (process.written[i] && !cut.count(output) && process.plan.lock_kept_for > Ms(0) &&
                alive_at(process, when + process.plan.writing_for + process.plan.lock_kept_for)) {
                files.erase(lock_file_of(output));
            }
        }
    }

    //! The call runs at `when`, and `when` has come.
    bool alive_at(ProcState const& process, Ms when) const {
        if (when > now) return false;
        if (process.killed_at && when > *process.killed_at) return false;
        return !(process.plan.exit_at && when > process.start + *process.plan.exit_at);
    }

    std::uint64_t next_inode = 100;
    std::vector<std::uint64_t> freed_inodes;  //!< of removed files, oldest first
    //! A file written now by a call with `plan`: a fresh inode (or a freed one), the fake clock
    //! (or the plan's date) as its write and change time.
    FileStamp new_stamp(std::uintmax_t size, BatchPlan const& plan) {
        std::uint64_t inode = next_inode++;
        if (plan.reuses_freed_inodes && !freed_inodes.empty()) {
            inode = freed_inodes.front();
            freed_inodes.erase(freed_inodes.begin());
        }
        auto time = plan.dated ? file_time_at(*plan.dated) : file_now();
        return FileStamp{1, inode, size, time, time};
    }
    static std::filesystem::file_time_type file_time_at(Ms at) {
        return std::filesystem::file_time_type(std::chrono::duration_cast<std::filesystem::file_time_type::duration>(at));
    }
    std::filesystem::file_time_type file_now() const { return file_time_at(now); }

    std::optional<FileStamp> stamp(std::filesystem::path const& path) override {
        if (!files.count(path)) return std::nullopt;
        auto it = stamps.find(path);
        auto long_ago = std::filesystem::file_time_type::min();
        return it != stamps.end() ? it->second : FileStamp{1, 0, files.at(path), long_ago, long_ago};
    }
    std::filesystem::file_time_type file_time_now() override { return file_now(); }

    bool delivered(std::filesystem::path const& path) override {
        for (auto const& folder : folders) if (folder == path) return false;
        auto it = files.find(path);
        return it != files.end() && it->second != 0 && !cut.count(path);
    }

    //! Outputs, lock files and others left in `dir`, cut ones marked "(cut)".
    std::vector<std::string> left_in(std::filesystem::path const& dir) const {
        std::vector<std::string> names;
        for (auto const& [path, size] : files) {
            if (path.parent_path() != dir) continue;
            names.push_back(path.filename().string() + (cut.count(path) ? " (cut)" : size == 0 ? " (empty)" : ""));
        }
        return names;
    }
    Status remove(std::filesystem::path const& path) override {
        removed.push_back(path);
        for (auto const& folder : folders)
            if (folder == path) return make_error("旧文件无法删除：" + path.string() + "（同名的是一个文件夹）");
        if (auto it = pinned.find(path); it != pinned.end() && files.count(path))
            return make_error("旧文件无法删除：" + path.string() + "（" + it->second + "）");
        if (sticky.count(path)) return {};
        if (auto it = stamps.find(path); it != stamps.end() && files.count(path)) freed_inodes.push_back(it->second.inode);
        files.erase(path);
        cut.erase(path);
        stamps.erase(path);
        return {};
    }
    bool has_room(std::filesystem::path const& dir) override { return !full_folders.count(dir); }
    //! Folders that take no file, with the reason.
    std::map<std::filesystem::path, std::string> unwritable;
    Result<std::filesystem::file_time_type> write_probe(std::filesystem::path const& dir) override {
        if (auto it = unwritable.find(dir); it != unwritable.end()) return make_error(it->second);
        return file_now();
    }
    void remove_temp_files(std::filesystem::path const&, std::filesystem::file_time_type,
                           std::filesystem::file_time_type) override {
        ++temp_sweeps;
    }

    //! The profile folder a launch was given ("-env:UserInstallation=" URL).
    std::string profile_of(size_t launch) const {
        for (auto const& arg : launches.at(launch).request.args) {
            if (arg.starts_with("-env:UserInstallation=")) return arg.substr(22);
        }
        return {};
    }

    //! The output each input file of the request becomes: --outdir + stem + target extension.
    static std::vector<std::filesystem::path> outputs_of(SpawnRequest const& request) {
        std::string format, dir;
        std::vector<std::filesystem::path> inputs;
        for (size_t i = 0; i < request.args.size(); ++i) {
            auto const& arg = request.args[i];
            if (arg == "--convert-to") format = request.args.at(++i);
            else if (arg == "--outdir") dir = request.args.at(++i);
            else if (!arg.starts_with("-")) inputs.emplace_back(arg);
        }
        std::string ext = format.substr(0, format.find(':'));
        std::vector<std::filesystem::path> outputs;
        for (auto const& input : inputs) outputs.push_back(std::filesystem::path(dir) / (input.stem().string() + "." + ext));
        return outputs;
    }
};

inline Ms World::until_exit(std::vector<Child*> const& children, Ms bound) const {
    Ms wake = now + bound;
    for (Child* child : children) {
        auto const* fake = dynamic_cast<FakeProcess const*>(child);
        if (!fake) continue;
        if (auto end = fake->state().end_time()) wake = std::min(wake, std::max(now, *end));
    }
    return wake - now;
}

inline Result<std::optional<int>> FakeProcess::poll() {
    if (m_world.pid_list) {
        auto listed = listed_pids(*m_world.pid_list, ChildOwner::Generation);
        if (std::find(listed.begin(), listed.end(), m_state->pid) != listed.end())
            m_world.pids_seen_listed.push_back(m_state->pid);
    }
    if (!m_state->ended(m_world.now)) return std::optional<int>();
    if (auto late = m_state->plan.written_at_end; late && !m_state->written.at(*late)) {
        m_state->written[*late] = true;
        m_world.files[m_state->outputs.at(*late)] = 512;
    }
    return std::optional<int>(m_state->killed_at ? 137 : m_state->plan.exit_code);
}

inline void FakeProcess::kill_tree() {
    ++m_state->kills;
    if (!m_state->killed_at && !m_state->plan.ignores_kill) m_state->killed_at = m_world.now;
}

inline bool FakeProcess::wait(std::chrono::milliseconds) {
    bool done = m_state->ended(m_world.now);
    if (done) m_state->reaped = true;
    return done;
}

}  // namespace tesvane::testing
