#pragma once
// The output format rule: "docx"/"word" (trimmed, ASCII lower-cased) mean Word, anything else PDF.

#include <string_view>

#include "lib/unicode_text.h"

namespace tesvane {

struct OutputFormat {
    std::string_view ext;         //!< "pdf" or "docx", without the dot
    std::string_view convert_to;  //!< LibreOffice's target: "pdf" or "docx:MS Word 2007 XML"
};

inline OutputFormat normalize_output_format(std::string_view text) {
    std::string name = ascii_lower(trim_unicode(text));
    if (name == "docx" || name == "word") return {"docx", "docx:MS Word 2007 XML"};
    return {"pdf", "pdf"};
}

}  // namespace tesvane
