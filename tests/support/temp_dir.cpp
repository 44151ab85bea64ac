/*
 * Makes a uniquely named folder that lives as long as its object, and writes and reads whole files
 * as raw bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tesvane::testing {

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path() / "tesvane-test-XXXXXX";
    std::string pattern = base.string();
    // mkdtemp fills in the X's in place, so the buffer must be writable and afterwards holds the
    // real name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Removing entries needs write permission on the folder, which a test may have dropped.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_path, ec);
}

void write_text_file(std::filesystem::path const& path, std::string const& content) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_text_file(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace tesvane::testing
