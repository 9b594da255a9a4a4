// Process set-up for recognition: the engine's OpenMP run time gets one thread per recognition.
#pragma once

namespace ocr {

// OpenMP reads its thread limit once, when its library is loaded, which is before main runs; setting it later
// has no effect. So when OMP_THREAD_LIMIT is not 1 already, this sets it and starts the program again in place
// with the same arguments (from /proc/self/cmdline). If that fails the run goes on with the engine's own thread
// count, which is slower on a busy machine but gives the same lines.
void limit_recognition_threads();

}  // namespace ocr
