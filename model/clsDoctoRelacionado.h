#pragma once
// A document paid by a payment (Pagos 1.0 and 2.0); element of
// clsDoctoRelacionados.
#include "model/clsImpuestos40.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class clsDoctoRelacionado : public Object {
public:
    std::string TypeName() const override { return "clsDoctoRelacionado"; }

    std::string Key;  // the Key argument of clsDoctoRelacionados.Add
    std::string IdDocumento;  // UUID of the paid CFDI
    std::string Serie;
    std::string Folio;
    std::string MonedaDR;
    double TipoCambioDR = 0.0;  // 0 means none
    std::string MetodoDePagoDR;
    int16_t NumParcialidad = 0;  // instalment number
    double ImpSaldoAnt = 0.0;
    double ImpPagado = 0.0;
    double ImpSaldoInsoluto = 0.0;
    bool ImpSaldoAntRequerido = false;
    bool ImpPagadoRequerido = false;
    bool ImpSaldoInsolutoRequerido = false;
    double TotalDocumento = 0.0;
    double MontoAplicado = 0.0;
    double MontoPagadoAnteriormente = 0.0;
    double SaldoAnterior = 0.0;
    double SaldoInsoluto = 0.0;
    std::string TipoRelacion;  // carried, not used
    double EquivalenciaDR = 0.0;  // 1 when document and payment share the currency
    double PaymentRate = 0.0;
    double DocumentRate = 0.0;
    int32_t PaymentWithDocumentID = 0;
    int32_t DocumentID = 0;  // the host's document
    std::string IdDocumentoNC;  // UUID of the credit note that pays it

    // Self-creating object fields: the first read of an unset field creates
    // an empty object and keeps it; assigning replaces it.
    // Withheld taxes of this document within this payment.
    std::shared_ptr<clsImpuestos40> ImpuestosRetenidos();
    void SetImpuestosRetenidos(std::shared_ptr<clsImpuestos40> v) { impuestosRetenidos_ = std::move(v); }
    // Transferred taxes of this document within this payment.
    std::shared_ptr<clsImpuestos40> ImpuestosTrasladados();
    void SetImpuestosTrasladados(std::shared_ptr<clsImpuestos40> v) { impuestosTrasladados_ = std::move(v); }

private:
    std::shared_ptr<clsImpuestos40> impuestosRetenidos_;
    std::shared_ptr<clsImpuestos40> impuestosTrasladados_;
};

} // namespace fiscora
