#pragma once
// One tax of a document as the host keeps it: a tax item of the host's tax
// catalogue with its base and amount, mirrored on one row of
// docDocumentTaxDetail (key column DocumentTaxDetailID, 0 while the line has
// no row). Element of clsDocumentTaxDetails; clients may create it.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <string>

namespace fiscora {

class clsDocumentTaxDetail : public Object {
public:
    std::string TypeName() const override { return "clsDocumentTaxDetail"; }

    std::string Key;                  // key in the collection
    int32_t DocumentTaxDetailID = 0;  // key of the row; 0 when not stored
    int32_t DocumentID = 0;
    int32_t DocumentItemID = 0;       // after Refresh: the last line that contributed
    int32_t TaxItemID = 0;
    std::string TaxName;
    double Amount = 0.0;
    bool Retention = false;           // withheld (true) or transferred
    double TaxBase = 0.0;
    bool Recargo = false;             // the tax item is a surcharge
    int32_t TaxTypeID = 0;
    std::string Nombre;               // tax name as shown in a layout
    std::string Monto;                // tax amount as shown in a layout
    std::string TaxTypeName;
    double TaxPerc = 0.0;             // rate of the tax item, in per cent
    double TaxAmount = 0.0;           // fixed amount of the tax item
    bool IVASobreIEPS = false;
    int16_t ShowTaxID = 0;
    float Tasa = 0.0f;                // rate as shown in a layout
    int16_t RegionalTaxID = 0;
    double Base = 0.0;                // CFDI view of the tax
    std::string Impuesto;
    std::string TipoFactor;
    std::string TasaOCuota;
    double Importe = 0.0;

    // By position number (1..13, numbers only) or exact column name. Reading
    // an unknown index gives Empty; TaxName reads Null when empty; the layout
    // names ImpuestoRetenidoNombre / ImpuestoTrasladadoNombre (Nombre),
    // ImpuestoRetenidoMonto / ImpuestoTrasladadoMonto (Monto) and
    // ImpuestoTrasladadoTasa (Tasa, as a Double holding the Single as VB
    // shows it: 0.16, not 0.159999996423721) can only be read.
    Variant Value(const Variant& ColIndex) const;
    // Numbers go through the host engine's GetValue and are converted to the
    // field's type (13/6/94 when they do not convert; the field keeps its old
    // value). Unknown index: nothing happens.
    void SetValue(const Variant& ColIndex, const Variant& value);

    // Writes the line into its row (a new row when DocumentTaxDetailID is 0,
    // whose key is then read back into DocumentTaxDetailID). Columns the line
    // does not know keep what the row holds. A failure is raised.
    void Save();
    // Reads the row of DocumentTaxDetailID (only when above 0).
    void Load();
    // Deletes the row of DocumentTaxDetailID, whatever its value.
    void Delete();

private:
    friend class clsDocumentTaxDetails;
    // Save, inserting a new row when the stored one is gone.
    void SaveRow(bool insertWhenMissing);
};

} // namespace fiscora
