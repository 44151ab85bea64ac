// Inflates every entry of a zip file with zlib (through libzip, in the chunks a streaming reader
// uses) and prints the wall time: the floor for any reader of the file. Usage: bench_inflate FILE

#include <chrono>
#include <cstdio>
#include <vector>
#include <zip.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    int error = 0;
    zip_t* archive = zip_open(argv[1], ZIP_RDONLY, &error);
    if (!archive) {
        std::fprintf(stderr, "%s: not a zip file\n", argv[1]);
        return 1;
    }
    std::vector<char> buffer(1 << 18);
    unsigned long long total = 0;
    zip_int64_t count = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        if (!file) continue;
        zip_int64_t got;
        while ((got = zip_fread(file, buffer.data(), buffer.size())) > 0) total += static_cast<unsigned long long>(got);
        zip_fclose(file);
    }
    zip_discard(archive);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %8.3f s  inflate only (zlib, %llu bytes from %lld entries)\n", argv[1], seconds, total,
                static_cast<long long>(count));
    return 0;
}
