# Turns an in-page script into a byte array so the text ships inside the binary unchanged.
# -DINPUT, -DOUTPUT, -DNAMESPACE (C++ namespace of the two symbols) and -DSYMBOL (the array's
# name; the size is <SYMBOL>Size with "Bytes" dropped from the end).
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
string(REGEX REPLACE "Bytes$" "" stem "${SYMBOL}")
get_filename_component(source_name "${INPUT}" NAME)
file(WRITE "${OUTPUT}" "// Generated from ${source_name}; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n\nextern const unsigned char ${SYMBOL}[] = {\n${bytes}\n};\nextern const std::size_t ${stem}Size = ${size};\n\n}  // namespace ${NAMESPACE}\n")
