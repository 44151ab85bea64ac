#include "generation/output_complete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <array>
#include <string_view>

#include "lib/unicode_text.h"
#include "platform/process.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

// ISO 32000-1 §7.2.2: NUL, HT, LF, FF, CR and SP are white space.
bool is_pdf_white_space(char c) {
    return c == '\0' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// ISO 32000-1 §7.5.5: the last line of the file holds only "%%EOF". Only the end is read.
bool pdf_ends_with_eof_marker(int fd, off_t size) {
    std::array<char, 1024> tail{};
    off_t length = size < static_cast<off_t>(tail.size()) ? size : static_cast<off_t>(tail.size());
    off_t offset = size - length;
    size_t got = 0;
    while (got < static_cast<size_t>(length)) {
        ssize_t n = ::pread(fd, tail.data() + got, static_cast<size_t>(length) - got, offset + static_cast<off_t>(got));
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    std::string_view text(tail.data(), got);
    while (!text.empty() && is_pdf_white_space(text.back())) text.remove_suffix(1);
    return text.ends_with("%%EOF");
}

// APPNOTE 4.3.16: libzip finds the end-of-central-directory record and reads the directory it
// points to; a file cut anywhere before its last bytes has no such record. Without
// ZIP_CHECKCONS, stray bytes after the record are allowed as unzip, Python's zipfile and Word
// allow them: refusing them would delete and remake a file the user may have edited.
bool zip_directory_reads(int fd) {
    int copy = ::dup(fd);
    if (copy < 0) return false;
    int error = 0;
    zip_t* archive = zip_fdopen(copy, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        ::close(copy);
        return false;
    }
    bool has_entries = zip_get_num_entries(archive, 0) > 0;
    zip_discard(archive);
    return has_entries;
}

}  // namespace

bool output_is_complete(fs::path const& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    UniqueFd owned(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return false;
    std::string ext = ascii_lower(path.extension().string());
    if (ext == ".pdf") return pdf_ends_with_eof_marker(fd, info.st_size);
    if (ext == ".docx") return zip_directory_reads(fd);
    return true;
}

}  // namespace tesvane
