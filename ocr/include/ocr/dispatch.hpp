// The command line: the usage line when no path is given, then one line per path, chosen by its extension.
#pragma once

#include "ocr/output.hpp"
#include "ocr/recognition.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace ocr {

inline constexpr std::string_view usage_text = "Usage: varlo-ocr <path1> [path2] ...";

// The extension of the path's last component, without its full stop, lower-cased with the Unicode mapping; the
// empty text when the name has none. A trailing slash is ignored; a name whose only full stop leads it (a
// hidden file) has no extension.
std::string path_extension(std::string_view path);

// Called once, before the first path that takes the picture or the PDF branch, with that path and the ones after
// it: the run's first chance to recognise anything.
using BeforeRecognition = std::function<void(std::span<const std::string> remaining)>;

// Handles every path in order and returns the exit status: 1 after the usage line, 0 otherwise.
int run_ocr(std::span<const std::string> paths, const Recognition& recognition, Output& output,
            const BeforeRecognition& before_recognition = {});

// The picture branch for one path: load once, read the metadata, recognise, write the line.
void process_picture(const std::string& path, const Recognition& recognition, Output& output);

}  // namespace ocr
