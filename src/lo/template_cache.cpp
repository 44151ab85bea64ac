#include "lo/template_cache.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "lib/unicode_text.h"
#include "lo/fodt_text.h"
#include "lo/runner.h"
#include "platform/file_errors.h"
#include "platform/owner_lock.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

std::mutex g_cache_mutex;

constexpr char const* k_data_disk_full = "数据目录所在磁盘空间不足";

std::string path_text(fs::path const& path) { return repair_utf8(path.string()); }

bool has_fodt_extension(fs::path const& path) { return ascii_lower(path.extension().string()) == ".fodt"; }

bool is_valid_cache_file(fs::path const& path) {
    std::error_code ec;
    // A link in its place is no file of the cache: converting anew replaces the link itself.
    auto status = fs::symlink_status(path, ec);
    if (ec || !fs::is_regular_file(status)) return false;
    auto size = fs::file_size(path, ec);
    return !ec && size > k_min_cache_bytes;
}

Result<TemplateFodt> read_cache_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    if (!in || in.bad()) return make_error("读取模板缓存失败");
    std::string xml = text.str();
    if (repair_utf8(xml) != xml) return make_error("读取模板缓存失败");
    // The template as it reads with its tracked changes accepted: deleted text holds no
    // placeholder, for the scan and the generation alike.
    return TemplateFodt{path, accept_tracked_changes(xml)};
}

// The owner pid of a work folder name "conv_{16 hex digits}_{pid}"; nothing for other names.
std::optional<pid_t> work_folder_owner(std::string_view name) {
    constexpr std::string_view prefix = "conv_";
    if (!name.starts_with(prefix) || name.size() < prefix.size() + 18 || name[prefix.size() + 16] != '_') {
        return std::nullopt;
    }
    for (char c : name.substr(prefix.size(), 16)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
    auto digits = name.substr(prefix.size() + 17);
    pid_t pid = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (error != std::errc() || end != digits.data() + digits.size() || pid <= 0) return std::nullopt;
    return pid;
}

// Work folders that conversions of runs now gone left behind (killed, or closed mid-conversion).
// This process's own are its own conversions' to clear.
void remove_left_work_folders(fs::path const& cache_dir) {
    std::error_code ec;
    for (fs::directory_iterator it(cache_dir, ec), end; !ec && it != end; it.increment(ec)) {
        auto owner = work_folder_owner(it->path().filename().string());
        if (!owner || *owner == getpid()) continue;
        struct stat info{};
        if (::lstat(it->path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid()) continue;
        if (!folder_owner_is_gone(it->path(), *owner, info.st_mtime)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
    }
}

}  // namespace

// Each byte is mixed in by XOR before the multiplication, which wraps modulo 2^64. Empty input
// returns the starting value unchanged.
std::uint64_t fnv1a_64(std::string_view bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

Result<TemplateStamp> read_template_stamp(fs::path const& template_path) {
    // Opened, not just looked at: a file without the right to read it cannot be converted either.
    UniqueFd file(::open(template_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info{};
    int error = !file ? errno : ::fstat(file.get(), &info) != 0 ? errno : 0;
    if (error == ENOENT || error == ENOTDIR) return make_error(fmt::format("模板不存在：{}", path_text(template_path)));
    if (error != 0) {
        return make_error(fmt::format("读不到模板：{}（{}）", path_text(template_path), file_error_reason(error)));
    }
    if (!S_ISREG(info.st_mode)) return make_error(fmt::format("读不到模板：{}（不是普通文件）", path_text(template_path)));
    TemplateStamp stamp;
    stamp.size = static_cast<std::uintmax_t>(info.st_size);
    stamp.seconds = info.st_mtim.tv_sec;
    stamp.write_nanos = info.st_mtim.tv_nsec;
    stamp.changed_seconds = info.st_ctim.tv_sec;
    stamp.changed_nanos = info.st_ctim.tv_nsec;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.inode = static_cast<std::uint64_t>(info.st_ino);
    return stamp;
}

std::string template_cache_key(fs::path const& template_path, TemplateStamp const& stamp) {
    return fmt::format("{}|{}|{}|{}|{}.{:09}|{}:{}", path_text(template_path), stamp.size,
                       stamp.seconds < 0 ? 0 : stamp.seconds, stamp.write_nanos, stamp.changed_seconds,
                       stamp.changed_nanos, stamp.device, stamp.inode);
}

fs::path template_cache_file(fs::path const& cache_dir, std::string_view key) {
    return cache_dir / fmt::format("tpl_{:016x}.fodt", fnv1a_64(key));
}

Result<TemplateFodt> template_to_fodt(fs::path const& soffice, fs::path const& profile_dir,
                                      fs::path const& template_path, fs::path const& cache_dir, Launcher& launcher) {
    // Held until the text is read: another template's conversion deletes every other cache file.
    std::lock_guard lock(g_cache_mutex);

    auto stamp = read_template_stamp(template_path);
    if (!stamp) return stamp.take_error();
    std::string key = template_cache_key(template_path, stamp.value());
    fs::path cache_file = template_cache_file(cache_dir, key);
    if (is_valid_cache_file(cache_file)) return read_cache_file(cache_file);

    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return make_error(fmt::format("创建缓存目录失败：{}", path_text(cache_dir)));

    fs::path work = cache_dir / fmt::format("conv_{:016x}_{}", fnv1a_64(key), getpid());
    fs::remove_all(work, ec);
    remove_left_work_folders(cache_dir);
    // Locked while this conversion uses it, so that another run's sweep leaves it alone.
    fs::create_directories(work, ec);
    UniqueFd work_lock = lock_folder_as_owner(work);

    auto converted = convert_with_soffice(soffice, profile_dir, "fodt", work, {template_path},
                                          k_template_convert_limit, {}, launcher);
    // LibreOffice's words on a full disk blame no disk; the template is not broken then.
    if (!converted && !has_room_for_a_file(cache_dir)) return make_error(k_data_disk_full);
    if (!converted) return make_error(fmt::format("把模板转成可编辑格式失败：{}", path_text(template_path)));

    fs::directory_iterator entries(work, ec);
    if (ec) return make_error("模板转换没有产出文件");
    std::optional<fs::path> produced;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(ec)) {
        if (ec) break;
        if (has_fodt_extension(entries->path())) {
            produced = entries->path();
            break;
        }
    }
    if (!produced && !has_room_for_a_file(cache_dir)) return make_error(k_data_disk_full);
    if (!produced) return make_error("模板转换没有产出 fodt（模板可能损坏）");

    fs::remove(cache_file, ec);
    fs::rename(*produced, cache_file, ec);
    if (ec) return make_error(fmt::format("写入模板缓存失败：{}", file_error_reason(ec.value())));
    fs::remove_all(work, ec);

    fs::directory_iterator others(cache_dir, ec);
    if (!ec) {
        for (auto end = fs::directory_iterator(); others != end; others.increment(ec)) {
            if (ec) break;
            fs::path entry = others->path();
            if (entry != cache_file && has_fodt_extension(entry)) {
                std::error_code ignored;
                fs::remove(entry, ignored);
            }
        }
    }
    return read_cache_file(cache_file);
}

}  // namespace tesvane
