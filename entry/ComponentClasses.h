#pragma once
// The component's public classes made creatable by their programmatic names
// ("Fiscora.clsMain", "Fiscora.clsAddenda", "Fiscora.clsModWrapper",
// "Fiscora.clsDocument40", "Fiscora.clsDocuments40", "Fiscora.clsDocument33",
// "Fiscora.clsDocuments33", "Fiscora.clsDocument", "Fiscora.clsDocuments",
// "Fiscora.XMLDocument"), as a COM registration would. Hosts call this once
// at start-up.
namespace fiscora {

void RegisterComponentClasses();

} // namespace fiscora
