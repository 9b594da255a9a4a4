# The engine's records: search answers, index status and the health report, over the JSON codec.
add_library(varlo_records STATIC
  ${CMAKE_CURRENT_LIST_DIR}/search_records.cpp
  ${CMAKE_CURRENT_LIST_DIR}/index_status.cpp
  ${CMAKE_CURRENT_LIST_DIR}/doctor_report.cpp)
target_include_directories(varlo_records PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(varlo_records PUBLIC varlo_json)

varlo_add_gtest(varlo_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/search_records_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/index_status_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/doctor_report_test.cpp
  LIBS varlo_records
  LABELS sanitize)

# Reads stdin as one record of the kind named on the command line (search, status, doctor) and prints
# "OK <written back>" or "ERR <error text>"; for comparing texts by hand.
add_executable(varlo_records_probe ${CMAKE_CURRENT_LIST_DIR}/tests/records_probe.cpp)
target_link_libraries(varlo_records_probe PRIVATE varlo_records)
