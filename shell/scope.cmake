# Scope matching: glob patterns for paths and window labels, URL patterns, sidecar argument scopes. Pure C++;
# the asset protocol, the plug-ins and the application context's command authority use it.
add_library(varlo_shell_scope STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scope/glob.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scope/open.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scope/regex.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scope/sidecar_args.cpp)
target_link_libraries(varlo_shell_scope PUBLIC varlo_shell_api)

varlo_add_gtest(varlo_shell_scope_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scope/tests/glob_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scope/tests/regex_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scope/tests/sidecar_args_test.cpp
  LIBS varlo_shell_scope)
