// Loads one spreadsheet the way load_excel does and prints wall time, peak memory and the table size.
// Usage: bench_load_excel FILE

#include <chrono>
#include <cstdio>
#include <sys/resource.h>

#include "generation/sheets/load_excel.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto data = tesvane::load_excel(argv[1], -1, {});
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!data.ok()) {
        std::fprintf(stderr, "%s\n", data.error().message.c_str());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::size_t columns = data->rows.empty() ? 0 : data->rows.front().size();
    std::printf("%-40s %8.3f s %8.1f MB peak  %zu rows x %zu columns\n", argv[1], seconds, usage.ru_maxrss / 1024.0,
                static_cast<std::size_t>(data->total), columns);
    return 0;
}
