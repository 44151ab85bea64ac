#pragma once
// Telling a live owner's work folder from a dead one's: a lock the owner holds on a file inside
// the folder for as long as it uses it. A pid alone cannot tell: a run in another pid namespace
// has a number that means nothing here, and pids are reused.

#include <sys/types.h>

#include <ctime>
#include <filesystem>

#include "platform/process.h"

namespace tesvane {

//! Name of the lock file inside an owned folder.
inline constexpr char const* k_owner_lock_name = ".owner.lock";

//! Opens an existing lock file without waiting (a FIFO would wait for a writer) and without
//! following a link; invalid unless it is a regular file. `flags`: O_RDONLY, O_RDWR, O_CREAT...
UniqueFd open_lock_file(std::filesystem::path const& path, int flags, mode_t mode = 0600);

//! Makes the folder's lock file and locks it; the lock lasts while the descriptor is open (it is
//! close-on-exec). Invalid when it cannot be made.
UniqueFd lock_folder_as_owner(std::filesystem::path const& folder);

//! True while some process holds the folder's lock.
bool folder_lock_is_held(std::filesystem::path const& folder);

//! True when nobody holds the folder's lock. A folder without a lock file (made before there was
//! one, or caught between its making and its locking) counts as left once its owner pid no longer
//! runs here and it is more than a minute old (`modified` is its last change).
bool folder_owner_is_gone(std::filesystem::path const& folder, pid_t owner, std::time_t modified);

}  // namespace tesvane
