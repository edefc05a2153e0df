# Turns every file under resources/ into a C++ source holding its text
# verbatim as a raw string literal, keyed by its path below resources/ and
# sorted by that path, so loaders read the exact bytes of the files.
file(GLOB_RECURSE files RELATIVE "${RESOURCES_DIR}" "${RESOURCES_DIR}/*")
list(SORT files)
set(out "// Generated from resources/; do not edit.\n#include \"utils/resources.h\"\n\nnamespace olvane::utils {\n\nusing namespace std::string_view_literals;\n\nconst std::vector<Resource>& embedded_resources() {\n    static const std::vector<Resource> all = {\n")
foreach(f ${files})
  file(READ "${RESOURCES_DIR}/${f}" text)
  string(FIND "${text}" ")OLVRES\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "resources/${f} contains the literal's end marker")
  endif()
  string(APPEND out "        {\"${f}\"sv, R\"OLVRES(${text})OLVRES\"sv},\n")
endforeach()
string(APPEND out "    };\n    return all;\n}\n\n}  // namespace olvane::utils\n")
file(WRITE "${OUTPUT}.tmp" "${out}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
