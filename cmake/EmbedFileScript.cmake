# Run with -DINPUT= -DOUTPUT= -DNAME=; see EmbedFile.cmake.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE ${OUTPUT} "// Made from ${INPUT} by the build; do not edit.
#include <string_view>

namespace {
constexpr char kBytes[] = {${bytes} '\\0'};
}

extern const std::string_view ${NAME}(kBytes, ${size});
")
