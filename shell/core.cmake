# The platform-free shell core: app builder, plug-in API, bridge, events, window model, asset serving logic.
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)

add_library(varlo_shell_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/args.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/assets.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/core.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/resources.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/wire.cpp)
target_include_directories(varlo_shell_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(varlo_shell_core PUBLIC varlo_shell_api varlo_shell_runtime varlo_json PRIVATE varlo_shell_scope PkgConfig::BROTLIDEC)

varlo_add_gtest(varlo_shell_core_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/assets_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/wire_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/core_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/args_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/hotkey_test.cpp
  LIBS varlo_shell_core varlo_test_support PkgConfig::BROTLIENC
  LABELS sanitize)
target_include_directories(varlo_shell_core_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/src ${CMAKE_CURRENT_LIST_DIR}/tests)
