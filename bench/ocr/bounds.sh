#!/usr/bin/env bash
# The long measurement of varlo-ocr within bounds: every hostile case (pages of gigabytes, drawing without end, a
# 300-dpi letter, an A1 page, an 8-page A1 poster, a 20000 x 20000 picture) with its peak memory, CPU and wall
# time, and the pictures beside the tesseract program, run in turn, as ratios. Five rounds unless told otherwise.
#   bench/ocr/bounds.sh build [rounds]
set -euo pipefail
build=${1:-build}
rounds=${2:-5}
VARLO_OCR_BENCH_FULL=1 VARLO_OCR_BENCH_ROUNDS=$rounds exec "$build/bench/bench_ocr_bounds" \
  --benchmark_counters_tabular=true --benchmark_color=false
