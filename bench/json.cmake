# Engine-record codec against nlohmann::json on the same 10 MiB search answer: parse plus write back.
find_package(nlohmann_json 3 REQUIRED)
add_executable(bench_json_records ${CMAKE_CURRENT_LIST_DIR}/json_records.cpp)
target_link_libraries(bench_json_records PRIVATE varlo_records benchmark::benchmark nlohmann_json::nlohmann_json)
