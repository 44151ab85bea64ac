/*
 * Converts a template to flat ODF XML through LibreOffice and a cache, then finds the "{$name}"
 * placeholders in its text and attribute values. The scan works on code points, so names may use
 * letters of any script. The result holds the distinct names in order of first appearance with a
 * shortened text, and can be turned into JSON.
 */
#include "generation/template_scan.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <system_error>

#include "lib/app_state.h"
#include "lib/unicode_text.h"
#include "lo/fodt_text.h"
#include "lo/template_cache.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

std::u32string decode_all(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    // decode_utf8 moves pos forward itself. The byte count reserved above is an upper bound, since
    // a code point takes at least one byte.
    for (size_t pos = 0; pos < text.size();) out.push_back(decode_utf8(text, pos));
    return out;
}

std::string encode(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) append_utf8(out, c);
    return out;
}

// Keeps names in order of first appearance and each token once, so "{$a} {$b} {$a}" gives a, then
// b.
void merge(std::vector<TemplateVar>& vars, std::string name, std::string token) {
    for (auto& var : vars) {
        if (var.name != name) continue;
        if (std::find(var.tokens.begin(), var.tokens.end(), token) == var.tokens.end()) var.tokens.push_back(std::move(token));
        return;
    }
    vars.push_back(TemplateVar{std::move(name), {std::move(token)}});
}

}  // namespace

bool is_name_char(char32_t c) {
    if (c == U'_') return true;
    auto cp = static_cast<UChar32>(c);
    // Covers letters of all scripts, Chinese characters included. Spaces and hyphens fail every
    // test here and so break a placeholder.
    if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
    auto type = u_charType(cp);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<TemplateVar> scan_variables(std::string_view text) {
    std::u32string chars = decode_all(text);
    size_t n = chars.size();
    std::vector<TemplateVar> vars;
    size_t b = 0;
    while (b + 1 < n) {
        if (chars[b] != U'{' || chars[b + 1] != U'$') {
            b += 1;
            continue;
        }
        size_t i = b + 2;
        while (i < n && is_name_char(chars[i])) ++i;
        // A broken placeholder: go on right after its "{$", so a "{$" inside it is still found.
        if (i == n || i == b + 2 || chars[i] != U'}') {
            // In "{$x{$y}" the scan stops at the second brace, resumes at "x" and still finds y.
            b += 2;
            continue;
        }
        std::u32string_view view(chars);
        merge(vars, encode(view.substr(b + 2, i - b - 2)), encode(view.substr(b, i - b + 1)));
        b = i + 1;
    }
    return vars;
}

nlohmann::ordered_json to_json(TemplateScan const& scan) {
    nlohmann::ordered_json vars = nlohmann::ordered_json::array();
    for (auto const& var : scan.vars) {
        nlohmann::ordered_json entry;
        entry["name"] = var.name;
        entry["tokens"] = var.tokens;
        vars.push_back(std::move(entry));
    }
    nlohmann::ordered_json out;
    out["path"] = scan.path;
    out["vars"] = std::move(vars);
    out["text"] = scan.text;
    return out;
}

namespace {

Result<std::string> load_template_fodt(fs::path const& path, TemplateScanEnv const& env) {
    auto install = env.locate();
    if (!install) return make_error(k_libreoffice_missing);
    fs::path cache_dir = env.cache_dir ? env.cache_dir() : data_dir() / "template_cache";
    // The launcher is dereferenced unchecked, so env must carry one.
    auto fodt = template_to_fodt(install->soffice, install->profile_dir, path, cache_dir, *env.launcher);
    if (!fodt) return fodt.take_error();
    return std::move(fodt->xml);
}

}  // namespace

Result<std::string> load_template_text(fs::path const& path, TemplateScanEnv const& env) {
    auto xml = load_template_fodt(path, env);
    if (!xml) return xml.take_error();
    return fodt_to_text(xml.value());
}

Result<TemplateScan> scan_template(std::string const& path, TemplateScanEnv const& env) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    // Checked before LibreOffice is located, so a wrong path is reported as such even where
    // LibreOffice is absent.
    if (ec || !fs::exists(status)) return make_error(fmt::format("模板不存在：{}", path));
    auto xml = load_template_fodt(path, env);
    if (!xml) return xml.take_error();
    std::string text = fodt_to_text(xml.value());
    TemplateScan scan;
    scan.path = path;
    // Generation also fills placeholders in attribute values (a link's target): offer those after the text's own.
    scan.vars = scan_variables(text + "\n" + fodt_attribute_text(xml.value()));
    // Only the returned text is cut; the scan above read all of it, so placeholders past the cut
    // are still listed.
    scan.text = first_code_points(text, SCAN_TEXT_CHARS);
    return scan;
}

}  // namespace tesvane
