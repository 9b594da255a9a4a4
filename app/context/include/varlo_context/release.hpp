// The program's release identity: its version and the minisign public-key file that its updates must be signed
// with. One small object of its own (src/release.cpp), so that a test can link the same program under another
// identity at the cost of one link; nothing else in the program defines these.
#pragma once

#include <string_view>

namespace varlo::release {

std::string_view version();
std::string_view update_public_key_file();

}  // namespace varlo::release
