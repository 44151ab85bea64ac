#pragma once
// Templates for generation tests: a template file whose .fodt is already in the cache, so no soffice runs.

#include <filesystem>
#include <string>

namespace tesvane::testing {

//! A flat ODF document whose body holds the given paragraphs (XML, already escaped), after the
//! document's other parts in `head_xml` (office:meta, office:master-styles).
std::string fodt_document(std::string const& body_xml, std::string const& head_xml = "");

//! Writes a template file and puts `xml` in the cache folder under its key, as a conversion would.
void seed_template(std::filesystem::path const& template_path, std::filesystem::path const& cache_dir,
                   std::string const& xml);

}  // namespace tesvane::testing
