/*
 * Tells the page which printers exist and which output files are already there. list_printers
 * answers from the cache in the shared AppState when it can, while refresh_printers skips it; both
 * reach the same helper, which enumerates on the blocking pool, stores the list and turns it into
 * JSON. The file check reads its three arguments first, then probes the disk on that pool and
 * replies with one string per name.
 */
#include "commands/printer_list_commands.h"

#include <fmt/format.h>

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/reply.h"
#include "generation/output_complete.h"
#include "generation/output_format.h"
#include "lib/unicode_text.h"
#include "printing/printers.h"

namespace tesvane {

namespace {

//! Enumerates on a pool thread; a fresh non-empty list replaces the cache.
CommandReply fetch_and_store_printers(AppState const& state) {
    auto listed = run_blocking(list_system_printers);
    if (!listed) return make_error(fmt::format("读取打印机列表失败：{}", listed.error().message));
    auto printers = std::move(listed).value();
    if (!printers) return printers.take_error();
    // A failed pool run or a failed enumeration has already returned, so it leaves the cached list
    // as it was.
    store_printer_cache(state, printers.value());
    return printers_to_json(printers.value());
}

}  // namespace

nlohmann::ordered_json printers_to_json(std::vector<PrinterInfo> const& printers) {
    // Starts as an array, so an empty printer list goes out as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& printer : printers)
        list.push_back({{"name", printer.name}, {"isDefault", printer.isDefault}, {"status", printer.status}});
    return list;
}

CommandReply list_printers(CommandEnv const& env, nlohmann::json const&) {
    if (auto cached = cached_printers(env.state)) return printers_to_json(*cached);
    return fetch_and_store_printers(env.state);
}

CommandReply refresh_printers(CommandEnv const& env, nlohmann::json const&) {
    return fetch_and_store_printers(env.state);
}

std::vector<std::string> existing_output_files(std::string const& output_dir, std::vector<std::string> const& names,
                                               std::string const& ext) {
    OutputFormat format = normalize_output_format(ext);
    // Joined as text, so a name can never replace the folder the way an absolute path operand would.
    std::string prefix = output_dir.ends_with('/') ? output_dir : output_dir + "/";
    std::vector<std::string> found;
    found.reserve(names.size());
    for (auto const& name : names) {
        // With folder "/out", extension "pdf" and names A and B, of which only B is complete, the
        // result is {"", "/out/B.pdf"}. The index ties each result to its name, so no slot may be
        // skipped. The probe uses the exact bytes; only the returned text is repaired.
        std::string candidate = fmt::format("{}{}.{}", prefix, name, format.ext);
        // A cut-short file is as absent as an empty one: the job would make it again.
        found.push_back(output_is_complete(candidate) ? repair_utf8(candidate) : std::string());
    }
    return found;
}

CommandReply detect_existing_files(CommandEnv const&, nlohmann::json const& args) {
    CommandArgs reader("detect_existing_files", args);
    auto output_dir = reader.string("outputDir");
    if (!output_dir) return output_dir.take_error();
    auto names = reader.strings("names");
    if (!names) return names.take_error();
    auto ext = reader.string("ext");
    if (!ext) return ext.take_error();

    // An empty folder would make the prefix "/" and probe the root, so a blank one is answered
    // here, still with one empty string per name.
    if (is_blank(*output_dir)) return nlohmann::ordered_json(std::vector<std::string>(names->size()));
    auto found = run_blocking([&] { return existing_output_files(*output_dir, *names, *ext); });
    if (!found) return make_error(fmt::format("检测输出目录失败：{}", found.error().message));
    return nlohmann::ordered_json(found.value());
}

}  // namespace tesvane
