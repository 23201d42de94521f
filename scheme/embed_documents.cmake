# Writes a C++ source that holds the bytes of every schema and layout document,
# so the executable never reads them from disk.
# Included while configuring, with SOURCE_DIR (the folder holding documents/
# and layouts/) and OUTPUT (the .cpp to write) set.
file(GLOB_RECURSE files RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/documents/*.json" "${SOURCE_DIR}/layouts/*.json")
list(SORT files)
set(arrays "")
set(table "")
set(index 0)
foreach(rel IN LISTS files)
  file(READ "${SOURCE_DIR}/${rel}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the initialiser into lines of 32 bytes.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char document${index}[] = {\n    ${bytes}};\n")
  string(APPEND table "    {\"${rel}\", document${index}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
set(content "// Generated from the schema and layout documents; do not edit.
#include \"scheme/documents.h\"

namespace scheme::documents {
namespace {
${arrays}}  // namespace

const EmbeddedFile kFiles[] = {
${table}};
const std::size_t kFileCount = ${index};

}  // namespace scheme::documents
")
# Rewrite only on change so dependants are not rebuilt needlessly.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL content)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${content}")
