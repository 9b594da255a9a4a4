// varlo-ocr: recognises the text of pictures and PDF files and prints one JSON line per path.
#include "ocr/dispatch.hpp"
#include "ocr/process.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The program's only channel is standard output. Its decoders (libjpeg, libpng, libtiff and others under
// them) print warnings about damaged files on standard error by themselves, which the reader of the lines does
// not expect; the failure already is in that file's line.
void silence_standard_error() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    ::dup2(null, STDERR_FILENO);
    ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
    silence_standard_error();
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) paths.emplace_back(argv[i]);
    const std::string program = argc > 0 ? argv[0] : "varlo-ocr";

    ocr::Output output(ocr::stream_sink(stdout));
    const ocr::Recognition recognition{ocr::make_tesseract_recognizer(), ocr::default_recognition_limit};
    // The engine's thread limit is only settled by a new start; that start is made when a path may need the
    // engine, and carries on from that path, the lines before it being out already. A run of paths that are
    // all refused by their names starts once.
    const auto settle_threads = [&program](std::span<const std::string> remaining) {
        if (ocr::recognition_threads_settled()) return;
        std::fflush(stdout);
        ocr::restart_with_one_recognition_thread(program, remaining);
    };
    return ocr::run_ocr(paths, recognition, output, settle_threads);
}
