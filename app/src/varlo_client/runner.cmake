# The engine runner and the engine operations. The output rules (text helpers, decision texts, argument lists) are
# in varlo_client_output; the collecting of the output under the cap is the shell run time's, which the shell
# plug-in's execute command shares; the runner itself needs the run time and the sidecar service.
add_library(varlo_client_output STATIC
  ${CMAKE_CURRENT_LIST_DIR}/text.cpp
  ${CMAKE_CURRENT_LIST_DIR}/output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/engine_args.cpp)
target_include_directories(varlo_client_output PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(varlo_client_output PUBLIC varlo_shell_runtime)

add_library(varlo_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/runner.cpp
  ${CMAKE_CURRENT_LIST_DIR}/operations.cpp)
target_include_directories(varlo_client PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(varlo_client PUBLIC varlo_client_output varlo_records varlo_shell_runtime)
