// SPDX-License-Identifier: MIT
#include "devboard/png.h"

#ifdef DEVBOARD_HAVE_PNG
#include <png.h>
#endif

namespace sim {

#ifdef DEVBOARD_HAVE_PNG

namespace {

// Turns raw RGB rows into a PNG held in memory. encodePng checks the buffer against the
// dimensions, encode drives libpng through header, rows and trailer, and append receives the
// compressed pieces, adding them to the vector registered as the io pointer. Without
// DEVBOARD_HAVE_PNG, a stub returning an empty vector replaces them all.
void append(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

void flush(png_structp) {}

// Fills `out`; false when libpng gave up (it jumps back here on errors).
bool encode(std::vector<uint8_t>& out, uint32_t width, uint32_t height, const uint8_t* rgb)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
    // With no error handler given, libpng's errors longjmp back here, so this must run before the
    // calls below. A null `info` short-circuits first, keeping png_jmpbuf away from a null `png`.
    if (info == nullptr || setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, append, flush);
    // A screen is mostly one colour: the best level costs little here.
    png_set_compression_level(png, 9);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, rgb + size_t{y} * width * 3);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::vector<uint8_t> encodePng(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb)
{
    std::vector<uint8_t> out;
    // encode reads rows without bounds checks, so the size must match exactly: 2 x 2 pixels need
    // 12 bytes. Clearing drops a partly written image after a failure.
    if (width == 0 || height == 0 || rgb.size() != size_t{width} * height * 3 ||
        !encode(out, width, height, rgb.data()))
        out.clear();
    return out;
}

#else

std::vector<uint8_t> encodePng(uint32_t, uint32_t, const std::vector<uint8_t>&) { return {}; }

#endif

}  // namespace sim
