// A decoded picture as the recognition engine receives it: 8-bit red, green, blue, alpha per pixel, rows top to
// bottom with no padding. Both the picture decoder and the PDF renderer hand their pixels over in this form.
#pragma once

#include <cstdint>
#include <vector>

namespace ocr {

struct Bitmap {
    int width = 0;
    int height = 0;
    // width * height * 4 bytes.
    std::vector<std::uint8_t> rgba;

    int bytes_per_row() const { return width * 4; }
};

}  // namespace ocr
