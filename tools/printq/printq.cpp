// tesvane-printq: printers, queue count and queue purge through libcups, in the output shapes the
// printing code reads (the printer JSON array, the count as the last line, one position per line).

#include <cups/cups.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "printing/purge_match.h"

namespace {

// Win32_Printer PrinterStatus numbers, which the printer list parser maps to its status words.
constexpr int k_status_idle = 3;
constexpr int k_status_printing = 4;
constexpr int k_status_stopped = 6;
constexpr int k_status_unknown = 2;

// Maps by name because the scales differ: CUPS stopped is 5 but comes out as 6, while idle and
// processing stay 3 and 4. A state of 0, used by both listings when none was reported, falls to
// unknown.
int win32_printer_status(int cups_state) {
    switch (cups_state) {
    case IPP_PSTATE_IDLE: return k_status_idle;
    case IPP_PSTATE_PROCESSING: return k_status_printing;
    case IPP_PSTATE_STOPPED: return k_status_stopped;
    default: return k_status_unknown;
    }
}

// Splits at commas, the separator list_printers puts between values, and tests how each piece
// starts. In "none,offline-report-warning" the first piece ends at 4, and the second starts at 5
// and matches.
bool reasons_say_offline(std::string_view reasons) {
    // Reasons may carry a severity suffix ("offline-report", "offline-report-warning").
    std::size_t start = 0;
    while (start <= reasons.size()) {
        std::size_t end = reasons.find(',', start);
        // The last piece has no comma after it; ending it at the size moves start past the size,
        // which stops the loop.
        if (end == std::string_view::npos) end = reasons.size();
        if (reasons.substr(start, end - start).starts_with("offline-report")) return true;
        start = end + 1;
    }
    return false;
}

//! The spooler's text for the last failure. A request that got no answer (the server closed the
//! connection or timed out) leaves the text of errno 0, "Success", or no error status at all.
std::string failure_reason() {
    char const* text = cupsLastErrorString();
    if (cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE || !text || !*text || std::string_view(text) == std::strerror(0)) {
        return "the print server did not answer";
    }
    return text;
}

int fail(std::string const& what) {
    std::cerr << what << ": " << failure_reason() << "\n";
    return 1;
}

std::string default_printer_name() {
    char const* name = cupsGetDefault2(CUPS_HTTP_DEFAULT);
    return name ? name : "";
}

//! Printers through the CUPS-Get-Printers operation, as Win32_Printer lists them.
int list_printers() {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    static char const* const attrs[] = {"printer-name", "printer-state", "printer-state-reasons"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, attrs);
    ipp_t* response = cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/");
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    if (!response) {
        // Not-found means that the server has no printers: an empty array and success.
        if (cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) return fail("CUPS-Get-Printers");
        std::cout << list.dump() << "\n";
        return 0;
    }
    // Statuses up to this one are the successful ones, including those that report ignored
    // attributes.
    if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        ippDelete(response);
        return fail("CUPS-Get-Printers");
    }
    // Fetched only after the status checks, because this lookup may send a request of its own and
    // overwrite cupsLastError.
    std::string const default_name = default_printer_name();
    std::string name;
    int state = 0;
    std::string reasons;
    // Turns the values gathered for one printer into an entry, then resets them so that the next
    // printer cannot inherit a state or reason it did not report. The name test drops groups
    // without a printer, such as the operation attributes that open a response.
    auto flush = [&] {
        if (!name.empty()) {
            nlohmann::ordered_json printer;
            printer["Name"] = name;
            printer["Default"] = name == default_name;
            printer["PrinterStatus"] = win32_printer_status(state);
            printer["WorkOffline"] = reasons_say_offline(reasons);
            list.push_back(std::move(printer));
        }
        name.clear();
        state = 0;
        reasons.clear();
    };
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr; attr = ippNextAttribute(response)) {
        char const* attr_name = ippGetName(attr);
        if (!attr_name) {
            // An attribute without a name separates two groups, so the printer before it is
            // complete.
            flush();
            continue;
        }
        std::string_view key = attr_name;
        if (key == "printer-name") {
            name = ippGetString(attr, 0, nullptr);
        } else if (key == "printer-state") {
            state = ippGetInteger(attr, 0);
        } else if (key == "printer-state-reasons") {
            // One attribute can carry several reasons; they are joined here for
            // reasons_say_offline to split again.
            for (int i = 0; i < ippGetCount(attr); ++i) {
                if (!reasons.empty()) reasons += ',';
                reasons += ippGetString(attr, i, nullptr);
            }
        }
    }
    // No separator follows the last group, so its printer is added here.
    flush();
    ippDelete(response);
    std::cout << list.dump() << "\n";
    return 0;
}

//! The second way, through the client's destination list (Get-Printer's shape: IsDefault).
int list_printers_fallback() {
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // A count of 0 means either no printers or a failed request, and only the last error tells
    // them apart.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
        return fail("cupsGetDests");
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (int i = 0; i < count; ++i) {
        cups_dest_t const& dest = dests[i];
        // An instance is a saved set of options for a printer, so skipping it keeps a printer from
        // appearing twice.
        if (dest.instance) continue;
        char const* state = cupsGetOption("printer-state", dest.num_options, dest.options);
        nlohmann::ordered_json printer;
        printer["Name"] = dest.name;
        printer["IsDefault"] = dest.is_default != 0;
        // Option values are text: "3" becomes 3 and then idle, while a missing state becomes 0 and
        // then unknown.
        printer["PrinterStatus"] = win32_printer_status(state ? std::atoi(state) : 0);
        list.push_back(std::move(printer));
    }
    // The JSON holds its own copies of the names, so the destinations can go before the list is
    // printed.
    cupsFreeDests(count, dests);
    std::cout << list.dump() << "\n";
    return 0;
}

//! Unfinished jobs of one printer: pending, held, processing and stopped.
struct QueueRead {
    int count = 0;
    cups_job_t* jobs = nullptr;
    // Frees the array with the count libcups returned for it, so the two must stay paired. The
    // struct owns the array; pass it by reference, as read_queue takes it.
    ~QueueRead() { if (jobs) cupsFreeJobs(count, jobs); }
};

// False means a real failure, with its reason left for fail to print. libcups signals failure with
// a negative count, which is reset to 0 so that neither a loop nor the destructor sees it.
bool read_queue(std::string const& printer, QueueRead& queue, bool own_only) {
    queue.count = cupsGetJobs2(CUPS_HTTP_DEFAULT, &queue.jobs, printer.c_str(), own_only ? 1 : 0, CUPS_WHICHJOBS_ACTIVE);
    if (queue.count >= 0) return true;
    // An unknown printer has no jobs, as Get-PrintJob with SilentlyContinue reports.
    queue.count = 0;
    return cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND;
}

// Relies on the numeric order of IPP job states: canceled, aborted and completed come after the
// unfinished ones.
bool unfinished(cups_job_t const& job) { return job.state < IPP_JSTATE_CANCELED; }

// An unset variable and an empty one look the same to the callers.
std::string env_text(char const* name) {
    char const* value = std::getenv(name);
    return value ? value : "";
}

int count_jobs() {
    std::string printer = env_text("TV_QUEUE_PRINTER");
    if (printer.empty()) {
        std::cout << 0 << "\n";
        return 0;
    }
    QueueRead queue;
    // Every user's jobs take room in the queue.
    if (!read_queue(printer, queue, false)) return fail("Get-Jobs");
    int unfinished_jobs = 0;
    for (int i = 0; i < queue.count; ++i) unfinished_jobs += unfinished(queue.jobs[i]) ? 1 : 0;
    std::cout << unfinished_jobs << "\n";
    return 0;
}

//! The highest job id among the printer's unfinished jobs (every user's), 0 when there is none:
//! a job submitted later gets a higher id.
int newest_job() {
    std::string printer = env_text("TV_QUEUE_PRINTER");
    QueueRead queue;
    if (!printer.empty() && !read_queue(printer, queue, false)) return fail("Get-Jobs");
    int newest = 0;
    for (int i = 0; i < queue.count; ++i) {
        if (unfinished(queue.jobs[i]) && queue.jobs[i].id > newest) newest = queue.jobs[i].id;
    }
    std::cout << newest << "\n";
    return 0;
}

bool read_list_file(std::string const& path, std::vector<std::string>& lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    lines = tesvane::split_purge_list(text.str());
    return true;
}

//! The user the jobs of this process are submitted as (lp and LibreOffice ask libcups the same way).
bool submitted_by_us(cups_job_t const& job) {
    char const* me = cupsUser();
    return job.user && me && std::string_view(job.user) == me;
}

//! Reads an optional list file named by the variable; false (with a message) when it is named but unreadable.
bool read_optional_list(char const* variable, char const* what, std::vector<std::string>& lines) {
    std::string path = env_text(variable);
    if (path.empty() || read_list_file(path, lines)) return true;
    std::cerr << "cannot read the " << what << " " << path << "\n";
    return false;
}

//! The spooler's text for the last failure, on one line.
std::string last_error_line() {
    std::string text = failure_reason();
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

int purge_jobs() {
    std::string printer = env_text("TV_PURGE_PRINTER");
    std::string list_path = env_text("TV_PURGE_LIST");
    std::vector<std::string> names;
    if (!read_list_file(list_path, names)) {
        std::cerr << "cannot read the purge list " << list_path << "\n";
        return 1;
    }
    std::vector<std::string> id_lines;
    std::vector<std::string> title_lines;
    if (!read_optional_list("TV_PURGE_IDS", "job id list", id_lines) ||
        !read_optional_list("TV_PURGE_TITLES", "job title list", title_lines)) {
        return 1;
    }
    std::vector<tesvane::PurgeEntry> entries = tesvane::purge_entries(names, id_lines, title_lines);
    if (printer.empty()) return 0;
    QueueRead queue;
    // Only our own jobs are listed: another user's job, whatever its name, is never ours to cancel.
    if (!read_queue(printer, queue, true)) return fail("Get-Jobs");
    for (int i = 0; i < queue.count; ++i) {
        cups_job_t const& job = queue.jobs[i];
        if (!unfinished(job) || job.id <= 0) continue;
        tesvane::QueuedJob seen{static_cast<std::uint32_t>(job.id), job.title ? job.title : "", submitted_by_us(job)};
        auto position = tesvane::purge_entry_of(seen, entries);
        if (!position) continue;
        if (cupsCancelJob2(CUPS_HTTP_DEFAULT, printer.c_str(), job.id, 0) <= IPP_STATUS_OK_EVENTS_COMPLETE) {
            std::cout << *position + 1 << "\n";
            continue;
        }
        // "Not possible": it has just finished, so it no longer waits to print. Any other refusal
        // leaves it queued, and the caller says so.
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_POSSIBLE) continue;
        std::cout << "kept\t" << *position + 1 << "\t" << last_error_line() << "\n";
    }
    return 0;
}

constexpr char const* k_usage =
    "usage: tesvane-printq [-NoProfile -NonInteractive -ExecutionPolicy Bypass] -Command COMMAND\n"
    "  printers           every printer as a JSON array (Name, Default, PrinterStatus, WorkOffline)\n"
    "  printers-fallback  the same from the destination list (Name, IsDefault, PrinterStatus)\n"
    "  count              the number of unfinished jobs (every user's) of TV_QUEUE_PRINTER, as the last line\n"
    "  newest-job         the highest job id among those jobs, 0 when there is none, as the last line\n"
    "  purge              cancels jobs of TV_PURGE_PRINTER and writes, for each job cancelled, the\n"
    "                     1-based position of its list entry on a line of its own; for a job found\n"
    "                     that the spooler would not cancel, \"kept<TAB>POSITION<TAB>REASON\"\n"
    "    TV_PURGE_LIST    file of document names, one per line (UTF-8, lines end at CR LF or LF)\n"
    "    TV_PURGE_IDS     optional file of job ids, line N for entry N of the list; an empty or\n"
    "                     missing line means no id is known for that entry, \">N\" that its job, if\n"
    "                     it has one, has an id above N (it was submitted after job N)\n"
    "    TV_PURGE_TITLES  optional file of the exact job titles the entries were submitted with, line\n"
    "                     N for entry N; an empty or missing line means the title is not known\n"
    "  A purge cancels only unfinished jobs of the user it runs as: the job with an entry's id; for an\n"
    "  entry without an id, the job whose title is the entry's title byte for byte, or, where no title\n"
    "  is known, a job whose name equals the entry (ignoring case) or ends with \"/\" and the entry;\n"
    "  either only above the entry's \">N\". An empty entry matches nothing.\n";

//! The command word: after "-Command" (the runner passes PowerShell's arguments), else the first
//! argument that is not a switch.
std::string command_word(int argc, char** argv) {
    // This pass runs first so that the word after "-Command" wins over any earlier plain word:
    // "printers -Command count" gives count. A "-Command" with nothing after it falls through to
    // the second pass, which skips it as a switch.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "-Command" && i + 1 < argc) return argv[i + 1];
    }
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        // This switch takes a value, which must be skipped too; otherwise "-ExecutionPolicy Bypass
        // count" would give Bypass.
        if (arg == "-ExecutionPolicy") { ++i; continue; }
        if (!arg.starts_with("-")) return std::string(arg);
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // Nobody can answer a password prompt: a request that needs one fails instead of waiting.
    cupsSetPasswordCB2([](char const*, http_t*, char const*, char const*, void*) -> char const* { return nullptr; },
                       nullptr);
    std::string command = command_word(argc, argv);
    if (command == "printers") return list_printers();
    if (command == "printers-fallback") return list_printers_fallback();
    if (command == "count") return count_jobs();
    if (command == "newest-job") return newest_job();
    if (command == "purge") return purge_jobs();
    std::cerr << k_usage;
    return 2;
}
