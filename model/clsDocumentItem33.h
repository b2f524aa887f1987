#pragma once
// One line (concept, cfdi:Concepto) of a CFDI 3.3 document; element of
// clsDocumentItems33. The loaders fill it; the writers, the validation and the
// per-line complement read it.
#include "model/clsPartes33.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItem33 : public Object {
public:
    std::string TypeName() const override { return "clsDocumentItem33"; }

    std::string Key;  // set by clsDocumentItems33.Add
    int32_t DocumentItemID = 0;  // the host's document line (docDocumentItem)
    int32_t ProductID = 0;       // the line's product (orgProduct)
    double CoefUnit = 0.0;       // unit-conversion coefficient from the host's line
    std::string Concepto_ClaveProdServ;
    std::string Concepto_NoIdentificacion;
    std::string Concepto_Cantidad;  // quantity, as the text of a number
    std::string Concepto_ClaveUnidad;
    std::string Concepto_Unidad;    // also the unit GetCoefUnit compares
    std::string Concepto_Description;
    double Concepto_ValorUnitario = 0.0;
    double Concepto_Importe = 0.0;
    double Concepto_DescuentoBase = 0.0;
    double Concepto_DescuentoTasa = 0.0;  // percent: 100 is the whole amount
    double Concepto_DescuentoMonto = 0.0;
    std::string Concepto_InformacionAduanera_NumeroPedimento;
    std::string Concepto_ComplementoConcepto;  // XML placed inside cfdi:ComplementoConcepto
    std::string Concepto_CuentaPredial_Numero;

    // Self-creating object fields: the first read of an unset field creates an
    // empty object and keeps it; assigning replaces it.
    std::shared_ptr<DocTaxes> ImpuestosTrasladados();
    void SetImpuestosTrasladados(std::shared_ptr<DocTaxes> v) { impuestosTrasladados_ = std::move(v); }
    std::shared_ptr<DocTaxes> ImpuestosRetenidos();
    void SetImpuestosRetenidos(std::shared_ptr<DocTaxes> v) { impuestosRetenidos_ = std::move(v); }
    std::shared_ptr<clsPartes33> Partes();
    void SetPartes(std::shared_ptr<clsPartes33> v) { partes_ = std::move(v); }

    // The field named `FieldName` (any letter case) among Concepto_ClaveProdServ
    // .. Concepto_DescuentoMonto; any other name shows "Campo '<name>' no
    // encontrado" and gives Empty.
    virtual Variant Value(const std::string& FieldName) const;

    // The line's complement: the line-complement template `xmlDoc` of the
    // definition `AddendaDefinicionID` expanded for this line by the template
    // engine. Errors reach the caller.
    std::string GetComplementoConcepto(int32_t AddendaDefinicionID, const std::string& xmlDoc) const;

    // The unit-conversion coefficient between Concepto_Unidad and the product's
    // fiscal unit; 1 when no conversion applies. Changes no field.
    double GetCoefUnit() const;

private:
    std::shared_ptr<DocTaxes> impuestosTrasladados_;
    std::shared_ptr<DocTaxes> impuestosRetenidos_;
    std::shared_ptr<clsPartes33> partes_;
};

} // namespace fiscora
