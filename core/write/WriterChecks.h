#pragma once
// What the CFDI writers check before they hand a text out: a value the
// authority's schema refuses is either written in the authority's form, when
// its meaning is plain (a catalogue value in the catalogue's spelling, an
// amount with at most six decimals), or stops the writer with an error that
// names the field.
#include "platform/runtime/ComError.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace fiscora {

// The error number of a document field the writer refuses.
inline constexpr long kRefusedDocumentField = vberr::ObjectErrorBase + 1101;

// Raises kRefusedDocumentField: "El campo <field> del documento <reason>".
[[noreturn]] void RefuseDocumentField(const std::string& field, const std::string& reason,
                                      const std::string& source);

// The spelling of `value` among the catalogue's `values`, compared without
// regard to case and surrounding blanks; empty when it is none of them.
std::string CatalogueSpelling(const std::string& value, std::initializer_list<const char*> values);

// Refuses a writer's XML text that holds a character XML cannot carry
// (kXmlCharacterError), naming the field it stands in: the attribute and its
// element ("Serie de cfdi:Comprobante"), or the element whose text it is.
void RequireWritableXmlText(std::string_view text);

// The schemas' amounts take at most six decimals.
inline int16_t AtMostSixDecimals(int16_t n) { return n > 6 ? int16_t{6} : n; }

} // namespace fiscora
