#include "model/clsDocumentItem40.h"

#include "model/FieldLookup.h"
#include "model/LineComplement.h"
#include "model/UnitCoefficient.h"

namespace fiscora {

std::shared_ptr<clsACuentaTerceros> clsDocumentItem40::InformacionTerceros() {
    if (!informacionTerceros_) informacionTerceros_ = std::make_shared<clsACuentaTerceros>();
    return informacionTerceros_;
}

std::shared_ptr<DocTaxes> clsDocumentItem40::ImpuestosTrasladados() {
    if (!impuestosTrasladados_) impuestosTrasladados_ = NewDocTaxes();
    return impuestosTrasladados_;
}

std::shared_ptr<DocTaxes> clsDocumentItem40::ImpuestosRetenidos() {
    if (!impuestosRetenidos_) impuestosRetenidos_ = NewDocTaxes();
    return impuestosRetenidos_;
}

std::shared_ptr<clsPartes33> clsDocumentItem40::Partes() {
    if (!partes_) partes_ = std::make_shared<clsPartes33>();
    return partes_;
}

Variant clsDocumentItem40::Value(const std::string& FieldName) const {
    if (SameFieldName(FieldName, "Concepto_ClaveProdServ")) return Variant(Concepto_ClaveProdServ);
    if (SameFieldName(FieldName, "Concepto_NoIdentificacion")) return Variant(Concepto_NoIdentificacion);
    if (SameFieldName(FieldName, "Concepto_Cantidad")) return Variant(Concepto_Cantidad);
    if (SameFieldName(FieldName, "Concepto_ClaveUnidad")) return Variant(Concepto_ClaveUnidad);
    if (SameFieldName(FieldName, "Concepto_Unidad")) return Variant(Concepto_Unidad);
    if (SameFieldName(FieldName, "Concepto_Description")) return Variant(Concepto_Description);
    if (SameFieldName(FieldName, "Concepto_ValorUnitario")) return Variant(Concepto_ValorUnitario);
    if (SameFieldName(FieldName, "Concepto_Importe")) return Variant(Concepto_Importe);
    if (SameFieldName(FieldName, "Concepto_DescuentoBase")) return Variant(Concepto_DescuentoBase);
    if (SameFieldName(FieldName, "Concepto_DescuentoTasa")) return Variant(Concepto_DescuentoTasa);
    if (SameFieldName(FieldName, "Concepto_DescuentoMonto")) return Variant(Concepto_DescuentoMonto);
    if (SameFieldName(FieldName, "Concepto_ObjetoImpuesto")) return Variant(Concepto_ObjetoImpuesto);
    if (SameFieldName(FieldName, "IVAImport")) return Variant(IVAImport);
    if (SameFieldName(FieldName, "IVAImportModified")) return Variant(IVAImportModified);
    ReportFieldNotFound(FieldName);
    return Variant();
}

double clsDocumentItem40::GetCoefUnit() const { return UnitCoefficient(ProductID, Concepto_Unidad); }

std::string clsDocumentItem40::GetComplementoConcepto(int32_t AddendaDefinicionID, const std::string& xmlDoc) const {
    return ExpandLineComplement(AddendaDefinicionID, xmlDoc, DocumentItemID, ProductID);
}

} // namespace fiscora
