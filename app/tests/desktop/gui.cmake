# varlo-desktop under its own Xvfb display, window manager and session bus, with the stand-in engine beside it;
# the page is read through the accessibility bus.
pkg_check_modules(DESKTOP_GUI_TEST REQUIRED IMPORTED_TARGET atspi-2 gobject-2.0 x11 xtst)
varlo_add_gtest(varlo_desktop_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gui_smoke_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 400)
target_link_libraries(varlo_desktop_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_gui_test varlo-desktop varlo-standin)

# move_to_trash from a real page through the shell's bridge, onto the desktop's own trash.
pkg_check_modules(DESKTOP_TRASH_TEST REQUIRED IMPORTED_TARGET glib-2.0 libbrotlienc)
varlo_add_gtest(varlo_desktop_trash_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trash_gui_test.cpp
  LIBS varlo_desktop_core varlo_shell_gtk varlo_shell_gtk_plugins varlo::shell_test_support PkgConfig::DESKTOP_TRASH_TEST
       varlo_test_support
  LABELS gui
  TIMEOUT 120)
target_link_libraries(varlo_desktop_trash_gui_test PRIVATE varlo::gui_test_support)

# The application's style sheet in the real web view.
pkg_check_modules(DESKTOP_STYLE_TEST REQUIRED IMPORTED_TARGET glib-2.0 libbrotlienc libbrotlidec)
varlo_add_gtest(varlo_desktop_style_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/style_gui_test.cpp
  LIBS varlo_context varlo_shell_gtk varlo::shell_test_support PkgConfig::DESKTOP_STYLE_TEST varlo_test_support
  LABELS gui
  TIMEOUT 120)
target_link_libraries(varlo_desktop_style_gui_test PRIVATE varlo::gui_test_support)

# A second start while varlo-desktop runs: the single instance on the real program.
pkg_check_modules(INSTANCE_X11 REQUIRED IMPORTED_TARGET x11)
varlo_add_gtest(varlo_desktop_instance_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/instance_gui_test.cpp
  LIBS PkgConfig::INSTANCE_X11 varlo_test_support
  LABELS gui
  TIMEOUT 240)
target_link_libraries(varlo_desktop_instance_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_instance_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_instance_gui_test varlo-desktop)

# The update road on the real program: the same program linked under the tests' update key as the running 0.1.0
# and as the 0.2.0 that its package carries (one link each), packaged by scripts/package, offered by a loopback feed.
get_target_property(varlo_test_update_pubkey varlo::update_test_key VARLO_TEST_UPDATE_PUBKEY_FILE)
file(READ ${varlo_test_update_pubkey} varlo_test_update_key)
foreach(version 0.1.0 0.2.0)
  set(identity ${CMAKE_CURRENT_BINARY_DIR}/update-test-release-${version}.cpp)
  file(CONFIGURE OUTPUT ${identity} CONTENT [=[
// Generated for the update test: the program under the tests' update key.
#include "varlo_context/release.hpp"

namespace varlo::release {

std::string_view version() { return "@version@"; }
std::string_view update_public_key_file() { return R"varlo_key(@varlo_test_update_key@)varlo_key"; }

}  // namespace varlo::release
]=] @ONLY)
  add_executable(varlo-desktop-update-test-${version} ${identity})
  target_link_libraries(varlo-desktop-update-test-${version} PRIVATE varlo_desktop_main)
endforeach()
varlo_add_gtest(varlo_desktop_update_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_gui_test.cpp
  LIBS varlo_net_test_server varlo_test_support varlo::update_test_key
  LABELS gui
  TIMEOUT 240)
target_link_libraries(varlo_desktop_update_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_update_gui_test PRIVATE
  VARLO_DESKTOP_OLD="$<TARGET_FILE:varlo-desktop-update-test-0.1.0>"
  VARLO_DESKTOP_NEW="$<TARGET_FILE:varlo-desktop-update-test-0.2.0>"
  VARLO_BUILD_DIR="${CMAKE_BINARY_DIR}"
  VARLO_PACKAGE_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/package")
add_dependencies(varlo_desktop_update_gui_test varlo-desktop varlo-desktop-update-test-0.1.0
                 varlo-desktop-update-test-0.2.0)

# A hostile file in an indexed folder, previewed by the real panel.
varlo_add_gtest(varlo_desktop_trust_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/trust_gui_test.cpp
  LIBS varlo_test_support
  LABELS gui
  TIMEOUT 120)
target_link_libraries(varlo_desktop_trust_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_trust_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_trust_gui_test varlo-desktop)

# The hot key through the desktop's global-shortcuts portal: the real xdg-desktop-portal on the test's bus, in
# front of a small backend of the tests' own (portal/), and varlo-desktop under weston with XWayland.
pkg_check_modules(PORTAL_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
add_executable(varlo-test-shortcuts-portal ${CMAKE_CURRENT_LIST_DIR}/portal/shortcuts_backend.cpp)
target_link_libraries(varlo-test-shortcuts-portal PRIVATE PkgConfig::PORTAL_TEST_GIO)
varlo_add_gtest(varlo_desktop_portal_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/portal_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 400)
target_link_libraries(varlo_desktop_portal_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_portal_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>"
  VARLO_TEST_PORTAL_DIR="${CMAKE_CURRENT_LIST_DIR}/portal"
  VARLO_TEST_PORTAL_BACKEND="$<TARGET_FILE:varlo-test-shortcuts-portal>")
add_dependencies(varlo_desktop_portal_gui_test varlo-desktop varlo-standin varlo-test-shortcuts-portal)

# What a file's script, a link or a drop may try on the real program's web views.
varlo_add_gtest(varlo_desktop_page_trust_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_trust_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 300)
target_link_libraries(varlo_desktop_page_trust_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_page_trust_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_page_trust_gui_test varlo-desktop varlo-standin)

# A fatal signal on the running program, sent and from a fault of its own (played by a preloaded library), once
# its page has loaded: one report, the end of the process, and a next start that works.
pkg_check_modules(FAULT_PRELOAD REQUIRED IMPORTED_TARGET glib-2.0)
add_library(varlo_test_fault_preload MODULE ${CMAKE_CURRENT_LIST_DIR}/fault_preload.cpp)
target_link_libraries(varlo_test_fault_preload PRIVATE PkgConfig::FAULT_PRELOAD ${CMAKE_DL_LIBS})
varlo_add_gtest(varlo_desktop_crash_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/crash_gui_test.cpp
  LIBS varlo_net_test_server varlo_test_support
  LABELS gui
  TIMEOUT 300)
target_link_libraries(varlo_desktop_crash_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_crash_gui_test PRIVATE
  VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>"
  VARLO_FAULT_PRELOAD="$<TARGET_FILE:varlo_test_fault_preload>")
add_dependencies(varlo_desktop_crash_gui_test varlo-desktop varlo_test_fault_preload)

# The real panel's frames read back from the screen, with a compositor and without.
varlo_add_gtest(varlo_desktop_frames_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/frames_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 300)
target_link_libraries(varlo_desktop_frames_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_frames_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_frames_gui_test varlo-desktop varlo-standin)

# The panel's keys and clicks on the real program, as a person plays them.
varlo_add_gtest(varlo_desktop_keys_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/keys_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 400)
target_link_libraries(varlo_desktop_keys_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_keys_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_keys_gui_test varlo-desktop varlo-standin)

# A new user's first minutes on the real program: the panel's offer to index the home folder, a folder chosen in
# the settings window, and a first indexing that fails and is tried again.
varlo_add_gtest(varlo_desktop_onboarding_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/onboarding_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 400)
target_link_libraries(varlo_desktop_onboarding_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_onboarding_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_onboarding_gui_test varlo-desktop varlo-standin)

# What a person reads in the real program: the preview's picture under the right file's name, the action panel's
# key caps and rows, the settings window's links as the build sets them.
varlo_add_gtest(varlo_desktop_texts_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/texts_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST varlo_test_support
  LABELS gui
  TIMEOUT 300)
# The build's release settings, as the program has them (varlo_context/deploy.hpp, generated when configuring).
target_link_libraries(varlo_desktop_texts_gui_test PRIVATE varlo::gui_test_support)
target_include_directories(varlo_desktop_texts_gui_test PRIVATE ${PROJECT_BINARY_DIR}/app/context/generated)
target_compile_definitions(varlo_desktop_texts_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_texts_gui_test varlo-desktop varlo-standin)

# Reaching the program and its settings window as a person does: the wheel over the settings page, a desktop
# without a tray (the test plays the desktop's status-notifier watcher), the folder dialog.
pkg_check_modules(WINDOW_GUI_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0)
varlo_add_gtest(varlo_desktop_window_gui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_gui_test.cpp
  LIBS PkgConfig::DESKTOP_GUI_TEST PkgConfig::WINDOW_GUI_TEST_GIO varlo_test_support
  LABELS gui
  TIMEOUT 300)
target_link_libraries(varlo_desktop_window_gui_test PRIVATE varlo::gui_test_support)
target_compile_definitions(varlo_desktop_window_gui_test PRIVATE VARLO_DESKTOP="$<TARGET_FILE:varlo-desktop>")
add_dependencies(varlo_desktop_window_gui_test varlo-desktop varlo-standin)
