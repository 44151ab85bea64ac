# Writes a text file's bytes as a C++ function returning them (cmake -P; INPUT, OUTPUT, HEADER and
# FUNCTION given). Bytes, not a string literal, so that no character of the text needs escaping.
file(READ ${INPUT} hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name ${INPUT} NAME)
file(WRITE ${OUTPUT} "// Generated from ${name}.\n#include \"${HEADER}\"\n\nnamespace tesvane::host {\n\nnamespace {\nconstexpr char k_text[] = {${bytes}};\n}\n\nstd::string_view ${FUNCTION}() { return std::string_view(k_text, sizeof k_text); }\n\n}  // namespace tesvane::host\n")
