#include "sim/QrCode.h"

#include <png.h>
#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fiscora::sim {

namespace {

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::string*>(png_get_io_ptr(png));
    out->append(reinterpret_cast<const char*>(data), length);
}

void NoFlush(png_structp) {}

} // namespace

std::string QrCode::Png(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) throw std::runtime_error("The QR code cannot be made");
    const int scale = 4, margin = 4;
    const int modules = code->width;
    const int side = (modules + 2 * margin) * scale;

    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) throw std::runtime_error("The QR image cannot be written");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        throw std::runtime_error("The QR image cannot be written");
    }
    // One bit a pixel (1 white, 0 black): an eighth of the bytes to filter
    // and compress of an 8-bit grey image showing the same pixels.
    std::vector<png_byte> row(static_cast<size_t>((side + 7) / 8));
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("The QR image cannot be written");
    }
    png_set_write_fn(png, &out, AppendBytes, NoFlush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 1, PNG_COLOR_TYPE_GRAY,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The image is runs of black and white, each row repeated `scale` times:
    // the "up" filter turns the repeats into zeros and run-length deflate with
    // a small window packs them, without the cost (and the large scratch
    // buffers) of trying every filter with the full compressor.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_strategy(png, Z_RLE);
    png_set_compression_window_bits(png, 10);
    png_set_compression_mem_level(png, 4);
    png_write_info(png, info);
    for (int y = 0; y < side; ++y) {
        const int my = y / scale - margin;
        // A module row is drawn once and written `scale` times.
        if (y % scale == 0) {
            std::fill(row.begin(), row.end(), png_byte{0});
            for (int x = 0; x < side; ++x) {
                const int mx = x / scale - margin;
                const bool dark =
                    mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
                if (!dark) row[static_cast<size_t>(x / 8)] |= static_cast<png_byte>(0x80u >> (x % 8));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

} // namespace fiscora::sim
