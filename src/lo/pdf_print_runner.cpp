#include "lo/pdf_print_runner.h"

#include <fmt/format.h>
#include <unistd.h>

#include "lib/unicode_text.h"
#include "platform/temp_folder.h"

namespace tesvane {

namespace {

std::atomic<std::uint32_t> g_print_component_starts{0};

void remove_quietly(std::filesystem::path const& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

}  // namespace

std::string lp_job_title(std::filesystem::path const& file) {
    std::error_code ec;
    auto full = std::filesystem::absolute(file, ec);
    std::string title = ec ? file.string() : full.string();
    // CUPS replaces a job name longer than IPP's 255 octets by "Untitled", which no purge could
    // find again; the bare file name (at most 255 bytes on Linux) is kept whole.
    if (title.size() > k_ipp_name_max) title = file.filename().string();
    return title;
}

std::vector<std::string> lp_arguments(std::string const& printer, std::filesystem::path const& file) {
    // Absolute: a relative name starting with "-" would be read as an option.
    return {"-d", printer, "-t", lp_job_title(file), file_argument(file)};
}

// Later matches overwrite earlier ones: for the printer "Office" the output "Office-7 Office-12"
// gives 12. A match without a usable number leaves the last good id in place.
std::optional<std::uint32_t> lp_job_id(std::string_view output, std::string_view printer) {
    // With no name the prefix would be a bare "-" and match any hyphen before a number.
    if (printer.empty()) return std::nullopt;
    std::string const prefix = std::string(printer) + "-";
    std::optional<std::uint32_t> id;
    for (auto at = output.find(prefix); at != std::string_view::npos; at = output.find(prefix, at + 1)) {
        std::uint64_t value = 0;
        std::size_t digits = 0;
        for (auto i = at + prefix.size(); i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i) {
            value = value * 10 + static_cast<std::uint64_t>(output[i] - '0');
            // Stopping at the eleventh digit keeps the value below 10^11, far from overflowing 64
            // bits; the count of 11 then fails the test below.
            if (++digits > 10) break;
        }
        // Accepts 1 to 2147483647, the positive range of a signed 32-bit integer; 0 stays free to
        // mean that no id is known.
        if (digits > 0 && digits <= 10 && value > 0 && value <= 0x7fffffff) id = static_cast<std::uint32_t>(value);
    }
    return id;
}

Status print_with_sumatra(std::filesystem::path const& lp, std::string const& printer,
                          std::vector<std::filesystem::path> const& files, std::chrono::milliseconds limit,
                          PidTracking tracking, std::atomic<bool> const* stop, SubmittedJobSink const& on_submitted,
                          WaitClock const& clock, Launcher& launcher) {
    if (files.empty()) return {};
    std::string first_error;
    auto note = [&](std::string text) {
        if (first_error.empty()) first_error = std::move(text);
    };
    bool timed_out = false;
    auto const start = clock.now();

    for (std::size_t index = 0; index < files.size(); ++index) {
        auto const& file = files[index];
        if (stop && stop->load()) {
            // Files not handed to lp must not count as printed.
            note(k_print_stopped_text);
            break;
        }
        auto n = g_print_component_starts.fetch_add(1);
        auto temp = private_temp_dir();
        if (!temp.ok()) {
            note(fmt::format("创建打印组件日志失败：{}", temp.error().message));
            continue;
        }
        auto log_path = temp.value() / fmt::format("tesvane_sumatra_{}_{}.log", ::getpid(), n);
        auto log = open_log_file(log_path);
        if (!log.ok()) {
            note(fmt::format("创建打印组件日志失败：{}", log.error().message));
            continue;
        }
        // lp answers its job id on standard output: into the same log, read before it is deleted.
        SpawnRequest request{lp, lp_arguments(printer, file), log.value().get(), {}, log.value().get()};
        auto started = launcher.launch(request);
        log = Result<UniqueFd>(UniqueFd());
        if (!started.ok()) {
            note(fmt::format("无法启动打印组件 SumatraPDF（{}）：{}", repair_utf8(lp.string()), started.error().message));
            continue;
        }
        auto child = std::move(started.value());
        std::uint32_t id = child->pid();
        if (tracking.list) register_pid(*tracking.list, id, tracking.owner);
        SentJob job{true, 0, lp_job_title(file)};
        if (on_submitted) on_submitted(index, job);
        auto finish_file = [&] {
            if (tracking.list) unregister_pid(*tracking.list, id);
            if (!on_submitted) return;
            if (auto queued = lp_job_id(read_log_file(log_path).value_or(""), printer)) {
                job.id = *queued;
                on_submitted(index, job);
            }
        };
        while (true) {
            auto state = child->poll();
            if (!state.ok()) {
                finish_file();
                note(fmt::format("等待打印组件退出失败：{}", state.error().message));
                remove_quietly(log_path);
                break;
            }
            if (state.value()) {
                finish_file();
                int code = *state.value();
                // lp that failed by itself queued nothing; one ended by a signal (a stop) may have.
                if (code != 0 && code < k_signal_exit_base && job.id == 0 && on_submitted) {
                    on_submitted(index, SentJob{});
                }
                if (code != 0 && first_error.empty()) {
                    std::string tail = read_log_tail(log_path);
                    note(is_blank(tail) ? fmt::format("打印组件返回失败（退出码 {}）", code)
                                        : fmt::format("打印组件返回失败（退出码 {}）：{}", code, tail));
                }
                remove_quietly(log_path);
                break;
            }
            if (clock.now() - start > limit) {
                child->kill_tree();
                child->wait(k_reap_bound);
                finish_file();
                remove_quietly(log_path);
                timed_out = true;
                break;
            }
            // lp's end cuts the pause short, so its job id is read at once.
            clock.pause({child.get()}, k_print_component_poll_interval);
        }
        if (timed_out) break;
    }
    if (timed_out) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return make_error(fmt::format("打印超过 {} 秒没有响应，已终止（打印机可能离线、卡纸或缺纸）", seconds));
    }
    if (!first_error.empty()) return make_error(first_error);
    return {};
}

}  // namespace tesvane
