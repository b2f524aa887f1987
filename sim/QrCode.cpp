#include "sim/QrCode.h"

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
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

// Bits into bytes, least significant first, as deflate packs them.
class QrBitWriter {
public:
    explicit QrBitWriter(std::vector<unsigned char>& out) : out_(out) {}
    void Bits(uint32_t value, int count) {
        acc_ |= value << used_;
        used_ += count;
        while (used_ >= 8) {
            out_.push_back(static_cast<unsigned char>(acc_));
            acc_ >>= 8;
            used_ -= 8;
        }
    }
    void Flush() {
        if (used_ > 0) out_.push_back(static_cast<unsigned char>(acc_));
        acc_ = 0;
        used_ = 0;
    }

private:
    std::vector<unsigned char>& out_;
    uint32_t acc_ = 0;
    int used_ = 0;
};

// Huffman code lengths (at most `limit` bits) for the symbols' counts; 0 for
// a symbol not used. Built by merging the two lightest trees; when a code
// comes out longer than the limit the counts are flattened and it is built
// again.
std::vector<uint8_t> QrCodeLengths(std::vector<uint32_t> counts, int limit) {
    const size_t n = counts.size();
    std::vector<uint8_t> lengths(n, 0);
    for (;;) {
        struct Node {
            uint64_t weight;
            int parent;
        };
        std::vector<Node> nodes;
        std::vector<size_t> leafOf;   // node -> symbol, for the leaves
        for (size_t i = 0; i < n; ++i)
            if (counts[i]) {
                nodes.push_back({counts[i], -1});
                leafOf.push_back(i);
            }
        const size_t leaves = nodes.size();
        if (leaves == 0) return lengths;
        if (leaves == 1) {
            lengths[leafOf[0]] = 1;
            return lengths;
        }
        std::vector<size_t> open(leaves);
        for (size_t i = 0; i < leaves; ++i) open[i] = i;
        while (open.size() > 1) {
            auto lightest = [&] {
                size_t best = 0;
                for (size_t i = 1; i < open.size(); ++i)
                    if (nodes[open[i]].weight < nodes[open[best]].weight) best = i;
                const size_t node = open[best];
                open.erase(open.begin() + static_cast<long>(best));
                return node;
            };
            const size_t a = lightest(), b = lightest();
            nodes.push_back({nodes[a].weight + nodes[b].weight, -1});
            nodes[a].parent = nodes[b].parent = static_cast<int>(nodes.size() - 1);
            open.push_back(nodes.size() - 1);
        }
        int longest = 0;
        for (size_t i = 0; i < leaves; ++i) {
            int depth = 0;
            for (int p = nodes[i].parent; p >= 0; p = nodes[static_cast<size_t>(p)].parent) ++depth;
            lengths[leafOf[i]] = static_cast<uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= limit) return lengths;
        for (auto& c : counts)
            if (c) c = c / 2 + 1;
    }
}

// The canonical codes of the lengths, bit-reversed: deflate writes a Huffman
// code from its most significant bit.
std::vector<uint16_t> QrCanonicalCodes(const std::vector<uint8_t>& lengths) {
    uint16_t perLength[16] = {}, next[16] = {};
    for (uint8_t l : lengths) ++perLength[l];
    perLength[0] = 0;
    uint16_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = static_cast<uint16_t>((code + perLength[bits - 1]) << 1);
        next[bits] = code;
    }
    std::vector<uint16_t> codes(lengths.size(), 0);
    for (size_t i = 0; i < lengths.size(); ++i) {
        const int l = lengths[i];
        if (!l) continue;
        const uint32_t c = next[l]++;
        uint32_t r = 0;
        for (int b = 0; b < l; ++b) r |= ((c >> b) & 1u) << (l - 1 - b);
        codes[i] = static_cast<uint16_t>(r);
    }
    return codes;
}

// One deflate block with codes made for this image: it is made of a few
// byte values (a module is half a byte) and repeats, so literals for what is
// new and back-references for the rest, Huffman-coded on their own counts,
// pack it as tightly as the general compressor for a small part of its work.
class QrDeflateBlock {
public:
    explicit QrDeflateBlock(size_t expected) { tokens_.reserve(expected); }
    void Literal(unsigned char v) { tokens_.push_back({v, 0, 0, 0, 0}); }
    // A copy of `length` bytes from `distance` back (1..32768); a length of
    // at least 3, split in pieces of at most 258.
    void Copy(size_t length, size_t distance) {
        const auto distanceSlot = static_cast<uint8_t>(DistanceSlot(static_cast<int>(distance)));
        while (length > 0) {
            size_t piece = length;
            if (piece > 258) piece = length - 258 < 3 ? length - 3 : 258;
            tokens_.push_back({0, static_cast<uint16_t>(piece), static_cast<uint16_t>(distance),
                               static_cast<uint8_t>(LengthSlot(static_cast<int>(piece))), distanceSlot});
            length -= piece;
        }
    }
    void Write(std::vector<unsigned char>& out) const {
        std::vector<uint32_t> litCounts(286, 0), distCounts(30, 0);
        for (const auto& t : tokens_) {
            if (!t.length) {
                ++litCounts[t.literal];
                continue;
            }
            ++litCounts[257u + t.lengthSlot];
            ++distCounts[t.distanceSlot];
        }
        ++litCounts[256];
        const auto litLengths = QrCodeLengths(litCounts, 15);
        auto distLengths = QrCodeLengths(distCounts, 15);
        if (std::all_of(distLengths.begin(), distLengths.end(), [](uint8_t l) { return l == 0; })) distLengths[0] = 1;
        size_t lits = 286, dists = 30;
        while (lits > 257 && !litLengths[lits - 1]) --lits;
        while (dists > 1 && !distLengths[dists - 1]) --dists;

        // The lengths of both codes in one sequence, runs of zeros shortened.
        std::vector<uint8_t> all(litLengths.begin(), litLengths.begin() + static_cast<long>(lits));
        all.insert(all.end(), distLengths.begin(), distLengths.begin() + static_cast<long>(dists));
        struct LengthToken {
            uint8_t symbol, extra;
        };
        std::vector<LengthToken> sequence;
        for (size_t i = 0; i < all.size();) {
            size_t zeros = 0;
            while (i + zeros < all.size() && all[i + zeros] == 0 && zeros < 138) ++zeros;
            if (zeros >= 11) {
                sequence.push_back({18, static_cast<uint8_t>(zeros - 11)});
                i += zeros;
            } else if (zeros >= 3) {
                sequence.push_back({17, static_cast<uint8_t>(zeros - 3)});
                i += zeros;
            } else {
                sequence.push_back({all[i], 0});
                ++i;
            }
        }
        std::vector<uint32_t> lengthCounts(19, 0);
        for (const auto& t : sequence) ++lengthCounts[t.symbol];
        const auto lengthLengths = QrCodeLengths(lengthCounts, 7);
        static constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        size_t lengthCodes = 19;
        while (lengthCodes > 4 && !lengthLengths[kOrder[lengthCodes - 1]]) --lengthCodes;

        const auto litCodes = QrCanonicalCodes(litLengths), distCodes = QrCanonicalCodes(distLengths),
                   lengthCodesOf = QrCanonicalCodes(lengthLengths);
        QrBitWriter bits(out);
        bits.Bits(1 | (2 << 1), 3);   // the last block, its own codes
        bits.Bits(static_cast<uint32_t>(lits - 257), 5);
        bits.Bits(static_cast<uint32_t>(dists - 1), 5);
        bits.Bits(static_cast<uint32_t>(lengthCodes - 4), 4);
        for (size_t i = 0; i < lengthCodes; ++i) bits.Bits(lengthLengths[kOrder[i]], 3);
        for (const auto& t : sequence) {
            bits.Bits(lengthCodesOf[t.symbol], lengthLengths[t.symbol]);
            if (t.symbol == 17) bits.Bits(t.extra, 3);
            if (t.symbol == 18) bits.Bits(t.extra, 7);
        }
        for (const auto& t : tokens_) {
            if (!t.length) {
                bits.Bits(litCodes[t.literal], litLengths[t.literal]);
                continue;
            }
            const int l = t.lengthSlot, d = t.distanceSlot;
            bits.Bits(litCodes[257 + l], litLengths[257 + static_cast<size_t>(l)]);
            bits.Bits(static_cast<uint32_t>(t.length - kLengthBase[l]), kLengthExtra[l]);
            bits.Bits(distCodes[static_cast<size_t>(d)], distLengths[static_cast<size_t>(d)]);
            bits.Bits(static_cast<uint32_t>(t.distance - kDistanceBase[d]), kDistanceExtra[d]);
        }
        bits.Bits(litCodes[256], litLengths[256]);
        bits.Flush();
    }

private:
    struct Token {
        unsigned char literal;
        uint16_t length;     // 0 for a literal
        uint16_t distance;
        uint8_t lengthSlot, distanceSlot;
    };
    static constexpr int kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                          31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr int kDistanceBase[] = {1,    2,    3,    4,    5,    7,    9,     13,    17,    25,
                                            33,   49,   65,   97,   129,  193,  257,   385,   513,   769,
                                            1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
    static constexpr int kDistanceExtra[] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
    static int LengthSlot(int length) {
        int l = 28;
        while (kLengthBase[l] > length) --l;
        return l;
    }
    static int DistanceSlot(int distance) {
        int d = 29;
        while (kDistanceBase[d] > distance) --d;
        return d;
    }

    std::vector<Token> tokens_;
};

// The zlib stream of the filtered image: `side` rows of `stride` bytes (the
// filter byte and the pixels), in groups of `scale` rows where the first is
// unfiltered and the rest are "up" (all zeros).
std::vector<unsigned char> QrZlibStream(const std::vector<unsigned char>& raw, size_t stride, int side, int scale) {
    std::vector<unsigned char> out{0x78, 0x01};   // deflate, 32 KB window, no dictionary
    out.reserve(raw.size() / 4);
    QrDeflateBlock deflate(raw.size() / 4);
    const size_t group = stride * static_cast<size_t>(scale);
    for (size_t at = 0; at < static_cast<size_t>(side) * stride; at += group) {
        if (at >= group && std::equal(raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + stride),
                                      raw.begin() + static_cast<long>(at - group))) {
            deflate.Copy(group, group);   // the module row above again
            continue;
        }
        for (size_t i = 0; i < stride;) {
            // The longer of: the same bytes as the module row above (finder
            // patterns, quiet zone), or a run of one byte (first as a literal,
            // the rest copied from it); else a literal.
            size_t above = 0;
            if (at >= group)
                while (i + above < stride && raw[at + i + above] == raw[at - group + i + above]) ++above;
            size_t run = 1;
            while (i + run < stride && raw[at + i + run] == raw[at + i]) ++run;
            if (above >= 3 && above >= run) {
                deflate.Copy(above, group);
                i += above;
                continue;
            }
            deflate.Literal(raw[at + i]);
            if (run >= 4) {
                deflate.Copy(run - 1, 1);
                i += run;
            } else {
                ++i;
            }
        }
        if (scale > 1) {
            deflate.Literal(raw[at + stride]);   // the "up" filter
            deflate.Literal(0);
            deflate.Copy(stride - 2, 1);
            if (scale > 2) deflate.Copy(stride * static_cast<size_t>(scale - 2), stride);
        }
    }
    deflate.Write(out);
    const uLong adler = adler32(adler32(0L, Z_NULL, 0), raw.data(), static_cast<uInt>(raw.size()));
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(adler >> shift));
    return out;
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
    const size_t stride = rowBytes + 1;
    for (int y = 0; y < side; y += scale) {
        unsigned char* row = raw.data() + static_cast<size_t>(y) * stride;
        const int my = y / scale - margin;
        // White everywhere, then the dark modules' pixels cleared; the bits
        // that pad the last byte stay 0.
        std::fill(row + 1, row + stride, static_cast<unsigned char>(0xFF));
        if (side % 8) row[rowBytes] = static_cast<unsigned char>(0xFF00u >> (side % 8));
        if (my >= 0 && my < modules) {
            const unsigned char* line = code->data + static_cast<size_t>(my) * static_cast<size_t>(modules);
            for (int mx = 0; mx < modules; ++mx) {
                if (!(line[mx] & 1)) continue;
                // The module's pixels, a byte's worth at a time.
                for (int x = (mx + margin) * scale, end = x + scale; x < end;) {
                    const int offset = x % 8, take = std::min(8 - offset, end - x);
                    row[1 + x / 8] &= static_cast<unsigned char>(~((0xFFu >> offset) & (0xFFu << (8 - offset - take))));
                    x += take;
                }
            }
        }
        for (int repeat = 1; repeat < scale; ++repeat) row[static_cast<size_t>(repeat) * stride] = 2;
    }
    const std::vector<unsigned char> idat = QrZlibStream(raw, stride, side, scale);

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
