#pragma once
// The documents paid by one payment (Pagos 1.0 and 2.0), with the payment's
// aggregate tax lines and its tax totals in MXN (Pagos 2.0).
//
// `Add(Key, sKey)` files the document under sKey, or without a collection key
// when sKey is empty; Item raises on a missing key or position.
//
// For one payment the Pagos 2.0 writer passes every tax line of every related
// document once to AgregarRetencion or AgregarTraslado, then calls
// CalcularTotales and reads the aggregate lines and the totals.
#include "model/KeyedCollection.h"
#include "model/clsDoctoRelacionado.h"
#include "model/clsImpuestos40.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDoctoRelacionados
    : public KeyedCollection<clsDoctoRelacionado, KeyForm::OptionalKey, MissingItem::Raise> {
public:
    std::string TypeName() const override { return "clsDoctoRelacionados"; }

    double TotalRetencionesBaseISRP = 0.0;
    double TotalRetencionesImporteISRP = 0.0;      // feeds TotalRetencionesISR
    double TotalRetencionesBaseIVAP = 0.0;
    double TotalRetencionesImporteIVAP = 0.0;      // feeds TotalRetencionesIVA
    double TotalRetencionesBaseIEPSP = 0.0;
    double TotalRetencionesImporteIEPSP = 0.0;     // feeds TotalRetencionesIEPS
    double TotalTrasladosBaseIVA8P = 0.0;          // IVA at 8 %
    double TotalTrasladosImporteIVA8P = 0.0;
    double TotalTrasladosBaseIVAP = 0.0;           // IVA at any other rate above 0
    double TotalTrasladosImporteIVAP = 0.0;
    double TotalTrasladosBaseIEPSP = 0.0;          // IEPS by rate
    double TotalTrasladosImporteIEPSP = 0.0;
    double TotalTrasladosBaseCuotaIEPSP = 0.0;     // IEPS by quota
    double TotalTrasladosImporteCuotaIEPSP = 0.0;
    double TotalTrasladosBasePExento = 0.0;        // exempt IVA
    double TotalTrasladosBaseIVA0P = 0.0;          // IVA at rate 0
    double TotalTrasladosImporteIVA0P = 0.0;

    // Self-creating aggregate tax lines of the payment, keyed "IR1", "IR2"...
    // and "IT1", "IT2"...
    std::shared_ptr<clsImpuestos40> ImpuestosRetenidosP();
    void SetImpuestosRetenidosP(std::shared_ptr<clsImpuestos40> v) { impuestosRetenidosP_ = std::move(v); }
    std::shared_ptr<clsImpuestos40> ImpuestosTrasladadosP();
    void SetImpuestosTrasladadosP(std::shared_ptr<clsImpuestos40> v) { impuestosTrasladadosP_ = std::move(v); }

    // True at the first related document whose TipoCambioDR is not 0.
    bool AlgunTipoCambioDRExiste() const;

    // Folds a withheld / transferred tax line of a related document into the
    // aggregate line with the same Impuesto, TipoFactor and TasaOCuota texts,
    // converted to the payment's currency, or adds a new aggregate line.
    // The argument is not changed.
    void AgregarRetencion(const clsImpuesto40& ImpuestoRetenido);
    void AgregarTraslado(const clsImpuesto40& ImpuestoTrasladado);

    // Recomputes the 17 totals (MXN) from the two aggregate collections.
    void CalcularTotales();

private:
    // Decimals to which the conversion rates are rounded.
    static int16_t DecimalPlaces() { return 10; }
    void ResetTotals();
    void Aggregate(clsImpuestos40& target, const char* keyPrefix, const clsImpuesto40& arg, bool transfer);

    std::shared_ptr<clsImpuestos40> impuestosRetenidosP_;
    std::shared_ptr<clsImpuestos40> impuestosTrasladadosP_;
};

} // namespace fiscora
