#pragma once
// Room core/common/, the ground floor of core/: the pieces every other room
// uses. The per-thread settings block (ThreadSettings), the main module (this
// header: host lookups and parameters, the activity log and switches,
// formatting, shell, the remote query, the HTML print template), what a batch
// keeps (BatchLookups, BatchKept), Base64, a document's names and its files'
// name (DocumentName), what a batch does with it (DocumentAction), the
// document record and parties, amount texts, and the document collections and
// by-name tables. It includes nothing of core/ outside itself.
//
// The main module's shared procedures: host lookups and parameters, the
// activity log and the local configuration switches, text/number/XML
// formatting, shell opening, the host's document forms, calls by name, the
// Carta Porte identifier, the remote query and the print-template
// preparation. They read the per-thread settings block (core/common/ThreadSettings.h).
#include "platform/db/Connection.h"
#include "platform/db/Recordset.h"
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <optional>
#include <string>

namespace fiscora {

class IHostEngine;

// ---- Host lookups and parameters --------------------------------------------

// The value of `Field` in the first row of `Table` meeting `criteria`, read on
// the given connection (the shared one when null); Null when no row. `Table`
// may hold a whole FROM clause and `Field` an expression with " AS " alias.
// A failure is shown in a message box and gives Empty.
Variant LookupField(const std::string& Field, const std::string& Table, const std::string& criteria,
                    ConnectionRef connection = nullptr);

// The host parameter `Key` (engParameter for software type 10, engParameters
// otherwise); Empty when missing or on any failure.
Variant GetEngineParameter(const std::string& Key, ConnectionRef connection = nullptr);

// The host engine's deciphering of a stored text (the key password).
std::string DecryptText(const std::string& text);

// Whether `table` has `column` (a failing probe gives false).
bool ColumnExists(const std::string& column, const std::string& table);

// Whether the recordset has a field of that name, ignoring case.
bool RecordsetHasField(const std::string& fieldName, const RecordsetRef& rs);

// Sets the after-process open and e-mail flags of the settings block from the
// issuing company's settings and the batch's id list.
void SetActionsAfterProcess(const std::string& allIds);

// A mail text ("Subject", "Body") of engMailParameter for the condition;
// "" when none or on any failure.
std::string GetMailParameter(const std::string& condition, const std::string& column);

// The factor that turns quantities of unit A into unit B for the product
// (product-specific conversions first, then general ones); 0 when none.
double GetUnitConversionFactor(int32_t productId, const std::string& unitA, const std::string& unitB);

// The decimals of a currency code in the currency catalogue; a code without a
// catalogue row (or whose row names no decimals) raises 94 with a message
// naming the code: a document priced with no decimals would look right and
// be wrong. The first form asks the thread's host engine.
int16_t GetCurrencyDecimals(const std::string& currencyCode);
int16_t GetCurrencyDecimals(IHostEngine& engine, const std::string& currencyCode);

// Whether the customer's complement definition (or, when the customer has
// none, the default complement of the document's module) is the foreign-trade
// complement 2.0. `documentId` is the document being written; 0 falls back to
// the document the user selected in the progress window.
bool HasComercioExterior20(int32_t customerId, int32_t documentId = 0);

// ---- Activity log and local configuration ------------------------------------

// Appends "<date time>: <Text>" to LogCFDI2.txt in the component's folder when
// the host setting "CFDILogActivated" allows it (0 off; 1 all but detail
// lines; other values everything).
void WriteActivityLog(const std::string& Text, bool Detail = false);
void LogActivity(const std::string& Text, bool Detail = false);
// The path of the activity log file.
std::string ActivityLogPath();
// Deletes the activity log (the stamping entries do this when they start).
void DeleteActivityLog();

// The "TimbradoPrueba=" and "Desarrollo=" switches of TimbradoPrueba.config.
bool IsTestStamping();
bool IsDevelopmentMode();
// While a batch runs on the thread (a BatchLookups::Batch lives) the file is
// read once, at the batch's first question (a mode is the batch's own).
void BeginConfigSwitchesBatch();
void EndConfigSwitchesBatch();

// The development token (the token file's lines joined); "" when none.
std::string ReadSessionToken();

// The acknowledgement folder of the issuing company, created when missing.
std::string GetAcusesFolder();

// The 3.3 service base address chosen by the host setting "Cancelacion".
std::string GetCancellationServiceUrl();
// The maker's fixed stamping address (`invoicing` below), whatever
// "Cancelacion" says: stamped files again, the date-time at a postal code,
// the cancellation without acceptance, the 3.2 exchanges.
std::string FixedStampingServiceUrl();
// The 3.2 class's file-backup service ("...ElectronicInvoicingRestService.svc/
// Document/Format/Update" follows it).
std::string FileBackupServiceUrl();
// The base addresses (configurable for a deployment), each ending in "/":
// the three that "Cancelacion" chooses from and the file backup's.
struct CancellationServiceUrls {
    std::string sat = "https://cancelacion-sat.fiscora.example/";
    std::string pac = "https://cancelacion-pac.fiscora.example/";
    std::string invoicing = "https://timbrado.fiscora.example/";
    std::string backup = "http://respaldo.fiscora.example:8080/";
};
void SetCancellationServiceUrls(const CancellationServiceUrls& urls);

// ---- Text, number and XML formatting -----------------------------------------

// The value as a double rounded to fifteen decimals, or to `Decimals` (half
// away from zero) when given; 0 for Null, blanks and text that is not a
// number. A recordset Field stands for its value. A non-empty
// `DecimalSeparator` in the value's text is replaced by the locale's
// separator and the rewritten text is left in `Value`.
Variant NormalizeNumber(Variant& Value, const Variant& Decimals = Variant(), const std::string& DecimalSeparator = {});

// The number of characters after the "." of the number's standard text form.
int16_t CountDecimals(const double& value);

// Escapes a text for XML (quotes, angle brackets, apostrophes and every "&"
// that does not already begin a reference XML knows without a DTD: "&amp;",
// "&lt;", "&gt;", "&quot;", "&apos;" or a legal "&#...;"; "Ñ" becomes
// "&#209;" and the en dash "-"). The escaped text is also left in `text`.
std::string XmlEscape(std::string& text);

std::string RemoveAccents(const std::string& text);
std::string StripBrackets(const std::string& text);

// "UCASE"/"LCASE" change the case; any other spec is a Format mask.
Variant ApplyFormat(const Variant& value, const std::string& spec);

// Form encoding over the Western (Windows-1252) code page: letters and digits
// stay, the blank becomes "+", every other character "%XX".
std::string UrlEncode(const std::string& text);

// The part of a path after its last "\" or "/". Null raises error 94.
std::string FileNameFromPath(const Variant& path);

// "10:30:00 a. m." -> "10:30:00 am".
std::string NormalizeAmPm(const std::string& text);

// The syntax check of a taxpayer identifier (12 or 13 characters).
bool IsValidRFC(const std::string& rfc);

// ---- Host forms, shell opening and calls by name ------------------------------

// Opens a file with its associated program (the operation is "OPEN").
void ShellExecuteFile(const std::string& operation, const Variant& file, const Variant& parameters,
                      const Variant& directory, int32_t showCommand);

// Opens a document (a retention document for type 83) or a financial
// operation in the host's form; a module id of 0 is looked up and written back.
void OpenDocumentInHost(int32_t documentId, int32_t& moduleId);
void OpenFinancialOperationInHost(int32_t financialOperationId, int32_t& moduleId);

// Calls `memberName` of `object` with the call kind (1 method, 2 get, 4 let,
// 8 set). `args`, when given, must hold an array (VariantArray) of the
// arguments in their written order; anything else calls nothing. Failures are
// shown in a message box titled "CallByNameEx" and give Empty.
Variant CallByNameEx(const ObjectRef& object, const std::string& memberName, int32_t callKind,
                     const std::optional<Variant>& args = std::nullopt);

// A new Carta Porte identifier: a GUID with its first three characters
// replaced by "CCC", upper-cased; "" on failure (shown as "GetIdCCP").
std::string GetIdCCP();

// ---- Remote query service ------------------------------------------------------

// Runs `sql` against the maker's remote database `database` and returns the
// rows as a disconnected recordset of text fields; on any failure a recordset
// with the single field "Nothing" and no rows.
RecordsetRef QueryRemoteDatabase(const std::string& database, const std::string& sql);
// The same, telling a failed query from an answer without rows: `failure`
// holds the reason of a failure and is empty otherwise.
RecordsetRef QueryRemoteDatabase(const std::string& database, const std::string& sql, std::string& failure);
// The base address of the maker's tools service (ends in "/").
void SetRemoteQueryBaseUrl(const std::string& url);
std::string RemoteQueryBaseUrl();

// ---- HTML print-template preparation ---------------------------------------

// Writes a copy of the template with the company logo embedded in place of
// "[LogoEmpresa]" beside the component and returns its path; the template
// path when there is nothing to embed or a step failed; "" when the path is
// not a valid file name. The interactive form reports failures in message
// boxes; PrepareHtmlTemplate reports nothing.
std::string IncorporarLogoEnHTML(const std::string& templatePath);
std::string PrepareHtmlTemplate(const std::string& templatePath);

} // namespace fiscora
