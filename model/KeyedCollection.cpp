#include "model/KeyedCollection.h"

namespace fiscora::keyed {

std::string FoldKey(std::string_view s) {
    // Lower-case ASCII and the accented Latin letters of U+00C0..U+00DE; every
    // other byte is kept, so keys stay byte-exact apart from letter case.
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
        } else if (c == 0xC3 && i + 1 < s.size()) {
            unsigned char d = static_cast<unsigned char>(s[i + 1]);
            if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);
            out.push_back(static_cast<char>(c));
            out.push_back(static_cast<char>(d));
            ++i;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

bool IsPosition(const Variant& index) { return index.IsNumber(); }

} // namespace fiscora::keyed
