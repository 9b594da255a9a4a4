// A decoded picture as the recognition engine receives it: 8-bit grey, or 8-bit red, green, blue, alpha per pixel,
// rows top to bottom with no padding. The PDF renderer and colour pictures hand over the second form; grey and
// black-and-white pictures the first, a quarter of the size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace ocr {

// The pixel bytes of a bitmap, in one block from malloc. A renderer that draws into a block of its own hands it
// over whole (adopt), so that a page is never held twice.
class PixelBuffer {
public:
    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer& other) { *this = other; }
    PixelBuffer(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(PixelBuffer&&) noexcept = default;
    PixelBuffer& operator=(const PixelBuffer& other) {
        if (this != &other) {
            allocate(other.size_);
            if (size_) std::memcpy(data_.get(), other.data_.get(), size_);
        }
        return *this;
    }

    // Takes a block of `size` bytes from malloc; it is freed with free.
    static PixelBuffer adopt(std::uint8_t* block, std::size_t size) {
        PixelBuffer buffer;
        buffer.data_.reset(block);
        buffer.size_ = block ? size : 0;
        return buffer;
    }

    // `size` bytes, each `value`; throws std::bad_alloc when they cannot be had.
    void assign(std::size_t size, std::uint8_t value) {
        allocate(size);
        if (size_) std::memset(data_.get(), value, size_);
    }
    // `size` bytes of zero.
    void resize(std::size_t size) { assign(size, 0); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::uint8_t* data() { return data_.get(); }
    const std::uint8_t* data() const { return data_.get(); }
    std::uint8_t& operator[](std::size_t i) { return data_.get()[i]; }
    const std::uint8_t& operator[](std::size_t i) const { return data_.get()[i]; }
    std::uint8_t* begin() { return data(); }
    std::uint8_t* end() { return data() + size_; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size_; }

private:
    struct Free {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    void allocate(std::size_t size) {
        data_.reset();
        size_ = 0;
        if (size == 0) return;
        auto* block = static_cast<std::uint8_t*>(std::malloc(size));
        if (!block) throw std::bad_alloc();
        data_.reset(block);
        size_ = size;
    }
    std::unique_ptr<std::uint8_t, Free> data_;
    std::size_t size_ = 0;
};

// The recognition engine addresses a bitmap's bytes with 32-bit signed offsets, so a bitmap must stay below 2^31
// bytes: 23170 x 23170 pixels at most for a square one.
inline constexpr std::int64_t max_bitmap_bytes = (std::int64_t{1} << 31) - 1;

// Whether a bitmap of this many pixels has pixels and can be recognised.
constexpr bool bitmap_size_allowed(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) return false;
    if (width > max_bitmap_bytes / 4) return false;
    return height <= max_bitmap_bytes / (width * 4);
}

// The most pixels a picture or a PDF page is recognised at: a larger one is scaled down to it first, as a
// recogniser would. 25 million is an A1 page at twice its size in points, or a letter page scanned at 500 dpi,
// with room; the engine's layout analysis, which nothing can stop part-way, stays within seconds on it, and the
// bitmap with the engine's own copies of it within a few hundred megabytes.
inline constexpr std::int64_t max_recognition_pixels = 25'000'000;

struct ScaledSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The factor applied to both sides: 1 for a size within the budget.
    double scale = 1.0;
};

// The size within max_recognition_pixels that keeps the proportions of width x height, each side truncated and
// at least one pixel; the size itself when it is within the budget already.
ScaledSize fit_to_pixel_budget(std::int64_t width, std::int64_t height);

enum class PixelFormat { grey, rgba };

struct Bitmap {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::rgba;
    // Pixels per inch as the file gives them, scaled with the picture; 0 when unknown. The engine sizes its
    // layout analysis by it, and estimates it from the text when it is unknown.
    int resolution = 0;
    // width * height * bytes_per_pixel() bytes.
    PixelBuffer pixels;

    int bytes_per_pixel() const { return format == PixelFormat::grey ? 1 : 4; }
    int bytes_per_row() const { return width * bytes_per_pixel(); }
    std::size_t expected_size() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(height) *
               static_cast<std::size_t>(bytes_per_pixel());
    }
};

}  // namespace ocr
