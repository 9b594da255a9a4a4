# Whole-program benchmarks of the launcher under Xvfb (bench/desktop/*.sh) and their peer, a one-window WebKitGTK
# hello world. The peer is no bench_ executable: it is a program to start, not a list of benchmarks.
if(VARLO_GUI AND VARLO_APP)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(hello_webview ${CMAKE_CURRENT_LIST_DIR}/hello_webview.cpp)
  target_link_libraries(hello_webview PRIVATE PkgConfig::BENCH_WEBKIT)
endif()
