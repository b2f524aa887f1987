#pragma once
// Several payments in one receipt: the payment nodes of the further receipts'
// texts appended, in order, to the payment nodes of the base receipt's text.
// Every node moves (the payment's own, its factoring and credit-note nodes),
// since the recipient asked to see them all.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fiscora::payments {

struct ReceiptText {
    int32_t financialOperationId = 0;
    std::string xml;
};

// The merged text. A base or further text that does not load, or that has
// no payment node, raises an error that names its payment: a receipt that
// lacks one of the selected payments is never handed out.
std::string MergePaymentNodes(const ReceiptText& base, const std::vector<ReceiptText>& further);

} // namespace fiscora::payments
