# The OCR helper: time per picture and per PDF page on fixtures made at start, beside decoding and rendering alone.
if(VARLO_OCR)
  add_executable(bench_ocr ${CMAKE_SOURCE_DIR}/ocr/bench/ocr_bench.cpp)
  target_link_libraries(bench_ocr PRIVATE varlo_ocr_test_fixtures benchmark::benchmark)
endif()
