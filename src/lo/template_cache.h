#pragma once
// Templates converted once to flat ODF (.fodt) and kept in a cache folder while they are unchanged.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "platform/process.h"

namespace tesvane {

inline constexpr std::chrono::seconds k_template_convert_limit{180};
//! A cache file of this size or smaller is treated as a broken conversion.
inline constexpr std::uintmax_t k_min_cache_bytes = 200;

//! 64-bit FNV-1a.
std::uint64_t fnv1a_64(std::string_view bytes);

//! What tells one state of a template file from another. Besides its size and last-write second,
//! the write and change times to the nanosecond and the file itself (device, inode): a template
//! rewritten with the same size and its old write time put back (`touch -r`, `cp -p`) still
//! carries a new change time, which nobody can set.
struct TemplateStamp {
    std::uintmax_t size = 0;
    std::int64_t seconds = 0;  //!< last write, whole seconds since 1970
    long write_nanos = 0;      //!< within that second
    std::int64_t changed_seconds = 0;
    long changed_nanos = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

//! The template's stamp, taken from the opened file (a FIFO is not waited on). Errors
//! "模板不存在：{}" (path), "读不到模板：{}（{reason}）" (path, the system's reason or "不是普通文件").
Result<TemplateStamp> read_template_stamp(std::filesystem::path const& template_path);

//! "{path}|{size}|{seconds}|{write nanos}|{changed seconds}.{changed nanos}|{device}:{inode}",
//! the path text as given.
std::string template_cache_key(std::filesystem::path const& template_path, TemplateStamp const& stamp);

//! cache folder / "tpl_{hash:016x}.fodt".
std::filesystem::path template_cache_file(std::filesystem::path const& cache_dir, std::string_view key);

struct TemplateFodt {
    std::filesystem::path path;  //!< the cache file
    std::string xml;             //!< its text with tracked changes accepted, read before another conversion may replace it
};

//! The template as .fodt XML: from the cache when the template is unchanged (by its stamp), else converted by
//! soffice (180 s limit). One process-wide lock covers the conversion and the reading of the text.
//! Errors: those of read_template_stamp, "创建缓存目录失败：{}", "把模板转成可编辑格式失败：{}",
//! "模板转换没有产出文件", "模板转换没有产出 fodt（模板可能损坏）", "数据目录所在磁盘空间不足" (in their place when the
//! cache folder's disk is full), "写入模板缓存失败：{reason}", "读取模板缓存失败".
Result<TemplateFodt> template_to_fodt(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                                      std::filesystem::path const& template_path,
                                      std::filesystem::path const& cache_dir, Launcher& launcher = system_launcher());

}  // namespace tesvane
