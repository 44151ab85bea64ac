// libFuzzer target: xlsx. A first byte of 0 takes the rest as the whole zip; otherwise the rest is
// split at NUL bytes into sheet, shared strings, styles and workbook XML inside a valid zip,
// so the XML handlers get most of the mutations.
#include <string_view>

#include "fuzz_support.h"

namespace {

std::string_view const kRels =
    R"(<Relationships><Relationship Id="r0" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
std::string_view const kWorkbookRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="r2" Type="x/sharedStrings" Target="sharedStrings.xml"/>)"
    R"(<Relationship Id="r3" Type="x/styles" Target="styles.xml"/></Relationships>)";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static std::string const path = tesvane::fuzz::scratch_path("xlsx");
    if (size == 0) return 0;
    if (data[0] == 0) {
        tesvane::fuzz::write_bytes(path, data + 1, size - 1);
    } else {
        std::string_view rest(reinterpret_cast<char const*>(data + 1), size - 1);
        auto parts = tesvane::fuzz::split_parts(rest, std::string_view("\0", 1), 4);
        if (parts[3].empty()) parts[3] = R"(<workbook><sheets><sheet name="S" id="rId1"/></sheets></workbook>)";
        tesvane::fuzz::write_zip(path, {{"_rels/.rels", std::string(kRels)},
                                        {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
                                        {"xl/workbook.xml", parts[3]},
                                        {"xl/worksheets/sheet1.xml", parts[0]},
                                        {"xl/sharedStrings.xml", parts[1]},
                                        {"xl/styles.xml", parts[2]}});
    }
    tesvane::fuzz::read_quietly(path);
    return 0;
}
