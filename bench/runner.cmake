# The engine runner against a bare spawn-read-wait loop of the same program.
if(VARLO_APP)
  add_executable(bench_runner_engine ${CMAKE_CURRENT_LIST_DIR}/runner_engine.c)
  add_executable(bench_runner ${CMAKE_CURRENT_LIST_DIR}/runner_bench.cpp)
  target_link_libraries(bench_runner PRIVATE varlo_client benchmark::benchmark)
  target_compile_definitions(bench_runner PRIVATE VARLO_BENCH_ENGINE="$<TARGET_FILE:bench_runner_engine>")
  add_dependencies(bench_runner bench_runner_engine)
endif()
