# Whole-program benchmarks of the launcher under Xvfb (bench/desktop/*.sh), their peer (a one-window WebKitGTK
# hello world), their eye on the screen (x_probe: keys in, pixels read back at each damage report) and the clock
# on the engine's runs (engine_clock). None is a bench_ executable: they are programs to start, not lists of
# benchmarks.
if(VARLO_GUI AND VARLO_APP)
  pkg_check_modules(BENCH_WEBKIT REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 x11)
  add_executable(hello_webview ${CMAKE_CURRENT_LIST_DIR}/hello_webview.cpp)
  target_link_libraries(hello_webview PRIVATE PkgConfig::BENCH_WEBKIT)
  pkg_check_modules(BENCH_X REQUIRED IMPORTED_TARGET x11 xtst xdamage)
  add_executable(x_probe ${CMAKE_CURRENT_LIST_DIR}/desktop/x_probe.cpp)
  target_link_libraries(x_probe PRIVATE PkgConfig::BENCH_X)
  add_executable(engine_clock ${PROJECT_SOURCE_DIR}/bench/desktop/engine_clock.c)
  # Linked statically, so that its own start (in place of the engine's) takes next to nothing.
  target_link_options(engine_clock PRIVATE -static)
endif()
