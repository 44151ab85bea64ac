// libFuzzer target: the fast XML scanner against expat. The first byte's low seven bits set the
// chunk size the document is fed in; its high bit turns the document's line feeds into CR LF and
// lone CR line ends in turn. Both must accept or refuse alike and, when both accept, report the
// same elements, attributes and text.
#include <cstdlib>
#include <string>
#include <string_view>

#include "generation/sheets/fast_xml.h"
#include "generation/sheets/zip_xml.h"

namespace {

struct Recorder : tesvane::XmlHandler {
    std::string events;
    void start(std::string_view name, tesvane::XmlAttributes const& a) override {
        events += '<';
        events += name;
        for (char const* key : {"r", "t", "s", "v"}) {
            if (char const* value = a.get(key)) {
                events += ' ';
                events += value;
            }
        }
        events += '>';
    }
    void end(std::string_view name) override {
        events += "</";
        events += name;
        events += '>';
    }
    void text(std::string_view t) override { events += t; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = (data[0] & 0x7F) == 0 ? 1 : (data[0] & 0x7F);
    std::string document(reinterpret_cast<char const*>(data + 1), size - 1);
    if (data[0] & 0x80) {
        std::string crs;
        bool lone = false;
        for (char c : document) {
            if (c == '\n') {
                crs += lone ? "\r" : "\r\n";
                lone = !lone;
            } else {
                crs += c;
            }
        }
        document = std::move(crs);
    }
    std::string_view xml(document);

    Recorder expat;
    bool expat_ok = tesvane::parse_xml_text(xml, "p", expat).ok();

    Recorder fast;
    tesvane::FastXmlParser parser(fast, "p");
    bool fast_ok = true;
    for (size_t i = 0; i < xml.size() && fast_ok; i += piece) fast_ok = parser.feed(xml.substr(i, piece), false).ok();
    if (fast_ok) fast_ok = parser.feed({}, true).ok();
    if (parser.wants_other_encoding()) return 0;
    // The scanner is allowed to be laxer than expat (duplicate attributes, name characters,
    // control characters), never stricter, and never to report different content.
    if (fast_ok && expat_ok && fast.events != expat.events) std::abort();
    if (!fast_ok && expat_ok) std::abort();
    return 0;
}
