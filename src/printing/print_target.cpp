/*
 * Settles which one listed printer a run will use, or returns an error telling the user what to
 * choose. The choice, the virtual-printer check and the notice all work on one local list, taken
 * from a non-empty snapshot or else freshly enumerated. The virtual check comes after the choice,
 * so it covers a default printer as well as a named one.
 */
#include "printing/print_target.h"

#include <fmt/format.h>

#include "lib/unicode_text.h"
#include "printing/printers.h"

namespace tesvane {

bool is_virtual_printer(std::string const& name) {
    std::string lower = unicode_lower(name);
    // The words are in lower case because the name is folded first. A substring is enough:
    // "Microsoft Print to PDF" becomes "microsoft print to pdf" and matches.
    for (char const* word : {"print to pdf", "xps document writer", "onenote", "fax"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

Result<PrintTarget> resolve_print_target(std::string const& requested,
                                         std::optional<std::vector<PrinterInfo>> const& snapshot,
                                         PrinterLister const& list) {
    // chosen points into this vector, so the vector must stay unchanged until the name and status
    // have been copied out.
    std::vector<PrinterInfo> printers;
    if (snapshot && !snapshot->empty()) {
        printers = *snapshot;
    } else {
        auto listed = list();
        if (!listed.ok()) return listed.take_error();
        printers = std::move(listed.value());
    }
    if (printers.empty()) return make_error("系统里没有检测到打印机，请先在 Windows 里添加打印机。");

    std::string wanted = trim_unicode(requested);
    PrinterInfo const* chosen = nullptr;
    if (!wanted.empty()) {
        for (auto const& printer : printers) {
            if (ascii_lower(printer.name) == ascii_lower(wanted)) {
                chosen = &printer;
                break;
            }
        }
        // A missing named printer is an error rather than a reason to use the default, so
        // documents never come out on a printer the user did not pick.
        if (!chosen) {
            return make_error(fmt::format("找不到打印机「{}」，可能已被移除或改名。请在「一键打印」那行的打印机下拉里重新选择。", wanted));
        }
    } else {
        for (auto const& printer : printers) {
            if (printer.isDefault) {
                chosen = &printer;
                break;
            }
        }
        if (!chosen) return make_error("系统里没有设置默认打印机，请在「一键打印」那行的打印机下拉里选一台。");
    }
    if (is_virtual_printer(chosen->name)) {
        return make_error(fmt::format("「{}」是虚拟打印机，每打一份都要弹一次保存框，不能汇单通。请在「一键打印」那行的打印机下拉里选一台真实打印机。", chosen->name));
    }
    PrintTarget target{chosen->name, ""};
    // An empty status gives no notice. A printer marked "脱机" gets one but still resolves
    // successfully.
    if (!chosen->status.empty() && chosen->status != "就绪" && chosen->status != "打印中") {
        target.note = fmt::format("「{}」当前{}，任务会先排在打印队列里。", chosen->name, chosen->status);
    }
    return target;
}

Result<PrintTarget> resolve_print_target(std::string const& requested,
                                         std::optional<std::vector<PrinterInfo>> const& snapshot) {
    return resolve_print_target(requested, snapshot, list_system_printers);
}

}  // namespace tesvane
