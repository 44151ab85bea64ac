#pragma once
// The process's private temporary folder (mode 0700), standing in for the system temporary folder.

#include <filesystem>
#include <string>

#include "lib/result.h"

namespace tesvane {

//! One folder per process, "tesvane-{pid}-XXXXXX" made with mkdtemp under $TMPDIR (else /tmp) on
//! first use, holding a lock file that the process keeps locked while it lives. A failed attempt
//! is retried by the next call. Error: the system's text.
Result<std::filesystem::path> private_temp_dir();

//! Removes this process's folder with everything in it (the filled documents hold personal data).
//! The host ends with _exit, so it calls this itself; a normal exit() also runs it.
void remove_private_temp_dir();

//! Makes a fresh private folder for this process under `base` (tests use it directly).
Result<std::filesystem::path> make_private_dir(std::filesystem::path const& base);

//! Removes the private folders under `base` that earlier runs left behind: only folders named
//! like ours, owned by the current user, whose owner no longer holds the lock on the folder's
//! lock file (a pid may belong to another pid namespace), or that are this process's from before
//! an exec. A folder without a lock file goes by its pid once it is a minute old. Returns how
//! many were removed.
size_t remove_stale_private_dirs(std::filesystem::path const& base);
//! The same under $TMPDIR (else /tmp), at start-up; logs what it removed.
size_t remove_stale_private_dirs();

}  // namespace tesvane
