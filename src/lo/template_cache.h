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

//! "{path}|{size}|{seconds}": the template's path text as given, its size and last-write second.
std::string template_cache_key(std::filesystem::path const& template_path, std::uintmax_t size, std::int64_t seconds);

//! cache folder / "tpl_{hash:016x}.fodt".
std::filesystem::path template_cache_file(std::filesystem::path const& cache_dir, std::string_view key);

struct TemplateFodt {
    std::filesystem::path path;  //!< the cache file
    std::string xml;             //!< its text with tracked changes accepted, read before another conversion may replace it
};

//! The template as .fodt XML: from the cache when the template is unchanged, else converted by
//! soffice (180 s limit). One process-wide lock covers the conversion and the reading of the text.
//! Errors: "读不到模板：{}", "创建缓存目录失败：{}", "把模板转成可编辑格式失败：{}",
//! "模板转换没有产出文件", "模板转换没有产出 fodt（模板可能损坏）", "写入模板缓存失败：{reason}", "读取模板缓存失败".
Result<TemplateFodt> template_to_fodt(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                                      std::filesystem::path const& template_path,
                                      std::filesystem::path const& cache_dir, Launcher& launcher = system_launcher());

}  // namespace tesvane
