/*
 * Carries fuzz input to the table reader through a scratch file. The bytes are written as they are
 * or packed into a zip at that path, then the file is read back and the result dropped. A file
 * that cannot be opened for writing aborts the process.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <zip.h>

#include "generation/sheets/load_excel.h"

namespace tesvane::fuzz {

std::string scratch_path(char const* extension) {
    char const* dir = std::getenv("TMPDIR");
    // The process id keeps fuzz processes running side by side from overwriting each other's file.
    return std::string(dir ? dir : "/tmp") + "/tesvane_fuzz_" + std::to_string(::getpid()) + "." + extension;
}

std::vector<std::string> split_parts(std::string_view input, std::string_view separator, size_t count) {
    std::vector<std::string> parts;
    parts.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        size_t cut = input.find(separator);
        parts.emplace_back(input.substr(0, cut));
        // Once no separator is left the input turns empty, so later rounds add empty pieces: "a,b"
        // cut at "," with a count of 4 gives "a", "b", "", "".
        input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + separator.size());
    }
    return parts;
}

void write_bytes(std::string const& path, uint8_t const* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

void write_zip(std::string const& path, std::vector<std::pair<std::string, std::string>> const& entries) {
    int error = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!z) std::abort();
    // The buffers stay ours until zip_close has written them (libzip 1.7 loses empty ones it should free).
    for (auto const& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(z, content.data(), content.size(), 0);
        zip_file_add(z, name.c_str(), source, ZIP_FL_OVERWRITE);
        zip_set_file_compression(z, zip_name_locate(z, name.c_str(), 0), ZIP_CM_STORE, 0);
    }
    zip_close(z);
}

void read_quietly(std::string const& path) {
    auto result = read_table(path, -1, {"姓名", "成绩"});
    (void)result;
}

}  // namespace tesvane::fuzz
