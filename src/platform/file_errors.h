#pragma once
// The reason of a failed file operation, as the user is told it.

#include <string>

namespace tesvane {

//! Why a file could not be written or removed, in the user's words where there are some
//! (no room, read-only, in use), else the system's text.
std::string file_error_reason(int error_number);

}  // namespace tesvane
