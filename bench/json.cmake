# Engine-record codec against RapidJSON and nlohmann::json on the same 10 MiB search answer: parse plus write back.
if(VARLO_APP)
  find_package(nlohmann_json 3 REQUIRED)
  find_package(RapidJSON REQUIRED)
  add_executable(bench_json_records ${CMAKE_CURRENT_LIST_DIR}/json_records.cpp)
  target_link_libraries(bench_json_records PRIVATE varlo_records benchmark::benchmark nlohmann_json::nlohmann_json)
  target_include_directories(bench_json_records SYSTEM PRIVATE ${RAPIDJSON_INCLUDE_DIRS})
endif()

# The road of a search answer from the engine's text to the page's settle script, as text and as a value.
if(VARLO_APP)
  add_executable(bench_json_road ${CMAKE_CURRENT_LIST_DIR}/json_road.cpp)
  target_link_libraries(bench_json_road PRIVATE varlo_desktop_core)
endif()
