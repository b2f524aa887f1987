#pragma once
// How the commands name the host's records to a person: one name in every
// line, the same the batch's rows, the mails and the printed pages use
// ("Factura A-1002", "Cobro Cliente P-6801"; core/common/DocumentName).
#include <cstdint>
#include <string>

namespace fiscora {
class HostEngine;
struct ProgressRow;
} // namespace fiscora

namespace fiscora::cli {

// The host's document kind of payment receipts: its ids are the payments'
// FinancialOperationID, not DocumentIDs.
inline constexpr int kPaymentsType = 31;

// The host's series and number of a document ("A-1002") or of a payment
// (kind 31), the number alone when it has no series; "" when the host has
// no number for it.
std::string Folio(HostEngine& engine, int type, int32_t id);

// How the command's lines name a record to a person: the display name of its
// kind and its folio ("Factura B-2001", "Cobro Cliente P-6801"), its id only
// when it has no folio ("Factura ID6083"). A document's kind is its own
// (`type` says only whether the id is a payment's); `v32`, or a stamp in
// 3.2 on its row: the 3.2 names of the kinds.
std::string Label(HostEngine& engine, int type, int32_t id, bool v32 = false);

// The name of the record whose stamp carries `uuid` (its latest row), as
// Label gives it; "" when the host holds no record of it.
std::string UuidLabel(HostEngine& engine, const std::string& uuid);

// The name as a line reads it with a participle that agrees with the kind
// ("Factura A-1001 está timbrada", "Recibo de Nómina N-1 está timbrado"):
// `stem` without its ending ("timbrad"), the ending the name's kind takes.
std::string Agreeing(const std::string& name, const std::string& stem);

// The folio of a result row of the component's windows: for a batch's row
// (keyed "ID5", "FO6801") only when its text names the record by its id (a
// row that names its folio needs it no second time); for a row that shows a
// UUID, by that UUID ("ID5" for a document without series and folio, which
// the UUID alone would not name); "" when none is found.
std::string RowFolio(HostEngine& engine, const ProgressRow& row);

// Whether the host has the record: a document's DocumentID, or a payment's
// FinancialOperationID (kind 31).
bool RecordExists(HostEngine& engine, int type, int32_t id);
// What every command says of an id the host does not have: "no existe el
// documento", or "no existe el cobro" for a payment.
std::string MissingRecordText(int type);

// "1 documento", "2 documentos": a count with its words in the singular or plural.
std::string CountOf(long n, const std::string& singular, const std::string& plural);

} // namespace fiscora::cli
