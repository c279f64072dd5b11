# Turns the protection script into a byte array so the text ships inside the binary unchanged.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from protection_script.js; do not edit.\n#include <cstddef>\n\nnamespace brindlecrest::browser::guard::detail {\n\nextern const unsigned char kProtectionScriptBytes[] = {\n${bytes}\n};\nextern const std::size_t kProtectionScriptSize = ${size};\n\n}  // namespace brindlecrest::browser::guard::detail\n")
