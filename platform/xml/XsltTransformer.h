#pragma once
// XSLT 1.0 transforms (libxslt), for the original chain. Compiled
// stylesheets are kept for the process, by path, and each is used by one
// transform at a time; threads transforming at once get copies of their own.
// Their xsl:include / xsl:import resolve through XmlResourceResolver,
// offline. The authority's stylesheets say version 2.0 and run as 1.0; that
// warning is not an error.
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
    // Drops the process's compiled stylesheets: the next transforms compile
    // theirs from the files again.
    static void ClearCache();
    // Number of compiled stylesheets kept (copies included).
    static size_t CachedCount();
};

} // namespace fiscora
