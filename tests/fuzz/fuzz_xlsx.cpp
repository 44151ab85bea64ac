// libFuzzer target: xlsx. A first byte of 0 takes the rest as the whole zip; otherwise the rest is
// split at NUL bytes into sheet, shared strings, styles and workbook XML inside a valid zip,
// so the XML handlers get most of the mutations. Each file is read twice: in parts as small as
// a few rows, and front to back; both must give the same table or the same error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz_support.h"
#include "generation/sheets/load_excel.h"
#include "generation/sheets/xlsx_common.h"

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
    tesvane::PartSizes& sizes = tesvane::part_sizes();
    sizes = tesvane::PartSizes{512, 48, 256, 97};
    auto in_parts = tesvane::read_raw_sheet(path);
    sizes.sheet = sizes.strings = SIZE_MAX / 4;
    auto whole = tesvane::read_raw_sheet(path);
    if (in_parts.ok() != whole.ok()) std::abort();
    if (whole.ok() && (in_parts->rows != whole->rows || in_parts->sheet != whole->sheet)) std::abort();
    if (!whole.ok() && in_parts.error().message != whole.error().message) std::abort();
    return 0;
}
