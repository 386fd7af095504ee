# Writes OUTPUT, a C++ source defining `const char NAME[]` with the bytes of INPUT
# and a final NUL, so a script file ships inside the program.
# cmake -DINPUT=... -DOUTPUT=... -DNAME=... -P embed_source.cmake
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}.tmp"
     "// Generated from ${source_name} at build time; edit that file instead.\n"
     "namespace zelbrim::board {\n"
     "extern const char ${NAME}[] = {\n    ${bytes}'\\0'};\n"
     "}  // namespace zelbrim::board\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
