// Process set-up for recognition: the engine's OpenMP run time gets one thread per recognition.
#pragma once

#include <span>
#include <string>

namespace ocr {

// OpenMP reads its thread limit once, when its library is loaded, which is before main runs; setting it later
// has no effect. So the limit is settled when OMP_THREAD_LIMIT was set as the process started: to 1 by a restart,
// or to a value of the caller's, which is kept.
bool recognition_threads_settled();

// Starts this program again in place, as `program` with `args` after it, with OMP_THREAD_LIMIT=1. Returns only
// when that cannot be done; the run then goes on with the engine's own thread count, which is slower on a busy
// machine but gives the same lines.
void restart_with_one_recognition_thread(const std::string& program, std::span<const std::string> args);

// For a process that may recognise from its first moment (the tests): unless the limit is settled, starts the
// process again in place with the same command line (from /proc/self/cmdline) and OMP_THREAD_LIMIT=1.
void limit_recognition_threads();

}  // namespace ocr
