#pragma once
// A temporary folder for one test, removed with everything in it afterwards.

#include <filesystem>
#include <string>

namespace tesvane::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(TempDir const&) = delete;
    TempDir& operator=(TempDir const&) = delete;
    std::filesystem::path const& path() const { return m_path; }
    std::filesystem::path operator/(std::string const& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

//! Writes `content` to `path`, creating parent folders.
void write_text_file(std::filesystem::path const& path, std::string const& content);
//! The whole file, or an empty text when it cannot be read.
std::string read_text_file(std::filesystem::path const& path);

}  // namespace tesvane::testing
