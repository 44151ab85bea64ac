/*
 * Decides which outside program prints a batch, working from the mode, the configured component
 * path and two search functions. The overload taking a resource folder builds the real searches
 * and passes them to the other overload, which holds all the rules and touches the system only
 * through those searches.
 */
#include "printing/print_engine.h"

#include <fmt/format.h>

#include "lib/unicode_text.h"

namespace tesvane {

bool is_pdf_mode_path(std::string const& first_path) {
    // "A.PDF" and a bare "report" both give PDF mode, while "a.docx" gives Word mode.
    auto extension = std::filesystem::path(first_path).extension().string();
    return extension.empty() || ascii_lower(extension) == ".pdf";
}

EngineFinders system_engine_finders(std::optional<std::filesystem::path> const& resource_dir) {
    EngineFinders finders;
    // Captured by value, because the returned finders can outlive the caller's argument.
    finders.find_sumatra = [resource_dir](std::string const& configured) {
        return find_sumatra(configured, sumatra_search_dirs(resource_dir));
    };
    finders.locate_libreoffice = [] { return locate_libreoffice(); };
    return finders;
}

Result<PrintEngine> choose_print_engine(std::string const& sumatra_setting, bool pdf_mode, EngineFinders const& finders) {
    if (pdf_mode) {
        if (auto found = finders.find_sumatra(sumatra_setting)) return PrintEngine{PrintEngine::SumatraPdf{*found}};
        // A setting of blanks alone counts as not configured and goes on to LibreOffice; a real
        // path that was not found is refused, never silently replaced.
        std::string configured = trim_unicode(sumatra_setting);
        if (!configured.empty()) {
            return make_error(fmt::format(
                "设置里指定的打印组件找不到：{}。请到「设置 → 引擎与打印」里重新选 {} 的位置，或点「清除」改回自动查找。",
                configured, "SumatraPDF.exe"));
        }
        if (auto install = finders.locate_libreoffice()) return PrintEngine{PrintEngine::LibreOffice{*install}};
        return make_error(
            "打印需要 LibreOffice 或打印组件 SumatraPDF。建议装 SumatraPDF（「设置 → 引擎与打印」里有「下载 SumatraPDF」），打出来的就是 PDF 原样；装好后不用重启程序。");
    }
    if (auto install = finders.locate_libreoffice()) return PrintEngine{PrintEngine::LibreOffice{*install}};
    return make_error("打印 Word 文档需要 LibreOffice，请先安装 LibreOffice 再试。");
}

Result<PrintEngine> choose_print_engine(std::optional<std::filesystem::path> const& resource_dir,
                                        std::string const& sumatra_setting, bool pdf_mode) {
    return choose_print_engine(sumatra_setting, pdf_mode, system_engine_finders(resource_dir));
}

}  // namespace tesvane
