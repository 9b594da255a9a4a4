# Tests of the desktop core: dispatcher and commands against scripted fake engines and fake services.
varlo_add_gtest(varlo_desktop_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_commands_test.cpp
  LIBS varlo_desktop_core
  TIMEOUT 90)
target_include_directories(varlo_desktop_commands_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
if(VARLO_STANDIN)
  target_compile_definitions(varlo_desktop_commands_test PRIVATE VARLO_STANDIN_ENGINE="$<TARGET_FILE:varlo-standin>")
  add_dependencies(varlo_desktop_commands_test varlo-standin)
endif()

varlo_add_gtest(varlo_desktop_local_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/local_commands_test.cpp
  LIBS varlo_desktop_core)
target_include_directories(varlo_desktop_local_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/shell/tests)
# Where the desktop's own trash is built, the trash command is also tried on it.
if(VARLO_GUI)
  target_link_libraries(varlo_desktop_local_test PRIVATE varlo_shell_gtk_plugins)
  target_compile_definitions(varlo_desktop_local_test PRIVATE VARLO_GIO_TRASH)
endif()

varlo_add_gtest(varlo_desktop_daemon_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_test.cpp
  LIBS varlo_desktop_core)
target_include_directories(varlo_desktop_daemon_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)

varlo_add_gtest(varlo_desktop_setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS varlo_desktop_core)
target_include_directories(varlo_desktop_setup_test PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/shell/tests)

# The command table against the front end's command map, read from the source tree.
varlo_add_gtest(varlo_desktop_command_table_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_table_test.cpp
  LIBS varlo_desktop_core)
target_compile_definitions(varlo_desktop_command_table_test PRIVATE
  VARLO_UI_COMMANDS_TS="${PROJECT_SOURCE_DIR}/ui/src/shell/commands.ts")
