// How the web processes run the pages' scripts: JavaScriptCore's interpreter, without its JIT. The backend asks
// for it through the variable below before its web context starts a web process (which takes our environment),
// as one of its own variables (shell/own_environment.hpp), which programs that the application starts do not
// inherit.
#pragma once

namespace shell::gtk {

inline constexpr const char* script_jit_variable = "JSC_useJIT";

}  // namespace shell::gtk
