#pragma once
// The checks before anything is sent: which listed printer a run uses, and which program prints.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/result.h"

namespace tesvane {

//! The printer of a run: its name as listed, and the notice when it is not ready (or empty).
struct PrintTarget {
    std::string name;
    std::string note;
};

using PrinterLister = std::function<Result<std::vector<PrinterInfo>>()>;

//! True for names that would open a save dialog per document (PDF, XPS, OneNote, fax).
bool is_virtual_printer(std::string const& name);

//! Resolves the requested name (empty: the default printer) against the snapshot, or a fresh
//! enumeration through `list` when the snapshot is absent or empty (not stored in the cache).
Result<PrintTarget> resolve_print_target(std::string const& requested,
                                         std::optional<std::vector<PrinterInfo>> const& snapshot,
                                         PrinterLister const& list);
Result<PrintTarget> resolve_print_target(std::string const& requested,
                                         std::optional<std::vector<PrinterInfo>> const& snapshot);

}  // namespace tesvane
