// Strict UTF-8 checking of the texts the reader takes: no overlong forms, no surrogates, nothing above U+10FFFF,
// no character cut off at the end.
#pragma once

#include <cstddef>

namespace json::detail {

// The one the reader uses: sixteen bytes at a time where the processor allows, whatever the script.
bool valid_utf8(const unsigned char* s, std::size_t n);
// Byte by byte (ASCII runs excepted); the reference the block check is tested against.
bool valid_utf8_scalar(const unsigned char* s, std::size_t n);

}  // namespace json::detail
