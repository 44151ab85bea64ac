// libFuzzer target: xlsb. A first byte of 0 takes the rest as the whole zip; otherwise the rest is
// split at the byte sequence "\xFF\xFE\xFD" into sheet, shared strings, styles and workbook parts.
#include <string_view>

#include "fuzz_support.h"

namespace {

std::string_view const kRels =
    R"(<Relationships><Relationship Id="r0" Type="x/officeDocument" Target="xl/workbook.bin"/></Relationships>)";
std::string_view const kWorkbookRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/>)"
    R"(<Relationship Id="r2" Type="x/sharedStrings" Target="sharedStrings.bin"/>)"
    R"(<Relationship Id="r3" Type="x/styles" Target="styles.bin"/></Relationships>)";

// BrtBundleSh naming the sheet "S" with relationship rId1.
std::string default_workbook() {
    std::string r = "\x9C\x01";
    std::string body;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) body += static_cast<char>(v >> (8 * i)); };
    u32(0);
    u32(1);
    u32(4);
    for (char c : std::string("rId1")) { body += c; body += '\0'; }
    u32(1);
    body += "S";
    body += '\0';
    r += static_cast<char>(body.size());
    return r + body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static std::string const path = tesvane::fuzz::scratch_path("xlsb");
    if (size == 0) return 0;
    if (data[0] == 0) {
        tesvane::fuzz::write_bytes(path, data + 1, size - 1);
    } else {
        std::string_view rest(reinterpret_cast<char const*>(data + 1), size - 1);
        auto parts = tesvane::fuzz::split_parts(rest, "\xFF\xFE\xFD", 4);
        if (parts[3].empty()) parts[3] = default_workbook();
        tesvane::fuzz::write_zip(path, {{"_rels/.rels", std::string(kRels)},
                                        {"xl/_rels/workbook.bin.rels", std::string(kWorkbookRels)},
                                        {"xl/workbook.bin", parts[3]},
                                        {"xl/worksheets/sheet1.bin", parts[0]},
                                        {"xl/sharedStrings.bin", parts[1]},
                                        {"xl/styles.bin", parts[2]}});
    }
    tesvane::fuzz::read_quietly(path);
    return 0;
}
