#pragma once
// XSLT 1.0 transforms (libxslt), for the original chain. A stylesheet is
// compiled once per path and thread and kept (its xsl:include / xsl:import
// resolve through XmlResourceResolver, offline). The authority's stylesheets
// say version 2.0 and run as 1.0; that warning is not an error.
#include <string>
#include <string_view>

namespace fiscora {

class XmlDocument;

class XsltTransformer {
public:
    // The result of the stylesheet at stylesheetPath applied to xmlText (a
    // UTF-8 text; its declared encoding is ignored), as UTF-8 text.
    // Raises kXmlDomError with the reason on failure.
    static std::string Transform(const std::string& stylesheetPath, std::string_view xmlText);
    static std::string Transform(const std::string& stylesheetPath, const XmlDocument& doc);
    // As Transform, reporting failure through the result and error.
    static bool TryTransform(const std::string& stylesheetPath, std::string_view xmlText,
                             std::string& result, std::string& error);
    // Drops the calling thread's compiled stylesheets.
    static void ClearCache();
    // Number of stylesheets compiled on the calling thread (kept in cache).
    static size_t CachedCount();
};

} // namespace fiscora
