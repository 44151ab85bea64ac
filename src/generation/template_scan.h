#pragma once
// The template's variables: placeholders "{$name}" found in its plain text, obtained through LibreOffice and the cache.

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lo/engine.h"
#include "platform/process.h"

namespace tesvane {

//! Characters of the text (Unicode scalar values) that travel back to the page.
inline constexpr size_t SCAN_TEXT_CHARS = 2000;

//! The install hint shown when LibreOffice is missing.
inline constexpr char const* k_libreoffice_missing =
    "本机没找到 LibreOffice。生成和读模板都靠它，请先到「设置 → 引擎与打印」点「下载 LibreOffice」安装，装好回来自动就能用，不用重启程序。";

struct TemplateVar {
    std::string name;                 //!< as written between "{$" and "}"
    std::vector<std::string> tokens;  //!< distinct placeholder texts, in order of first occurrence
    bool operator==(TemplateVar const&) const = default;
};

struct TemplateScan {
    std::string path;  //!< exactly as the page sent it
    std::vector<TemplateVar> vars;
    std::string text;  //!< the first SCAN_TEXT_CHARS characters of the plain text
};

nlohmann::ordered_json to_json(TemplateScan const& scan);

//! "_", Alphabetic, or general category Nd, Nl or No.
bool is_name_char(char32_t c);

//! The variables of a text, in the order of their first placeholder.
std::vector<TemplateVar> scan_variables(std::string_view text);

//! What the scan reaches outside itself (tests replace the lookup and the launcher).
struct TemplateScanEnv {
    std::function<std::optional<LibreOfficeInstall>()> locate = [] { return locate_libreoffice(); };
    std::function<std::filesystem::path()> cache_dir;  //!< default: data_dir() / "template_cache"
    Launcher* launcher = &system_launcher();
};

//! The template's plain text through the cache. Errors: the install hint, the cache's texts.
Result<std::string> load_template_text(std::filesystem::path const& path, TemplateScanEnv const& env = {});

//! The body of scan_template. Error "模板不存在：{}" (path as sent) before LibreOffice is looked up.
//! Variables only found in attribute values (a link's target) come after those of the text.
Result<TemplateScan> scan_template(std::string const& path, TemplateScanEnv const& env = {});

}  // namespace tesvane
