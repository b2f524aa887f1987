#pragma once
// The fields of one payment of a payment receipt, the same in the Pagos 1.0
// and Pagos 2.0 complements (clsPago10, clsPago20).
#include "model/clsDoctoRelacionados.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class PaymentRecord : public Object {
public:
    std::string Key;  // the key given to the collection's Add
    std::string FechaPago;  // date and time of the payment
    std::string FormaDePagoP;  // payment-form code
    std::string MonedaP;  // currency code of the payment
    double TipoCambioP = 0.0;  // exchange rate of the payment currency
    double Monto = 0.0;  // amount, in the payment currency
    std::string NumOperacion;
    std::string RfcEmisorCtaOrd;
    std::string NomBancoOrdExt;
    std::string CtaOrdenante;
    std::string RfcEmisorCtaBen;
    std::string CtaBeneficiario;
    std::string TipoCadPago;
    std::string CertPago;
    std::string CadPago;
    std::string SelloPago;
    int32_t FinancialOperationID = 0;  // the host's financial operation (the payment)

    // Self-creating object fields: the first read of an unset field creates
    // an empty object and keeps it; assigning replaces it.
    // The related documents of this payment.
    std::shared_ptr<clsDoctoRelacionados> DoctoRelacionados();
    void SetDoctoRelacionados(std::shared_ptr<clsDoctoRelacionados> v) { doctoRelacionados_ = std::move(v); }

private:
    std::shared_ptr<clsDoctoRelacionados> doctoRelacionados_;
};

} // namespace fiscora
