/*
 * Gets the printer list as JSON from the queue helper, turns it into sorted PrinterInfo records
 * and keeps a copy in the shared application state. Enumeration tries one helper command and falls
 * back to a second when the first fails; both outputs go through the same tolerant parser. That
 * parser accepts several key spellings and value types, and leaves out elements without a usable
 * name instead of failing the list. The cache is replaced only by a non-empty list.
 */
#include "printing/printers.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/unicode_text.h"
#include "printing/queue_helper.h"

namespace tesvane {

Result<std::string> run_powershell(std::string const& script) {
    auto run = run_queue_helper(script, {});
    if (!run.ok()) return make_error(fmt::format("启动 PowerShell 失败：{}", run.error().message));
    // Checked before the exit code, so a run ended at its limit is reported as no answer instead
    // of as an exit code.
    if (run->timed_out) return queue_helper_silent_error();
    if (run->exit_code != 0) {
        return make_error(fmt::format("PowerShell 退出码 {}：{}", run->exit_code, trim_unicode(repair_utf8(run->err))));
    }
    return repair_utf8(run->out);
}

std::string printer_status_text(long long code) {
    switch (code) {
    case 0: return "";
    case 3: return "就绪";
    case 4: return "打印中";
    case 5: return "预热";
    case 6: return "已停止";
    case 7: return "脱机";
    default: return "未知";
    }
}

std::string unicode_lower(std::string_view text) {
    auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result, and with it the sort order, independent of the user's
    // language. Under Turkish rules "I" would become a dotless "ı".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool printer_sort_order(PrinterInfo const& a, PrinterInfo const& b) {
    // The default flag decides before any name is looked at: a default "Zebra" sorts ahead of a
    // non-default "alpha".
    if (a.isDefault != b.isDefault) return a.isDefault;
    return unicode_lower(a.name) < unicode_lower(b.name);
}

namespace {

using Json = nlohmann::json;

// The pointer leads into `element` and is valid only as long as that JSON value lives. Anything
// but an object gives null, so a stray number or null in the list ends up as no printer.
Json const* find_key(Json const& element, char const* key) {
    if (!element.is_object()) return nullptr;
    auto it = element.find(key);
    return it == element.end() ? nullptr : &*it;
}

std::string status_of(Json const& value) {
    // nlohmann counts unsigned values as integers too, so the second test leaves only signed ones
    // here. Parsed text gives a signed integer only for negative numbers: -1 lands here and
    // becomes "未知", while 3 takes the next branch.
    if (value.is_number_integer() && !value.is_number_unsigned()) return printer_status_text(value.get<long long>());
    if (value.is_number_unsigned()) {
        auto v = value.get<unsigned long long>();
        // A larger value would not fit the signed parameter, so it gives no status word.
        if (v > static_cast<unsigned long long>(INT64_MAX)) return "";
        return printer_status_text(static_cast<long long>(v));
    }
    if (value.is_number_float()) return "";
    if (value.is_string()) return value.get<std::string>();
    // Other types show as their JSON text: true becomes "true" and null becomes "null".
    return value.dump();
}

std::optional<PrinterInfo> printer_of(Json const& element) {
    Json const* name = find_key(element, "Name");
    if (!name) name = find_key(element, "name");
    PrinterInfo info;
    if (name && name->is_string()) info.name = trim_unicode(name->get<std::string>());
    // A missing, non-string or blank name drops the element, since a printer is addressed by its
    // name.
    if (info.name.empty()) return std::nullopt;
    for (char const* key : {"Default", "default", "IsDefault", "isDefault"}) {
        if (Json const* value = find_key(element, key)) {
            info.isDefault = value->is_boolean() && value->get<bool>();
            // The first spelling present decides, even when its value is not a boolean:
            // {"Default": 1, "isDefault": true} is not a default printer.
            break;
        }
    }
    Json const* status = find_key(element, "PrinterStatus");
    if (!status) status = find_key(element, "printerStatus");
    if (status) info.status = status_of(*status);
    Json const* offline = find_key(element, "WorkOffline");
    // Runs after the status was set because an offline flag overrides it: status 3 with
    // WorkOffline true reads "脱机", not "就绪".
    if (offline && offline->is_boolean() && offline->get<bool>()) info.status = "脱机";
    return info;
}

Result<Json> parse_json_text(std::string const& output) {
    // The whole output first: a single printer with "[" in its name must not be cut apart.
    try {
        return Json::parse(trim_unicode(output));
    } catch (Json::exception const&) {
    }
    // The second try copes with text around an array: "notice [{"Name":"A"}] done" is cut to
    // [{"Name":"A"}]. With no such bracket pair the whole text is parsed again, this time to
    // report the parser's message.
    auto first = output.find('[');
    auto last = output.rfind(']');
    std::string text = (first != std::string::npos && last != std::string::npos && first < last)
                           ? output.substr(first, last - first + 1)
                           : trim_unicode(output);
    try {
        return Json::parse(text);
    } catch (Json::exception const& e) {
        return make_error(fmt::format("解析打印机列表失败：{}", e.what()));
    }
}

}  // namespace

Result<std::vector<PrinterInfo>> parse_printer_list(std::string const& output) {
    auto parsed = parse_json_text(output);
    if (!parsed.ok()) return parsed.take_error();
    Json const& value = parsed.value();
    std::vector<PrinterInfo> printers;
    auto take = [&](Json const& element) {
        if (auto info = printer_of(element)) printers.push_back(std::move(*info));
    };
    if (value.is_array()) {
        for (auto const& element : value) take(element);
    } else {
        // A lone object counts as a list of one printer. A bare number, string or null passes
        // through the same path and gives an empty list, not an error.
        take(value);
    }
    // Names that differ only in case compare equal; the stable sort keeps them in the order the
    // helper gave.
    std::stable_sort(printers.begin(), printers.end(), printer_sort_order);
    return printers;
}

Result<std::vector<PrinterInfo>> list_system_printers() {
    auto output = run_powershell(PRINTERS_CIM_SCRIPT);
    // Only a failed run leads to the fallback. A first answer that is empty or cannot be parsed is
    // returned as it is.
    if (!output.ok()) {
        auto fallback = run_powershell(PRINTERS_FALLBACK_SCRIPT);
        if (!fallback.ok()) {
            return make_error(fmt::format("{}（退回 Get-Printer 也失败：{}）", output.error().message,
                                          fallback.error().message));
        }
        return parse_printer_list(fallback.value());
    }
    return parse_printer_list(output.value());
}

void store_printer_cache(AppState const& state, std::vector<PrinterInfo> const& printers) {
    // An empty enumeration must not wipe out a list that was found earlier.
    if (printers.empty()) return;
    // Copied outside the callback, so the work done while the cache is held is just a move.
    std::vector<PrinterInfo> copy = printers;
    state.printer_cache->with([&](auto& cache) { cache = std::move(copy); });
}

std::optional<std::vector<PrinterInfo>> cached_printers(AppState const& state) {
    return state.printer_cache->copy();
}

void warm_printer_cache(AppState const& state) {
    auto printers = list_system_printers();
    // A failed enumeration is dropped silently and leaves the cache as it was.
    if (printers.ok()) store_printer_cache(state, printers.value());
}

}  // namespace tesvane
