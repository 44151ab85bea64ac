// libFuzzer target: a flat ODF text and a row's values through the template preparation, the text
// scan and the filling; the one walk must fill exactly as filling the tokens one after another does.
// Input: the XML, then up to three values, each after a NUL byte. A token formed across a value's
// edge is where one walk and one pass per token differ by design, so each value loses its braces
// and percent signs and stands between two "~" (the unit tests cover values holding tokens, empty
// values and the spaces around them). A well-formed document stays well-formed through the
// acceptance of its tracked changes and the filling.
#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lo/fodt_text.h"

namespace {

// True when expat reads the fragment, inside one root element, as a UTF-8 document.
bool well_formed(std::string_view fragment) {
    std::string document = "<root>" + std::string(fragment) + "</root>";
    XML_Parser parser = XML_ParserCreate("UTF-8");
    bool parsed = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return parsed;
}

// The scans end a tag at its first ">" and know no comments, CDATA, declarations or processing
// instructions: only documents without them are held to staying well-formed.
bool scans_read_every_tag(std::string_view xml) {
    if (xml.find("<!") != std::string_view::npos || xml.find("<?") != std::string_view::npos) return false;
    for (size_t lt = xml.find('<'); lt != std::string_view::npos; lt = xml.find('<', lt + 1)) {
        size_t gt = xml.find('>', lt);
        if (gt == std::string_view::npos) return false;
        std::string_view tag = xml.substr(lt, gt - lt);
        if (std::count(tag.begin(), tag.end(), '"') % 2 != 0 || std::count(tag.begin(), tag.end(), '\'') % 2 != 0) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    std::string_view input(reinterpret_cast<char const*>(data), size);
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = input.find('\0', start);
        parts.push_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos || parts.size() == 4) break;
        start = end + 1;
    }
    std::string_view xml = parts[0];
    static constexpr std::string_view tokens[] = {"{$a}", "{$名}", "{$b}"};
    std::vector<std::string> values;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::string value(parts[i]);
        std::erase_if(value, [](char c) { return c == '{' || c == '}' || c == '%'; });
        values.push_back("~" + value + "~");
    }
    std::vector<tesvane::PlaceholderFill> fills;
    for (size_t i = 0; i < values.size(); ++i) fills.push_back({tokens[i], values[i]});

    std::string accepted = tesvane::accept_tracked_changes(xml);
    bool checks_form = scans_read_every_tag(xml) && well_formed(xml);
    if (checks_form && !well_formed(accepted)) std::abort();
    std::string inlined = tesvane::inline_text_inputs(accepted);
    (void)tesvane::fodt_to_text(accepted);
    (void)tesvane::fodt_attribute_text(accepted);

    for (std::string_view document : {std::string_view(accepted), std::string_view(inlined)}) {
        auto together = tesvane::fill_placeholders(document, fills);
        std::string one_by_one(document);
        std::uint64_t count = 0;
        for (auto const& fill : fills) {
            one_by_one = tesvane::fill_placeholder(one_by_one, fill.token, fill.value).xml;
            count += tesvane::count_placeholder(document, fill.token);
        }
        if (together.xml != one_by_one || together.count != count) std::abort();
        if (checks_form && !well_formed(together.xml)) std::abort();
    }
    return 0;
}
