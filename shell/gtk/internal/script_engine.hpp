// How the web processes run the pages' scripts: JavaScriptCore's interpreter, without its JIT. The backend asks
// for it through the variable below before its web context starts a web process (which takes our environment);
// programs that the launcher opens files with must not inherit it, unless the user set it.
#pragma once

#include <atomic>

namespace shell::gtk {

inline constexpr const char* script_jit_variable = "JSC_useJIT";

// Set once the backend has put the variable into the environment itself.
inline std::atomic<bool> script_jit_variable_is_ours{false};

}  // namespace shell::gtk
