// Picture files: a source opened once from a file, from which both the first image and the photo properties are
// read. PNG, JPEG, TIFF and WebP are decoded with Leptonica, HEIC with libheif; the format is told by content.
#pragma once

#include "ocr/bitmap.hpp"
#include "ocr/metadata.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ocr {

class ImageSource {
public:
    // The file's bytes, or none when path names no readable regular file.
    static std::optional<ImageSource> open(const std::string& path);
    // Holds the bytes of a picture already in memory.
    explicit ImageSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    // The first image of the file, decoded and made opaque over white, pixels as they lie (no orientation
    // applied), grey when it has no colour, and scaled down to max_recognition_pixels when it is larger; none
    // when the content is no picture the decoders accept, or one that would take more than half a gigabyte to
    // decode.
    std::optional<Bitmap> first_image() const;
    // The first image's Exif and GPS properties; none when the container's metadata cannot be read.
    std::optional<ImageProperties> properties() const;

private:
    bool is_heif() const;
    std::vector<std::uint8_t> bytes_;
};

}  // namespace ocr
