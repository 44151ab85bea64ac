// libFuzzer target: xls bytes (compound file and BIFF records).
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static std::string const path = tesvane::fuzz::scratch_path("xls");
    tesvane::fuzz::write_bytes(path, data, size);
    tesvane::fuzz::read_quietly(path);
    return 0;
}
