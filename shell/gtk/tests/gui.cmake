# The backend for real: a test application under its own Xvfb display.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
varlo_add_gtest(varlo_shell_gui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_test.cpp
  LIBS varlo_shell_gtk varlo::shell_test_support PkgConfig::SHELL_GTK PkgConfig::X11 varlo_test_support
       varlo::gui_test_support
  LABELS gui
  TIMEOUT 120)
