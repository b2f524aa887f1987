#pragma once
// One line (concept) of a CFDI 3.2 document; element of clsDocumentItems.
//
// The 3.2 loaders fill it from the host's document and calculation library,
// the reader of an existing 3.2 XML fills the plain English fields (`Unit`,
// `ProductKey`, `Total`, `Quantity`, `Description`, `UnitPrice`), and the 3.2
// layout templates read it through `Value` by field name or position number.
// Position numbers follow a fixed order that is not the field order (see the
// table in clsDocumentItem.cpp).
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItem : public Object {
public:
    std::string TypeName() const override { return "clsDocumentItem"; }

    std::string Key;  // key under which the line is filed
    std::string Cliente;  // the document's customer, copied to each line
    int32_t ProductID = 0;
    double ConceptoCantidad = 0.0;
    std::string ConceptoUnidadDeMedida;
    std::string ConceptoCodigo;
    std::string ConceptoDescription;
    double ConceptoValorUnitario = 0.0;
    double ConceptoImporte = 0.0;
    std::string ConceptoNumeroDePedimento;
    std::string ConceptoFechaDePedimento;
    std::string ConceptoNombreDeAduana;
    std::string ConceptoExPrecioLista;   // list price, as formatted text
    std::string ConceptoExImporteLista;  // list price times quantity, as formatted text
    double ConceptoExDescuentoBase = 0.0;
    double ConceptoExDescuentoTasa = 0.0;
    double ConceptoExDescuentoMonto = 0.0;
    std::string ConceptoExCodigoEAN;
    std::string ConceptoExComments;
    int16_t ConceptoExLineaDeOrdenDeCompra = 0;
    std::string ConceptoExNumeroOrdenDeCompra;
    std::string ConceptoExDescuentoServicio1;
    double ConceptoExDescuentoTasa1 = 0.0;
    double ConceptoExDescuentoMonto1 = 0.0;
    std::string ConceptoExDescuentoServicio2;
    double ConceptoExDescuentoTasa2 = 0.0;
    double ConceptoExDescuentoMonto2 = 0.0;
    std::string ConceptoExDescuentoServicio3;
    double ConceptoExDescuentoTasa3 = 0.0;
    double ConceptoExDescuentoMonto3 = 0.0;
    std::string ConceptoExDescuentoServicio4;
    double ConceptoExDescuentoTasa4 = 0.0;
    double ConceptoExDescuentoMonto4 = 0.0;
    std::string ConceptoOpcionesCuentaPredial;
    double ConceptoCuotaIEPS = 0.0;
    bool ConceptoCuotaIVASobreIEPS = false;
    double ConceptoImporteIEPS = 0.0;
    double ConceptoExImpuestoBase = 0.0;
    double ConceptoExImpuestoTasa = 0.0;
    double ConceptoExImpuestoMonto = 0.0;
    double ConceptoExRetencionIVABase = 0.0;
    double ConceptoExRetencionIVATasa = 0.0;
    double ConceptoExRetencionIVAMonto = 0.0;
    double ConceptoExRetencionISRBase = 0.0;
    double ConceptoExRetencionISRTasa = 0.0;
    double ConceptoExRetencionISRMonto = 0.0;
    double ConceptoExIEPSBase = 0.0;
    double ConceptoExIEPSTasa = 0.0;
    double ConceptoExIEPSMonto = 0.0;
    double ConceptoExImpuestoRetenidoLocalBase = 0.0;
    double ConceptoExImpuestoRetenidoLocalTasa = 0.0;
    double ConceptoExImpuestoRetenidoLocalMonto = 0.0;
    double ConceptoExImpuestoTrasladoLocalBase = 0.0;
    double ConceptoExImpuestoTrasladoLocalTasa = 0.0;
    double ConceptoExImpuestoTrasladoLocalMonto = 0.0;
    std::string ConceptoCustom1;
    std::string ConceptoCustom2;
    std::string ConceptoCustom3;
    std::string ConceptoCustom4;
    std::string ConceptoCustom5;
    std::string ConceptoCustom6;
    std::string ConceptoCustom7;
    std::string ConceptoCustom8;
    std::string ConceptoCustom9;
    std::string ConceptoCustom10;
    std::string Unit;         // unit of measure ("unidad" of an existing 3.2 XML)
    std::string ProductKey;   // "noIdentificacion" of an existing 3.2 XML
    double Total = 0.0;       // line amount ("importe"); the tax refresh uses it
    double Quantity = 0.0;    // "cantidad"
    std::string Description;  // "descripcion"
    double UnitPrice = 0.0;   // "valorUnitario"
    int16_t ExpenseTypeID = 0;
    float TaxPerc = 0.0f;
    int16_t TaxTypeID = 0;    // the host's tax type; the tax refresh reads its items
    float DiscountPerc = 0.0f;  // line discount as a fraction of Total
    int32_t DocumentItemID = 0;
    double CoefUnit = 0.0;    // unit-conversion coefficient
    std::string ComplementoConcepto;  // the line's complement text
    // The host calculation library's tax collections of the line (Nothing on a
    // new line; the loaders assign them).
    std::shared_ptr<DocTaxes> ImpuestosRetenidos;
    std::shared_ptr<DocTaxes> ImpuestosTrasladados;

    // The field named by `ColIndex`: a position number (1..62) or a field name
    // in any letter case. Unknown: shows "Campo '<ColIndex>' no encontrado" and
    // gives Empty.
    Variant Value(const Variant& ColIndex) const;
    // Stores the value converted to the field's type (13/94/6 on a value that
    // does not convert; the field then keeps its old value). Unknown: nothing.
    void SetValue(const Variant& ColIndex, const Variant& value);

    // The line's complement: the line-complement template `xmlDoc` of the
    // definition `AddendaDefinicionID` expanded for this line by the template
    // engine. Errors reach the caller.
    std::string GetComplementoConcepto(int32_t AddendaDefinicionID, const std::string& xmlDoc) const;

    // The unit-conversion coefficient between ConceptoUnidadDeMedida and the
    // product's fiscal unit; 1 when no conversion applies.
    double GetCoefUnit() const;
};

} // namespace fiscora
