# Writes a PEM certificate bundle into a C++ source as a byte array.
# cmake -DINPUT=<bundle.crt> -DOUTPUT=<source.cpp> -P embed_ca_bundle.cmake
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],0x[0-9a-f][0-9a-f],)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT}; do not edit.
#include \"job_reviews/ca_bundle.hpp\"

namespace qep::job_reviews {

namespace {
// One trailing zero keeps the array valid when the bundle is empty; it is not counted.
const unsigned char kBytes[] = {
${bytes}0x00};
}  // namespace

const unsigned char* const kCaBundle = kBytes;
const std::size_t kCaBundleSize = ${size};

}  // namespace qep::job_reviews
")
