#pragma once
// The amounts of a CFDI 3.3/4.0 text checked by the authority's rules, from
// the written attributes alone (never from the code that wrote them):
//  - each concept's Importe is Cantidad x ValorUnitario, within the bounds
//    that the written decimals of both allow, and its Descuento is not above it;
//  - each tax of a concept with a rate or quota: Importe is Base x TasaOCuota
//    within the bounds of the written decimals of Base and Importe;
//  - the document's transfers, per tax, factor type and rate, and its
//    withholdings, per tax, are the sums of the concepts' (at the currency's
//    decimals), and their totals the sums of those;
//  - SubTotal and Descuento are the sums of the concepts';
//  - Total = SubTotal - Descuento + transferred - withheld, plus the local
//    transfers less the local withholdings of an implocal complement (in the
//    text or given apart).
// Shared by every loader test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fiscora::test {

// The rules the text breaks, one line each; empty when it keeps them all.
std::vector<std::string> CheckCfdiAmounts(const std::string& cfdiXml, const std::string& localTaxesXml = {});

// As a gtest assertion.
::testing::AssertionResult AmountsAreConsistent(const std::string& cfdiXml, const std::string& localTaxesXml = {});

// The same rules for a CFDI 3.2 text: lower-case attributes, no taxes per
// concept, taxes and discount at the document's level:
//  - each concept's importe is cantidad x valorUnitario within the bounds of
//    their written decimals;
//  - subTotal is the sum of the concepts' importe, descuento not above it;
//  - totalImpuestosTrasladados and totalImpuestosRetenidos are the sums of
//    their elements;
//  - total = subTotal - descuento + transferred - withheld (+ local taxes).
std::vector<std::string> CheckCfdi32Amounts(const std::string& cfdiXml);
::testing::AssertionResult Amounts32AreConsistent(const std::string& cfdiXml);

} // namespace fiscora::test
