# The OCR helper: time per picture and per PDF page on fixtures made at start, beside decoding and rendering alone;
# and the built program on hostile files and beside the tesseract program (bench/ocr/bounds.sh for the long pass).
if(VARLO_OCR)
  add_executable(bench_ocr ${CMAKE_SOURCE_DIR}/ocr/bench/ocr_bench.cpp)
  target_link_libraries(bench_ocr PRIVATE varlo_ocr_test_fixtures benchmark::benchmark)
  add_executable(bench_ocr_bounds ${CMAKE_SOURCE_DIR}/ocr/bench/bounds_bench.cpp)
  target_link_libraries(bench_ocr_bounds PRIVATE varlo_ocr_test_fixtures benchmark::benchmark)
  target_compile_definitions(bench_ocr_bounds PRIVATE VARLO_OCR_PROGRAM="$<TARGET_FILE:varlo-ocr>")
endif()
