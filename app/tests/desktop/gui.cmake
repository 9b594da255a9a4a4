# varlo-desktop under its own Xvfb display, window manager and session bus.
varlo_add_gtest(varlo_desktop_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_smoke_test.cpp
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_desktop_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests)
target_compile_definitions(varlo_desktop_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_gui_test varlo-desktop)

# move_to_trash from a real page through the shell's bridge, onto the desktop's own trash.
pkg_check_modules(DESKTOP_TRASH_TEST REQUIRED IMPORTED_TARGET glib-2.0 libbrotlienc)
varlo_add_gtest(varlo_desktop_trash_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trash_gui_test.cpp
  LIBS varlo_desktop_core varlo_shell_gtk varlo_shell_gtk_plugins PkgConfig::DESKTOP_TRASH_TEST
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_desktop_trash_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests
                                                                ${PROJECT_SOURCE_DIR}/shell/tests)
target_compile_options(varlo_desktop_trash_gui_test PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)

# The application's style sheet in the real web view.
pkg_check_modules(DESKTOP_STYLE_TEST REQUIRED IMPORTED_TARGET glib-2.0 libbrotlienc libbrotlidec)
varlo_add_gtest(varlo_desktop_style_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/style_gui_test.cpp
  LIBS varlo_context varlo_shell_gtk PkgConfig::DESKTOP_STYLE_TEST
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_desktop_style_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests
                                                                ${PROJECT_SOURCE_DIR}/shell/tests)

# A second start while varlo-desktop runs: the single instance on the real program.
pkg_check_modules(INSTANCE_X11 REQUIRED IMPORTED_TARGET x11)
varlo_add_gtest(varlo_desktop_instance_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_gui_test.cpp
  LIBS PkgConfig::INSTANCE_X11
  LABELS gui
  TIMEOUT 240)
target_include_directories(varlo_desktop_instance_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests)
target_compile_definitions(varlo_desktop_instance_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_instance_gui_test varlo-desktop)
