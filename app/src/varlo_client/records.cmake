# The engine's records: search answers, index status and the health report, over the JSON codec.
add_library(varlo_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/search_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doctor_report.cpp)
target_include_directories(varlo_records PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(varlo_records PUBLIC varlo_json)

