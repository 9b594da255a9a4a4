# The async run time (standalone Asio on a worker pool), the managed-state registry, the sidecar service with
# the collecting of a run's output, and the first form of the application handle.
add_library(varlo_shell_runtime STATIC
  ${CMAKE_CURRENT_LIST_DIR}/src/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sidecar_spawn.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sidecar_watch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sidecar_events.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/sidecar_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/handle.cpp)
target_include_directories(varlo_shell_runtime PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
target_compile_definitions(varlo_shell_runtime PUBLIC ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(varlo_shell_runtime PUBLIC varlo_shell_api Threads::Threads)
