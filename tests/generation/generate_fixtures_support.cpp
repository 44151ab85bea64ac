/*
 * Builds the two things a generation test needs in place of a real conversion: a minimal flat ODF
 * document, and a template whose cache entry already holds such XML.
 */
#include "generation/generate_fixtures.h"

#include "lo/template_cache.h"
#include "support/temp_dir.h"

namespace tesvane::testing {

std::string fodt_document(std::string const& body_xml, std::string const& head_xml) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)"
           R"(<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:version="1.3" )"
           R"(office:mimetype="application/vnd.oasis.opendocument.text">)" + head_xml + "<office:body><office:text>" +
           body_xml + "</office:text></office:body></office:document>";
}

void seed_template(std::filesystem::path const& template_path, std::filesystem::path const& cache_dir,
                   std::string const& xml) {
    write_text_file(template_path, "a template that only the cache knows");
    // The cache key is made from the stamp of the file on disk, so the template has to be written
    // first.
    auto stamp = read_template_stamp(template_path);
    write_text_file(template_cache_file(cache_dir, template_cache_key(template_path, stamp.value())), xml);
}

}  // namespace tesvane::testing
