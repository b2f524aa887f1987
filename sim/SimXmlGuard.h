#pragma once
// The one door through which the simulator parses XML a client sent: a
// request body, or a document or record decoded from one. Its shape is
// measured by a linear scan before the parser sees it, so that no request
// makes the parser's work grow faster than its size (libxml2 checks an
// element's attributes against each other: 200,000 attributes on one element
// held a worker for over a minute) nor builds a tree out of proportion.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace fiscora {
class XmlDocument;
}

namespace fiscora::sim {

// Within these a document of the largest body the server takes parses within
// about a second (400,000 attributes, 128 to an element: 0.15 s here, warm).
struct SimXmlLimits {
    static constexpr std::size_t kElements = 200000;
    static constexpr std::size_t kAttributes = 400000;
    static constexpr std::size_t kAttributesPerElement = 128;
    static constexpr std::size_t kDepth = 256;
    static constexpr std::size_t kNamespacesInScope = 256;
};

// Why `text` is not parsed, as a phrase that follows its subject ("la
// solicitud ...", "el documento ..."): a DTD or entity declaration, or more
// elements, attributes, nesting or namespace declarations than SimXmlLimits.
// Empty when the text may be parsed.
std::string SimXmlShapeProblem(std::string_view text);

// Every XML parse of what a client sent goes through here: the shape check,
// then the parser. Null with `problem` set (a phrase as above; "no es XML:
// ..." when the parser refuses it). `keepBlanks` keeps blank text as received.
std::shared_ptr<XmlDocument> ParseRequestXml(std::string_view text, std::string& problem, bool keepBlanks = false);

} // namespace fiscora::sim
