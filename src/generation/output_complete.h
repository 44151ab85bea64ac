#pragma once
// Whether an output file is whole: the one test the job, a rerun and the page share.

#include <filesystem>

namespace tesvane {

//! A regular file (links followed) that is not empty and, by its extension, whole:
//! ".pdf" ends with "%%EOF" after trailing white space; ".docx" is a zip whose end-of-central-
//! directory record is present (stray bytes may follow it) and whose central directory reads. Any other extension: not empty.
//! LibreOffice creates the final file first and fills it in pieces, so a file cut short by a full
//! disk, a crash or a kill is present and not empty, and still not an output.
bool output_is_complete(std::filesystem::path const& path);

}  // namespace tesvane
