#pragma once
// One line (concept, cfdi:Concepto) of a CFDI 4.0 document; element of
// clsDocumentItems40. It is the 3.3 line with the tax-object key, the host's
// IVA amount and the data of a line billed on another taxpayer's account.
#include "model/clsACuentaTerceros.h"
#include "model/clsDocumentItem33.h"

#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItem40 : public clsDocumentItem33 {
public:
    std::string TypeName() const override { return "clsDocumentItem40"; }

    std::string Concepto_ObjetoImpuesto;  // tax-object code (ObjetoImp)
    double IVAImport = 0.0;               // IVA amount of the host's calculation
    bool IVAImportModified = false;       // the host line's IVA amount was set by hand

    // Self-creating object field: the first read of an unset field creates an
    // empty object and keeps it; assigning replaces it.
    std::shared_ptr<clsACuentaTerceros> InformacionTerceros();
    void SetInformacionTerceros(std::shared_ptr<clsACuentaTerceros> v) { informacionTerceros_ = std::move(v); }

    // The 3.3 line's fields, Concepto_ObjetoImpuesto, IVAImport and
    // IVAImportModified by name (any letter case); any other name shows
    // "Campo '<name>' no encontrado" and gives Empty.
    Variant Value(const std::string& FieldName) const override;

private:
    std::shared_ptr<clsACuentaTerceros> informacionTerceros_;
};

} // namespace fiscora
