// libFuzzer target: ods. A first byte of 0 takes the rest as the whole zip; otherwise the rest,
// split at the first NUL, is content.xml and styles.xml inside a valid zip.
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static std::string const path = tesvane::fuzz::scratch_path("ods");
    if (size == 0) return 0;
    if (data[0] == 0) {
        tesvane::fuzz::write_bytes(path, data + 1, size - 1);
    } else {
        std::string_view rest(reinterpret_cast<char const*>(data + 1), size - 1);
        size_t cut = rest.find('\0');
        std::string content(rest.substr(0, cut));
        std::string styles = cut == std::string_view::npos ? std::string() : std::string(rest.substr(cut + 1));
        tesvane::fuzz::write_zip(path, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                        {"content.xml", content},
                                        {"styles.xml", styles}});
    }
    tesvane::fuzz::read_quietly(path);
    return 0;
}
