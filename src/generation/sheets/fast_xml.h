#pragma once
// A streaming XML scanner for the big parts of a workbook (the xlsx sheet and shared strings,
// the ods content), several times faster than expat on them. It reads UTF-8 documents only,
// checks nesting, entities and UTF-8, and refuses document type declarations outright; a
// document in another encoding goes to expat instead.

#include <string>
#include <string_view>
#include <vector>

#include "generation/sheets/zip_xml.h"

namespace tesvane {

//! Parses one zip entry into the handler; errors read as parse_zip_xml's do.
Status parse_zip_xml_fast(ZipArchive const& zip, std::string const& name, XmlHandler& handler);
//! Parses an entry already inflated, with expat from the same bytes when it is not UTF-8.
Status parse_entry(EntryBuffer& entry, std::string const& name, XmlHandler& handler);
//! Parses an entry already inflated; `other_encoding` is set (and nothing is parsed) when the
//! document is not UTF-8 and must go to expat.
Status parse_entry_fast(EntryBuffer& entry, std::string const& name, XmlHandler& handler, bool& other_encoding);

//! Whether a document's front is enough for declares_other_encoding: its XML declaration is
//! complete, or it has none.
bool front_tells_encoding(std::string_view front);
//! Whether a document beginning with `front` is not UTF-8: a UTF-16 mark or NUL byte, or a
//! declared encoding other than UTF-8. Such documents go to expat.
bool declares_other_encoding(std::string_view front);

class FastXmlParser {
public:
    FastXmlParser(XmlHandler& handler, std::string part) : m_handler(handler), m_part(std::move(part)) {}
    //! Feeds the next chunk; `last` ends the document.
    Status feed(std::string_view chunk, bool last);
    //! True when the document declared an encoding other than UTF-8: nothing was parsed.
    bool wants_other_encoding() const { return m_other_encoding; }
    //! Starts in the middle of a UTF-8 document, inside these open elements (qualified names,
    //! outermost first), as when a document is cut between elements and read in parts; `line`
    //! is the document's line at that point, for error texts.
    void resume_inside(std::vector<std::string> open_elements, std::size_t line = 1);
    //! Tells that the bytes fed so far are followed by a start tag (a part cut before one): text
    //! held back for the next chunk (a CR, an entity, a UTF-8 sequence) can be read now.
    Status end_part();
    //! The document's line reached so far (1 at its start).
    std::size_t line() const { return m_line; }
    //! After a part's last feed: it ended between elements, inside exactly these elements.
    bool ended_inside(std::vector<std::string> const& open_elements) const {
        return m_pending.empty() && m_stack == open_elements;
    }

private:
    Status parse(std::string_view data, bool last, size_t& consumed, bool before_tag = false);
    Status start_tag(std::string_view data, size_t pos, bool last, size_t& end, bool& complete);
    Status end_tag(std::string_view data, std::string_view name, size_t at);
    Status text(std::string_view data, std::string_view raw, size_t at);
    bool decode(std::string_view raw, std::string& out, bool attribute);
    Error syntax(std::string_view reason, std::string_view data, size_t at) const;
    bool callback_failed() const { return !m_handler.failure.ok(); }

    XmlHandler& m_handler;
    std::string m_part;
    std::string m_pending;
    std::vector<std::string> m_stack;
    std::vector<std::string> m_values;
    std::vector<char const*> m_attributes;
    std::string m_decoded;
    size_t m_line = 1;
    bool m_checked_start = false, m_other_encoding = false, m_root_done = false;
};

}  // namespace tesvane
