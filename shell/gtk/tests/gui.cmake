# The backend for real: a test application under its own Xvfb display.
varlo_add_gtest(varlo_shell_gui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_test.cpp
  LIBS varlo_shell_gtk PkgConfig::BROTLIENC PkgConfig::SHELL_GTK
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_shell_gui_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/../../tests)
