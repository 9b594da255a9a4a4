// The release identity of this build: the version and the deployment's update key.
#include "varlo_context/release.hpp"

#include "varlo_context/deploy.hpp"

namespace varlo::release {

std::string_view version() { return VARLO_VERSION; }   // the project version, from CMake
std::string_view update_public_key_file() { return deploy::update_public_key_file; }

}  // namespace varlo::release
