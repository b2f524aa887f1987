#pragma once
// Another side's answer read as XML: every field read out of it is
// `ForeignBytes` again, so a parsed field never becomes a plain string on
// its way to a row, a log or a screen (ForeignBytes.h).
#include "platform/runtime/ForeignBytes.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fiscora {

class XmlDocument;

class ForeignXml {
public:
    // The bytes parsed; none when they are empty or no XML.
    static std::optional<ForeignXml> Parse(const ForeignBytes& bytes);

    // Whether `xpath` selects a node.
    bool Has(std::string_view xpath) const;
    // The text of the first node `xpath` selects (an element's text, an
    // attribute's value); empty when none.
    ForeignBytes Text(std::string_view xpath) const;

    // A field of a record: the text of the first child element written with
    // its name ("" when none), as selecting "<record>/<name>" gives it.
    struct Field {
        const char* name;
        ForeignBytes* value;
    };
    // The fields of the record `recordXpath` selects, in one walk over its
    // children; false (the fields untouched) when it selects none.
    bool ReadFields(std::string_view recordXpath, std::span<const Field> fields) const;

private:
    explicit ForeignXml(std::shared_ptr<XmlDocument> tree) : tree_(std::move(tree)) {}
    std::shared_ptr<XmlDocument> tree_;
};

} // namespace fiscora
