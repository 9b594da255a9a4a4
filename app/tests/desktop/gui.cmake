# varlo-desktop under its own Xvfb display, window manager and session bus, with the stand-in engine beside it;
# the page is read through the accessibility bus.
pkg_check_modules(DESKTOP_GUI_TEST REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0 x11 xtst)
varlo_add_gtest(varlo_desktop_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_smoke_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST
  LABELS gui
  TIMEOUT 400)
target_include_directories(varlo_desktop_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests)
target_compile_definitions(varlo_desktop_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_gui_test varlo-desktop varlo-standin)
