#pragma once
// The complement of one document line, shared by the line classes of the
// three CFDI versions: the template engine ("Fiscora.clsAddenda") is reached
// by its programmatic name and shares the thread's host engine.
#include <cstdint>
#include <string>

namespace fiscora {

// Expands the line-complement template `xmlDoc` of definition
// `addendaDefinicionId` for the line `documentItemId` of product `productId`.
// The line's document and customer are looked up from the line, so that
// references of document and customer scope resolve for it. Errors of the
// engine reach the caller.
std::string ExpandLineComplement(int32_t addendaDefinicionId, const std::string& xmlDoc, int32_t documentItemId,
                                 int32_t productId);

// The template engine's expansion of one line, handed the line's document
// and customer. Registering the engine's class installs it, so that a line
// is expanded without creating objects and calling members by name; while
// either class is not creatable by name the line goes the named way (and
// fails as it does there).
using LineComplementExpander = std::string (*)(int32_t addendaDefinicionId, const std::string& xmlDoc,
                                               int32_t documentItemId, int32_t documentId, int32_t customerId,
                                               int32_t productId);
void SetLineComplementExpander(LineComplementExpander expander);

} // namespace fiscora
