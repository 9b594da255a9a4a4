// Base64 of bytes, for the texts that carry files and keys.
#pragma once

#include <string>
#include <string_view>

namespace base {

// Standard base64: the alphabet of RFC 4648 with "+" and "/", padded with "=" to a multiple of four.
std::string base64_encode(std::string_view bytes);

}  // namespace base
