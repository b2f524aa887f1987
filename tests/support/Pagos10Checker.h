#pragma once
// The authority's published rules for a CFDI 3.3 payment receipt with the
// Pagos 1.0 complement, checked on the written text, apart from the code
// under test:
//  - the voucher: Moneda "XXX", SubTotal and Total 0, no FormaPago,
//    MetodoPago, CondicionesDePago, Descuento or TipoCambio; UsoCFDI "P01";
//    one concept 84111506, ACT, "Pago", quantity 1, unit value and amount 0;
//  - each payment: TipoCambioP exactly when MonedaP is not "MXN"; Monto
//    above 0 with its currency's decimals; the four chain attributes
//    together or none; its related amounts, in the payment's currency, not
//    above Monto;
//  - each paid document: TipoCambioDR exactly when MonedaDR differs from
//    MonedaP; NumParcialidad and ImpSaldoAnt for PPD; ImpSaldoInsoluto for
//    PPD; ImpPagado when the payment has several documents or a TipoCambioDR;
//    ImpPagado above 0; ImpSaldoInsoluto = ImpSaldoAnt - ImpPagado, not
//    below 0; amounts with their currency's decimals.
#include <string>
#include <vector>

namespace fiscora::test {

// The rules the receipt breaks, one line each; empty when it keeps them all.
std::vector<std::string> CheckPagos10(const std::string& xml);

} // namespace fiscora::test
