# varlo-desktop under its own Xvfb display, window manager and session bus.
varlo_add_gtest(varlo_desktop_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_smoke_test.cpp
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_desktop_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests)
target_compile_definitions(varlo_desktop_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_gui_test varlo-desktop)

# A hostile file in an indexed folder, previewed by the real panel.
varlo_add_gtest(varlo_desktop_trust_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_gui_test.cpp
  LABELS gui
  TIMEOUT 120)
target_include_directories(varlo_desktop_trust_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/shell/gtk/tests)
target_compile_definitions(varlo_desktop_trust_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_trust_gui_test varlo-desktop)
