#pragma once
// The issuer's and receiver's RFC of a document class, for the bodies every
// version shares: the 4.0 and 3.3 records keep them in fields, the 3.2
// record answers them through properties (which fall back to its read XML).
#include <string>

namespace fiscora {

template <class Doc>
std::string IssuerRfcOf(Doc& d) {
    if constexpr (requires { d.Emisor_RFC; })
        return d.Emisor_RFC;
    else
        return d.RFCEmisor();
}

template <class Doc>
std::string ReceiverRfcOf(Doc& d) {
    if constexpr (requires { d.Receptor_RFC; })
        return d.Receptor_RFC;
    else
        return d.RFCReceptor();
}

} // namespace fiscora
