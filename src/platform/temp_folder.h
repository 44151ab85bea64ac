#pragma once
// The process's private temporary folder (mode 0700), standing in for the system temporary folder.

#include <filesystem>
#include <string>

#include "lib/result.h"

namespace tesvane {

//! One folder per process, made with mkdtemp under $TMPDIR (else /tmp) on first use and removed
//! with everything in it when the process exits normally. A failed attempt is retried by the next call.
//! Error: the system's text.
Result<std::filesystem::path> private_temp_dir();

//! Makes a fresh private folder under `base` (tests use it directly).
Result<std::filesystem::path> make_private_dir(std::filesystem::path const& base);

}  // namespace tesvane
