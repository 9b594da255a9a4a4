// Variables the program puts into its own environment for its own use (the web processes that the Linux backend
// starts read their script engine's options from there). Programs that the application starts, its own
// successor after a restart among them, must not take them for the user's.
#pragma once

#include <string>
#include <vector>

namespace shell {

// Sets name=value in the environment, unless the user has set the variable already (a value of the user's
// stands), and returns whether it did. Call it before other threads run.
bool set_own_variable(const std::string& name, const std::string& value);

// The variables set through set_own_variable.
std::vector<std::string> own_variables();

// The environment for a program that the application starts: its own, without the variables above.
std::vector<std::string> environment_for_children();

}  // namespace shell
