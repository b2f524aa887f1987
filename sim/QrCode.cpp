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

[[noreturn]] void QrImageFails() { throw std::runtime_error("No se puede escribir la imagen del c\xC3\xB3""digo QR"); }

// The filtered scanlines in one zlib stream. Every row but a module row's
// first is the row above it again: with the "up" filter those rows are all
// zeros, which run-length deflate with a small window packs to a few bytes.
// One pass over the whole image costs a fraction of feeding the compressor
// row by row.
//
// Run-length deflate only refers to the byte before, so the size of its
// window changes nothing it writes but the stream's header: the data is
// deflated raw with a window that holds the whole image (a small one made
// zlib slide it every half kilobyte, a third of its work), and the header
// and checksum of the stream as a 1 KB window writes them go round it.
std::vector<unsigned char> QrDeflate(const std::vector<unsigned char>& raw) {
    constexpr int kHeaderWindowBits = 10;
    int windowBits = 9;
    while (windowBits < 15 && (size_t{2} << windowBits) < raw.size() + 262 /* zlib's look-ahead */) ++windowBits;
    z_stream z{};
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -windowBits, 4, Z_RLE) != Z_OK) QrImageFails();
    std::vector<unsigned char> packed(2 + deflateBound(&z, static_cast<uLong>(raw.size())) + 4);
    // CMF: deflate with a 2^kHeaderWindowBits window; FLG: no dictionary, the
    // level field zlib writes for run-length deflate (0), and the check bits.
    const unsigned header = ((8u + ((kHeaderWindowBits - 8u) << 4)) << 8);
    packed[0] = static_cast<unsigned char>(header >> 8);
    packed[1] = static_cast<unsigned char>(header + 31 - header % 31);
    z.next_in = const_cast<Bytef*>(raw.data());
    z.avail_in = static_cast<uInt>(raw.size());
    z.next_out = packed.data() + 2;
    z.avail_out = static_cast<uInt>(packed.size() - 2 - 4);
    const int rc = deflate(&z, Z_FINISH);
    const size_t end = packed.size() - 4 - z.avail_out;
    deflateEnd(&z);
    if (rc != Z_STREAM_END) QrImageFails();
    const uLong sum = adler32(adler32(0L, Z_NULL, 0), raw.data(), static_cast<uInt>(raw.size()));
    for (int i = 0; i < 4; ++i) packed[end + static_cast<size_t>(i)] = static_cast<unsigned char>(sum >> (24 - 8 * i));
    packed.resize(end + 4);
    return packed;
}

} // namespace

std::string QrCode::Png(const std::string& text) {
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M), QRcode_free);
    if (!code) throw std::runtime_error("No se puede hacer el c\xC3\xB3""digo QR");
    constexpr int scale = 4, margin = 4;
    // A module is four pixels of one bit: half a byte.
    static_assert(scale == 4, "a module is written as a nibble");
    const int modules = code->width;
    const int columns = modules + 2 * margin;
    const int side = columns * scale;

    // One bit a pixel (1 white, 0 black), each row led by its filter byte:
    // 0 (none) for a module row's first pixel row, 2 ("up") for its repeats.
    const size_t rowBytes = static_cast<size_t>((side + 7) / 8);
    std::vector<unsigned char> raw(static_cast<size_t>(side) * (rowBytes + 1), 0);
    for (int my = -margin; my < modules + margin; ++my) {
        unsigned char* row = raw.data() + static_cast<size_t>((my + margin) * scale) * (rowBytes + 1);
        const unsigned char* line = my >= 0 && my < modules ? code->data + static_cast<size_t>(my) * modules : nullptr;
        unsigned char* pixels = row + 1;
        for (int c = 0; c < columns; ++c) {
            const int mx = c - margin;
            const bool dark = line && mx >= 0 && mx < modules && (line[mx] & 1);
            if (!dark) pixels[c >> 1] |= (c & 1) ? 0x0Fu : 0xF0u;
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
