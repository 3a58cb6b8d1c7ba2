# Writes OUTPUT, a C++ source defining EmbeddedFiles(): every file of FILES (paths relative to
# ROOT, sorted) as a byte array with its SHA-256. Run as `cmake -P` at build time.
set(_out "// Generated from app/static by embed_files.cmake; do not edit.\n")
string(APPEND _out "#include \"app/static/embedded_files.h\"\n\nnamespace vorn::staticfiles {\nnamespace {\n\n")
set(_table "")
set(_index 0)
foreach(_file IN LISTS FILES)
  file(READ ${ROOT}/${_file} _hex HEX)
  string(LENGTH "${_hex}" _hex_length)
  math(EXPR _size "${_hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _bytes "${_hex}")
  # A trailing zero keeps the array of an empty file non-empty; the size excludes it.
  string(APPEND _out "constexpr char kFile${_index}[] = {${_bytes}'\\0'};\n")
  # The SHA-256 of the content, as the 32 bytes of a string literal.
  file(SHA256 ${ROOT}/${_file} _sum)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\\\\x\\1" _sum "${_sum}")
  string(APPEND _table "    {\"${_file}\", std::string_view(kFile${_index}, ${_size}), "
                       "std::string_view(\"${_sum}\", 32)},\n")
  math(EXPR _index "${_index} + 1")
endforeach()
string(APPEND _out "\nconstexpr EmbeddedFile kFiles[] = {\n${_table}};\n\n}  // namespace\n\n")
string(APPEND _out "std::span<const EmbeddedFile> EmbeddedFiles() { return kFiles; }\n\n")
string(APPEND _out "}  // namespace vorn::staticfiles\n")
file(WRITE ${OUTPUT}.tmp "${_out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
