#include "sim/QrCode.h"

#include <qrencode.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace fiscora::sim {

namespace {

void QrPutBigEndian32(std::string& out, uint32_t v) {
    out += static_cast<char>(v >> 24);
    out += static_cast<char>(v >> 16);
    out += static_cast<char>(v >> 8);
    out += static_cast<char>(v);
}

// One PNG chunk: length, type, data and the CRC of type and data.
void QrPutChunk(std::string& out, const char* type, const unsigned char* data, size_t size) {
    QrPutBigEndian32(out, static_cast<uint32_t>(size));
    const size_t typeAt = out.size();
    out.append(type, 4);
    if (size) out.append(reinterpret_cast<const char*>(data), size);
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + typeAt), static_cast<uInt>(size + 4));
    QrPutBigEndian32(out, static_cast<uint32_t>(crc));
}

[[noreturn]] void QrImageFails() { throw std::runtime_error("The QR image cannot be written"); }

// The filtered scanlines in one zlib stream. Every row but a module row's
// first is the row above it again: with the "up" filter those rows are all
// zeros, which run-length deflate with a small window packs to a few bytes.
// One pass over the whole image costs a fraction of feeding the compressor
// row by row.
std::vector<unsigned char> QrDeflate(const std::vector<unsigned char>& raw) {
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 10, 4, Z_RLE) != Z_OK) QrImageFails();
    std::vector<unsigned char> packed(deflateBound(&z, static_cast<uLong>(raw.size())));
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    const int rc = deflate(&z, Z_FINISH);
    packed.resize(packed.size() - z.avail_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) QrImageFails();
    return packed;
}

} // namespace

std::string QrCode::Png(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) throw std::runtime_error("The QR code cannot be made");
    const int scale = 4, margin = 4;
    const int modules = code->width;
    const int side = (modules + 2 * margin) * scale;

    // One bit a pixel (1 white, 0 black), each row led by its filter byte:
    // 0 (none) for a module row's first pixel row, 2 ("up") for its repeats.
    const size_t rowBytes = static_cast<size_t>((side + 7) / 8);
    std::vector<unsigned char> raw(static_cast<size_t>(side) * (rowBytes + 1), 0);
    for (int y = 0; y < side; y += scale) {
        unsigned char* row = raw.data() + static_cast<size_t>(y) * (rowBytes + 1);
        const int my = y / scale - margin;
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - margin;
            const bool dark = mx >= 0 && my >= 0 && mx < modules && my < modules && (code->data[my * modules + mx] & 1);
            if (!dark) row[1 + x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        }
        for (int repeat = 1; repeat < scale; ++repeat) row[static_cast<size_t>(repeat) * (rowBytes + 1)] = 2;
    }
    const std::vector<unsigned char> idat = QrDeflate(raw);

    const uint32_t px = static_cast<uint32_t>(side);
    const unsigned char header[13] = {static_cast<unsigned char>(px >> 24), static_cast<unsigned char>(px >> 16),
                                      static_cast<unsigned char>(px >> 8),  static_cast<unsigned char>(px),
                                      static_cast<unsigned char>(px >> 24), static_cast<unsigned char>(px >> 16),
                                      static_cast<unsigned char>(px >> 8),  static_cast<unsigned char>(px),
                                      1 /* bit depth */, 0 /* grey */, 0, 0, 0 /* deflate, adaptive, not interlaced */};
    std::string out;
    out.reserve(8 + 25 + idat.size() + 12 + 12);
    out.append("\x89PNG\r\n\x1a\n", 8);
    QrPutChunk(out, "IHDR", header, sizeof header);
    QrPutChunk(out, "IDAT", idat.data(), idat.size());
    QrPutChunk(out, "IEND", nullptr, 0);
    return out;
}

} // namespace fiscora::sim
