#pragma once
// Mailing a document's files to its customer and the actions the issuing
// company asked for after stamping, as one body over the document class of
// every version (the differences in `DocumentOutputProfile`). The class gives
// `GetDocumentFileName`, `CreateHTML`, `CreatePDF`,
// `RetrieveAllFilesFromCorvantaServer`, `SendByMail` and `Save`.
#include "core/common/DatabaseLockText.h"
#include "core/common/DocumentAction.h"
#include "core/common/DocumentName.h"
#include "core/common/modMain.h"
#include "core/output/DocumentFiles.h"
#include "core/output/DocumentOutput.h"
#include "core/output/MailTemplate.h"
#include "core/output/OwedMail.h"
#include "core/output/PrintedFileMark.h"
#include "core/output/PrintedPageCheck.h"
#include "core/output/StampedFiles.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <vector>

namespace fiscora::output {

// The address typed for a customer or contact without one is stored in its
// row (a row is added when none is found).
void StoreMailAddress(IDataLayer& data, int32_t customer, int32_t contact, const std::string& address);

// The path of a stamped record's XML as its CFDI row names it ("" when the
// row is not stamped or names no file): the files of its mail are there.
std::string StampedXmlPathOf(IDataLayer& data, int32_t documentId, int32_t financialOperationId);

// The mark of a stamped record's mail still owed, kept in its CFDI row
// ("CFDMailPending": why it did not go); an empty `why` clears it. A host
// database without the column keeps no mark; a row that is not stamped is
// left alone.
void RecordMailOwed(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& why);

// What the stamped row of a record says of it: its UUID and whether it is
// cancelled (both "" / false when the record has no stamped row).
struct StampedRowFacts {
    std::string uuid;
    bool cancelled = false;
    std::string version;  // "4.0", "3.3", "3.2" ("" when the row names none)
};
StampedRowFacts StampedRowFactsOf(IDataLayer& data, int32_t documentId, int32_t financialOperationId);

// The payments a payment's receipt covers: those whose stamped row holds its
// UUID, by their ids (a receipt of several payments is named after the first,
// whose series and folio it carries); the payment alone when its receipt is
// its own or it is not stamped.
std::vector<int32_t> PaymentsOfReceipt(IDataLayer& data, int32_t financialOperationId);

// Whether a file may go with a mail as its record's: an XML well-formed
// with the stamp of `uuid` (any stamp when `uuid` is empty), a PDF whole
// (its header, some size, its end mark), an HTML not empty. `foreignUuid` is
// told the UUID of a sound XML that is another document's.
enum class MailFileState { Sound, Broken, Foreign };
MailFileState MailXmlState(const std::string& path, const std::string& uuid, std::string& foreignUuid);
bool IsWholePdfFile(const std::string& path);
bool IsUsableHtmlFile(const std::string& path);

// Why the last `SendByMail` of this thread did not send ("" when it did), and
// cleared: the stamping drivers show it on the document's row.
std::string TakeMailFailure();
// "; el correo no se envió: <why>" for a row whose mail failed, else "";
// "; no se sabe si el correo se envió: <why>" when the host could not tell
// (`kMailDeliveryUnknown`).
std::string MailFailureRowText(const std::string& why);
// The same after `rowSaid`, the row's text so far: a mail that failed for the
// print refusal the row already gives as the reason its files are missing
// says so by reference ("; por eso el correo no se envió"), naming only what
// else kept it, so that the row tells the refusal once.
std::string MailFailureRowText(const std::string& why, const std::string& rowSaid);
// "no se envió: <why>", or "no se sabe si se envió: <why>" when the host
// could not tell.
std::string MailNotSentText(const std::string& why);
// Whether a mail's error says the host could not tell if the server took it.
bool MailDeliveryUnknown(const std::string& why);

// One attempt of `SendByMail` (below); `why` is told the reason of a False.
template <class Doc>
bool MailDocumentOnce(Doc& doc, const DocumentOutputProfile& profile, bool ForceSend, std::string& why) {
    auto& s = Settings();
    try {
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();
        const bool hostMail = s.gSoftwareType == 10;
        const bool payment = doc.FinancialOperationID > 0;
        // The document the mail is about: for the 3.2 mail of a payment, the
        // document it pays (the record's own keys never change).
        int32_t documentId = doc.DocumentID;
        std::string docCriteria = "DocumentID=" + std::to_string(documentId);
        const std::string payCriteria = "FinancialOperationID=" + std::to_string(doc.FinancialOperationID);

        int32_t customer = 0, module = 0, contact = 0;
        std::string kind, name, recipient, subject, body;
        Variant copy{std::string()}, blind{std::string()};
        bool preview = false;
        bool hostSends = false;
        if (profile.companyMailTexts) {
            Variant sendSetting = GetEngineParameter("CFDSendMail");
            hostSends = CDbl(NormalizeNumber(sendSetting)) != 0.0;
        }

        if (hostMail && profile.companyMailTexts) {
            if (payment) {
                documentId = AsLong(*engine, engine->Dlookupvalue("DocumentID", "docDocumentPayment", payCriteria));
                docCriteria = "DocumentID=" + std::to_string(documentId);
            }
            customer = AsLong(*engine, engine->Dlookupvalue("BusinessEntityID", "docDocument", docCriteria));
            module = AsLong(*engine, engine->Dlookupvalue("ModuleID", "docDocument", docCriteria));
            if (customer >= 1) {
                const std::string c = "BusinessEntityID=" + std::to_string(customer);
                name = AsText(data->DLookup("OfficialName", "orgBusinessEntity", c));
                recipient = AsText(data->DLookup("BusinessEntityEmail", "orgBusinessEntityMainInfo", c));
                kind = "cliente";
            } else {
                contact = AsLong(*engine, engine->Dlookupvalue("ContactID", "docDocument", docCriteria));
                const std::string c = "ContactID=" + std::to_string(contact);
                name = AsText(data->DLookup("ContactName", "vwOrvanContactList", c));
                recipient = AsText(data->DLookup("Email", "orgContactMainInfo", c));
                kind = "empleado";
            }
            // The host sends without asking when "CFDSendMail" is on.
            preview = hostSends;
        } else if (hostMail) {
            // 1. Customer; a payment of several customers goes to all of them.
            customer = payment ? AsLong(*engine, engine->Dlookupvalue("BusinessEntityID", "docFinancialoperation", payCriteria))
                               : AsLong(*engine, engine->Dlookupvalue("BusinessEntityID", "docDocument", docCriteria));
            if (payment && customer == 0) {
                name = "Clientes";
                auto rs = data->GetRecordset(
                    "SELECT DISTINCT orgBusinessEntityMainInfo.BusinessEntityEmail"
                    " FROM (docDocumentPayment INNER JOIN docDocument ON docDocumentPayment.DocumentID = "
                    "docDocument.DocumentID) INNER JOIN orgBusinessEntityMainInfo ON docDocument.BusinessEntityID = "
                    "orgBusinessEntityMainInfo.BusinessEntityID"
                    " WHERE (((docDocumentPayment.FinancialOperationID)= " +
                    std::to_string(doc.FinancialOperationID) +
                    ") AND ((orgBusinessEntityMainInfo.BusinessEntityEmail) Is Not Null));");
                for (; !rs->Eof(); rs->MoveNext())
                    recipient += (recipient.empty() ? "" : ";") + AsText(rs->Value(std::size_t{0}));
                data->Dispose(rs);
            }
            // 2. Module.
            module = payment ? AsLong(*engine, engine->Dlookupvalue("ModuleID", "docFinancialOperation", payCriteria))
                             : AsLong(*engine, engine->Dlookupvalue("ModuleID", "docDocument", docCriteria));
            // 3. Recipient and the name it is shown under.
            if (customer == 0) {
                contact = AsLong(*engine, engine->Dlookupvalue("ContactID", "docDocument", docCriteria));
                if (contact > 0) {
                    const std::string c = "ContactID=" + std::to_string(contact);
                    name = AsText(data->DLookup("ContactName", "vwOrvanContactList", c));
                    recipient = AsText(data->DLookup("Email", "orgContactMainInfo", c));
                    kind = "empleado";
                }
            } else {
                name = AsText(data->DLookup("OfficialName", "orgBusinessEntity", "BusinessEntityID=" + std::to_string(customer)));
                if (profile.branchAddresses) {
                    const int32_t depot =
                        payment ? AsLong(*engine, engine->Dlookupvalue("DepotID", "docFinancialOperation",
                                                                       "FinancialOperationID = " +
                                                                           std::to_string(doc.FinancialOperationID)))
                                : AsLong(*engine, engine->Dlookupvalue("BusinessEntityDepotID", "docDocumentExtra",
                                                                       "DocumentID = " + std::to_string(doc.DocumentID)));
                    if (depot > 0) {
                        const std::string d = "DepotID=" + std::to_string(depot);
                        recipient = AsText(data->DLookup("Email", "orgDepot", d));
                        name = AsText(data->DLookup("DepotName", "orgDepot", d));
                    }
                }
                if (recipient.empty())
                    recipient = AsText(data->DLookup("BusinessEntityEmail", "orgBusinessEntityMainInfo",
                                                     "BusinessEntityID=" + std::to_string(customer)));
                kind = "cliente";
            }
            // 4. The host's mail template.
            Variant m(module), c(customer);
            Variant templateId = engine->GetEmailTemplateID(m, c);
            if (auto t = engine->GetEmailTemplateParams(templateId)) {
                subject = t->MailSubject;
                body = t->MailBody;
                copy = Variant(t->MailCC);
                blind = Variant(t->MailBCC);
                preview = t->MailBodyPreview;
            }
        }

        // 5. A missing address is asked for, checked and stored.
        // The 3.2 mail asks only on the host structure that sends mail, and not
        // when the host sends without asking.
        const bool ask = profile.companyMailTexts ? hostMail && !hostSends
                                                  : !(preview && profile.previewSkipsAddressQuestion);
        if (recipient.empty() && ask) {
            const std::string title = "Email de '" + name + "'";
            why = "el " + kind + " '" + name + "' no tiene email asignado";
            if (MsgBox("El " + kind + " '" + name + "' no tiene email asignado\r\n¿Desea asignarle uno?",
                       vbQuestion | vbYesNo, title) != vbYes)
                return false;
            const std::string address = Trim(InputBox("Email:", "Asignar Email a '" + name + "'"));
            if (address.empty()) return false;
            if (!IsValidMailAddressList(address)) {
                why = "la dirección de correo '" + address + "' no es válida";
                MsgBox("La dirección de correo '" + address + "' no es válida. El correo no se enviará.", vbInformation,
                       title);
                return false;
            }
            why.clear();
            StoreMailAddress(*data, customer, contact, address);
            if (customer > 0 || contact > 0) recipient = address;
        }

        // 6. Files requested. A stamped record's come through the one road
        // that finishes its files (`FinishStampedFiles`, as `stamp` takes
        // it): the XML its row names, else written in the run's folder from
        // its record and then named on its row; the HTML and PDF asked for
        // beside it, under its name. A record without a stamped row keeps
        // the destination folder. The row's own file is looked at below
        // when the road had no XML, to say why.
        const bool wantHtml = ForceSend || s.gEmailHTML;
        const bool wantPdf = ForceSend || s.gEmailPDF;
        // A page is attached only once its check beside the road has its verdict.
        SettlePrintedPdfChecks();
        const bool wantXml = ForceSend || s.gEmailXML;
        const StampedRowFacts row = StampedRowFactsOf(*data, doc.DocumentID, doc.FinancialOperationID);
        const bool stampedRecord = !row.uuid.empty();
        std::string finishedXml;
        if (stampedRecord)
            finishedXml = FinishStampedFiles(doc, (wantHtml ? unsigned{kStampedHtml} : 0u) |
                                                      (wantPdf ? unsigned{kStampedPdf} : 0u))
                              .xml;
        std::string folder = s.gDestinationDirectory;
        std::string xmlPath = folder + doc.GetDocumentFileName("XML");
        std::string htmlPath = folder + doc.GetDocumentFileName("HTML");
        std::string pdfPath = folder + doc.GetDocumentFileName("PDF");
        if (const std::string stored = !finishedXml.empty()
                                           ? finishedXml
                                           : StampedXmlPathOf(*data, doc.DocumentID, doc.FinancialOperationID);
            !stored.empty()) {
            const std::size_t cut = stored.find_last_of("\\/");
            const std::size_t dot = stored.rfind('.');
            if (cut != std::string::npos && dot != std::string::npos && dot > cut) {
                // The printed forms share the XML's name, with their own endings.
                auto beside = [&](const std::string& own) {
                    const std::size_t ending = own.rfind('.');
                    return ending == std::string::npos ? own : stored.substr(0, dot) + own.substr(ending);
                };
                folder = stored.substr(0, cut + 1);
                xmlPath = stored;
                htmlPath = beside(htmlPath);
                pdfPath = beside(pdfPath);
            }
        }

        // 7. The folder must be usable.
        if (!IsQueryablePath(folder)) {
            why = "no se puede acceder a la ruta '" + folder + "'";
            MsgBox("Hubo un problema al acceder a la ruta '" + folder + "'.\r\nEl correo no se enviará.", vbInformation,
                   "Enviar por mail");
            return false;
        }

        // 8. Attachments, made or fetched when missing or broken, in the
        // record's folder. Only the record's own sound files go: an XML that
        // is another document's (a row pointing at the wrong file) is never
        // sent, nor are the files beside it; a broken file is made again
        // from the stamped record where that can be done, else the mail is
        // not sent and says which file. A stamped record whose XML the road
        // could not have is not mailed, and nothing is made for it here: a
        // printed form without its XML would stand in no folder the row names.
        const std::string uuid = !row.uuid.empty() ? row.uuid : doc.RespuestaCFDIFolioFiscal;
        // The record's own series and folio: a payment receipt is named by
        // its own, never by the invoice it pays; the record is named so in
        // what its files' checks say ("de Factura A-1002 (UUID …)").
        std::string serie, folio;
        if (payment) {
            serie = AsText(data->DLookup("FolioPrefix", "docFinancialOperation", payCriteria));
            folio = AsText(data->DLookup("DocumentNumber", "docFinancialOperation", payCriteria));
        } else {
            serie = AsText(data->DLookup("Serial", "vwCFDDocuments", docCriteria));
            folio = AsText(data->DLookup("Folio", "vwCFDDocuments", docCriteria));
        }
        std::string documentKind = kPaymentReceiptKind;
        if (!payment) {
            const int32_t documentType = AsLong(*engine, engine->Dlookupvalue("DocumentTypeID", "docDocument", docCriteria));
            documentKind = DocumentTypeName(documentType, row.version == "3.2" ? DocumentNameTable::Cfdi32
                                                                                : DocumentNameTable::Cfdi33And40);
        }
        const std::string documentName =
            DocumentName(documentKind, serie, folio, payment ? doc.FinancialOperationID : documentId) +
            (uuid.empty() ? std::string() : " (UUID " + uuid + ")");
        std::string attachments;
        {
            struct FolderOfRecord {
                std::string& slot;
                std::string saved;
                ~FolderOfRecord() { slot = saved; }
            } restore{s.gDestinationDirectory, s.gDestinationDirectory};
            s.gDestinationDirectory = folder;
            std::string foreign;
            if (PresentFile(xmlPath) && MailXmlState(xmlPath, uuid, foreign) == MailFileState::Foreign) {
                why = "el archivo " + xmlPath + " es de otro comprobante (UUID " + foreign + "), no de " + documentName;
                MsgBox("El archivo '" + xmlPath + "' es de otro comprobante (UUID " + foreign + "), no de " +
                           documentName + ". El correo no se enviará.",
                       vbInformation, profile.missingAttachmentTitle);
                return false;
            }
            std::string missingFiles, brokenFiles, otherFiles;
            // A printed form of a stamped record is its own when its mark
            // names the record's stamp (`PrintedFileMark`); an unstamped
            // record's forms carry no mark and are judged whole alone.
            auto ownHtml = [&] { return IsUsableHtmlFile(htmlPath) && (uuid.empty() || PrintedHtmlIsOf(htmlPath, uuid)); };
            auto ownPdf = [&] { return IsWholePdfFile(pdfPath) && (uuid.empty() || PrintedPdfIsOf(pdfPath, uuid)); };
            // A whole printed form that is not shown to be the record's: it is
            // kept aside (never sent) while the record's own is made, and put
            // back when none could be made, which stops the mail naming it.
            struct Aside {
                std::string path, kept, mark;
            };
            Aside htmlAside{htmlPath, {}, {}}, pdfAside{pdfPath, {}, {}};
            auto take = [&](const std::string& path, bool sound, const Aside& aside) {
                if (sound) {
                    attachments += path + ";";
                    return;
                }
                if (!aside.kept.empty()) {
                    const std::string text =
                        aside.mark.empty()
                            ? "el archivo " + path + " no lleva la marca del timbre de " + documentName +
                                  " y no se pudo rehacer"
                            : "el archivo " + path + " es de otro comprobante (UUID " + aside.mark + "), no de " +
                                  documentName + ", y no se pudo rehacer";
                    MsgBox(UCase(text.substr(0, 1)) + text.substr(1) + ". El correo no se enviará.", vbInformation,
                           profile.missingAttachmentTitle);
                    otherFiles += (otherFiles.empty() ? "" : "; ") + text;
                    return;
                }
                if (!PresentFile(path)) {
                    MsgBox("El archivo '" + path + "' no se encuentra.", vbInformation, profile.missingAttachmentTitle);
                    missingFiles += (missingFiles.empty() ? "" : ", ") + path;
                    return;
                }
                MsgBox("El archivo '" + path + "' de " + documentName +
                           " está dañado y no se pudo rehacer. El correo no se enviará.",
                       vbInformation, profile.missingAttachmentTitle);
                brokenFiles += (brokenFiles.empty() ? "" : ", ") + path;
            };
            // A file that is not the record's own is set aside before it is
            // made again (the makers and the fetch keep a file that is
            // there): a broken one goes, a whole one is kept under a part
            // name until the record's own stands.
            auto setAside = [](Aside& aside, bool whole, const std::string& mark) {
                std::error_code ec;
                if (!PresentFile(aside.path)) return;
                if (!whole) {
                    std::filesystem::remove(NativePath(aside.path), ec);
                    return;
                }
                const std::string kept = PartFileName(NativePath(aside.path));
                std::filesystem::rename(NativePath(aside.path), kept, ec);
                if (ec) {
                    std::filesystem::remove(NativePath(aside.path), ec);
                    return;
                }
                aside.kept = kept;
                aside.mark = mark;
            };
            // After the attempt: the kept file goes when the record's own
            // stands, else it comes back where it was.
            auto settleAside = [](Aside& aside, bool own) {
                if (aside.kept.empty()) return;
                std::error_code ec;
                if (own) {
                    std::filesystem::remove(aside.kept, ec);
                    aside.kept.clear();
                } else if (!PresentFile(aside.path)) {
                    std::filesystem::rename(aside.kept, NativePath(aside.path), ec);
                } else {
                    std::filesystem::remove(aside.kept, ec);
                }
            };
            if (stampedRecord && finishedXml.empty()) {
                take(xmlPath, false, Aside{});
            } else {
                // Each printed form is judged once, and again only after it
                // was made: a mail reads each file once when it stands.
                bool htmlIsOwn = false;
                std::optional<bool> pdfOwn;
                auto pdfIsOwnNow = [&] {
                    if (!pdfOwn) pdfOwn = ownPdf();
                    return *pdfOwn;
                };
                if (wantHtml || wantPdf) {
                    htmlIsOwn = ownHtml();
                    if (!htmlIsOwn) {
                        setAside(htmlAside, IsUsableHtmlFile(htmlPath), PrintedHtmlMark(htmlPath));
                        if (wantHtml || profile.htmlBeforePdfTest || !pdfIsOwnNow()) {
                            doc.CreateHTML();
                            htmlIsOwn = ownHtml();
                        }
                    }
                }
                // A page made again whose check could not run is not handed
                // out: the mail waits, saying why.
                std::string unchecked;
                if (wantPdf && !pdfIsOwnNow()) {
                    setAside(pdfAside, IsWholePdfFile(pdfPath), PrintedPdfMark(pdfPath));
                    // The PDF is made from the record's own HTML only.
                    if (!htmlIsOwn) {
                        if (htmlAside.kept.empty()) setAside(htmlAside, IsUsableHtmlFile(htmlPath), PrintedHtmlMark(htmlPath));
                        doc.CreateHTML();
                        htmlIsOwn = ownHtml();
                    }
                    if (htmlIsOwn) {
                        std::string html = htmlPath;
                        doc.CreatePDF(html);
                        // A printed page that does not show the record takes
                        // its HTML with it.
                        htmlIsOwn = ownHtml();
                    }
                    pdfOwn = ownPdf();
                    if (!*pdfOwn && IsWholePdfFile(pdfPath)) unchecked = UncheckedPrintOf(htmlPath);
                }
                if (!unchecked.empty()) {
                    settleAside(htmlAside, htmlIsOwn);
                    settleAside(pdfAside, false);
                    MsgBox(UCase(unchecked.substr(0, 1)) + unchecked.substr(1) + ". El correo no se enviar\xC3\xA1.",
                           vbInformation, profile.missingAttachmentTitle);
                    why = unchecked;
                    return false;
                }
                const bool pdfIsOwn = wantPdf && *pdfOwn;
                settleAside(htmlAside, htmlIsOwn);
                settleAside(pdfAside, pdfIsOwn);
                if (wantHtml) take(htmlPath, htmlIsOwn, htmlAside);
                if (wantPdf) take(pdfPath, pdfIsOwn, pdfAside);
                if (wantXml) {
                    if (MailXmlState(xmlPath, uuid, foreign) != MailFileState::Sound) {
                        // The stamped file is fetched again by its UUID; the
                        // fetch replaces only a missing or damaged file.
                        doc.RetrieveAllFilesFromCorvantaServer();
                    }
                    const MailFileState state = MailXmlState(xmlPath, uuid, foreign);
                    if (state == MailFileState::Foreign) {
                        why = "el archivo " + xmlPath + " es de otro comprobante (UUID " + foreign + "), no de " +
                              documentName;
                        return false;
                    }
                    take(xmlPath, state == MailFileState::Sound, Aside{});
                }
            }
            if (!missingFiles.empty() || !brokenFiles.empty() || !otherFiles.empty()) {
                // A print refused (a form of another version, a page that did
                // not show the document) is the reason its forms are missing.
                why = PrintRefusalOf(htmlPath);
                if (!missingFiles.empty()) why += (why.empty() ? "" : "; ") + std::string("falta ") + missingFiles;
                if (!brokenFiles.empty())
                    why += (why.empty() ? "" : "; ") + std::string("archivo dañado de ") + documentName + ": " + brokenFiles;
                if (!otherFiles.empty()) why += (why.empty() ? "" : "; ") + otherFiles;
                return false;
            }
        }
        if (!attachments.empty()) attachments.pop_back();

        if (!hostMail) return true;

        // 9. Subject and body: one template for every version (the record's
        // issuer, kind, series-folio and UUID), then the host's text for the
        // customer. A 3.2 record takes the company's text by its own row,
        // whichever collection loaded it, so it reads the same on every road.
        const bool companyTexts = profile.companyMailTexts || row.version == "3.2";
        if (companyTexts) {
            const std::string owner = "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID());
            body = AsText(data->DLookup("EmailBody", "orgBusinessEntityCFD", owner));
        }
        if (body.empty()) {
            const double paid = engine->GetValue(engine->Dlookupvalue("Sum(Amount) as Totalpaid", "docdocumentPayment", docCriteria));
            double total = 0;
            if constexpr (requires { doc.TotalesTotal; })
                total = engine->GetValue(Variant(doc.TotalesTotal));
            else
                total = profile.paidAgainstStoredTotal ? engine->GetValue(engine->DLookup("Total", "docDocument", docCriteria))
                                                       : engine->GetValue(Variant(doc.Total));
            const std::string condition = std::fabs(paid - total) <= 1.0 ? "CFDMailDocumentPaid" : "CFDMailDocumentCredit";
            body = GetMailParameter(condition, "Body");
        }
        doc.Folio = folio;
        const std::string ownId = "ID" + std::to_string(payment ? doc.FinancialOperationID : documentId);
        MailDocumentFacts facts;
        facts.issuer = Trim(AsText(data->DLookup("OfficialName", "orgBusinessEntity",
                                                 "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID()))));
        facts.kind = documentKind;
        facts.seriesFolio = MailSeriesFolio(serie, folio, ownId);
        facts.uuid = uuid;
        // The customer's name first, then the host's keys of the record, then
        // the series and folio; the body is HTML, so what the host stores goes
        // into it escaped.
        MailKeys keys;
        if (companyTexts) {
            if (customer >= 1) name = AsText(data->DLookup("NombreReceptor", "vwCFDDocuments", docCriteria));
            if constexpr (requires { doc.NombreReceptor; }) doc.NombreReceptor = name;
            if constexpr (requires { doc.Serial; }) doc.Serial = serie;
            keys.askHost = false;
            body = Replace(body, "\r\n", "<br>");
        }
        keys.before = {{"[Cliente]", name}};
        keys.after = {{"[Serie]", serie}, {"[Folio]", folio}};
        // A record without series and folio is named by its id, never by
        // nothing (ahead of the host's own empty "[Folio]").
        if (serie.empty() && folio.empty()) keys.before.emplace_back("[Folio]", ownId);
        keys.recordId = customer != 0 && payment ? doc.FinancialOperationID : documentId;
        body = FillMailText(*engine, body, keys, true);
        if (customer != 0 && !companyTexts) body = Trim(body);
        subject = MailSubjectOf(facts);
        body = MailBodyOf(facts, body);

        // A cancelled document is never mailed as if it were in force: the
        // mail says so first.
        if (row.cancelled) {
            subject = "CANCELADO: " + subject;
            body = "<p><b>Este comprobante fiscal fue cancelado" +
                   (uuid.empty() ? std::string() : " (UUID " + HtmlEscapeText(uuid) + ")") +
                   "; se envía solo como constancia.</b></p>" + body;
        }

        // 10. The company's copies; without the company's settings nothing is sent.
        auto company = data->GetRecordset("SELECT * FROM orgBusinessEntityCFD WHERE BusinessEntityID=" +
                                          std::to_string(engine->OwnedBusinessEntityID()));
        if (company->Eof()) {
            data->Dispose(company);
            why = "la empresa no tiene configuración de comprobantes";
            MsgBox("La empresa no tiene configuración de comprobantes; el correo no se envió.", vbInformation,
                   "Enviar por mail");
            return false;
        }
        if (!company->Value("EmailCC").IsNull()) copy = Variant(Str(company->Value("EmailCC")));
        if (!company->Value("EmailBCC").IsNull()) blind = Variant(Str(company->Value("EmailBCC")));

        // 11. The host sends (or shows) the mail; a mail it did not send is no success.
        // The mail is filed under the record itself: a payment receipt's
        // under the receipt, never under the invoice it pays.
        Variant vTo(recipient), vSubject(subject), vBody(body), vAttach(attachments), vPreview(preview),
            vDoc(payment ? doc.DocumentID : documentId), vModule(module), vCustomer(customer), vContact(contact);
        Variant answer;
        try {
            answer = engine->SendMailQD(vTo, vSubject, vBody, vAttach, copy, blind, vPreview, vDoc, vModule, vCustomer,
                                        vContact);
        } catch (...) {
            data->Dispose(company);
            throw;
        }
        data->Dispose(company);
        if (answer.IsEmpty() || answer.IsNull() || !CBool(answer)) {
            why = "el anfitrión no envió el correo";
            MsgBox("El correo no se pudo enviar.", vbInformation, "Enviar por mail");
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        why = NamedDatabaseError(ErrorText(e));
        MsgBox(why, vbInformation, "Error al enviar email");
        return false;
    }
}

// `SendByMail`: True when the mail went (or, with a software type other than
// 10, when the files were prepared); False when the user gave no address, a
// file it must carry cannot be had, the host did not send, another run is
// sending it, or after an error, each shown. A stamped record's mail is
// marked owed in its row before the attempt (and taken by this run in the
// same statement) and the mark is cleared only once the host sent it.
template <class Doc>
bool MailDocument(Doc& doc, const DocumentOutputProfile& profile, bool ForceSend) {
    std::string why;
    std::shared_ptr<IDataLayer> data;
    OwedMailClaim claim = OwedMailClaim::NoRow;
    try {
        if (auto engine = gQuindleLib()) {
            data = engine->DataLayer();
            std::string holder;
            claim = ClaimOwedMail(*data, doc.DocumentID, doc.FinancialOperationID, kMailInFlight, false, &holder);
        }
    } catch (const std::exception& e) {
        why = NamedDatabaseError(ErrorText(e));
        MsgBox(why, vbInformation, "Error al enviar email");
        Settings().gMailFailure = why;
        return false;
    }
    if (claim == OwedMailClaim::Elsewhere) {
        why = kMailTakenElsewhere;
        Settings().gMailFailure = why;
        return false;
    }
    const bool sent = MailDocumentOnce(doc, profile, ForceSend, why);
    if (!sent && why.empty()) why = "el correo no se envió";
    Settings().gMailFailure = sent ? std::string() : why;
    try {
        if (claim == OwedMailClaim::Taken) SettleOwedMail(*data, doc.DocumentID, doc.FinancialOperationID, sent ? std::string() : why);
        // A receipt of several payments went as one mail: it is owed on none
        // of them any longer (one another run holds is left to it).
        if (sent && data && doc.FinancialOperationID > 0)
            for (const int32_t other : PaymentsOfReceipt(*data, doc.FinancialOperationID))
                if (other != doc.FinancialOperationID &&
                    ClaimOwedMail(*data, 0, other, std::string(), true) == OwedMailClaim::Taken)
                    SettleOwedMail(*data, 0, other, std::string());
    } catch (const std::exception& e) {
        // The mail's own outcome stands; the mark that could not be kept is told.
        MsgBox(NamedDatabaseError(ErrorText(e)), vbInformation, "Error al enviar email");
    }
    return sent;
}

// `ExecuteActionsAfterProcess`: opens the files in the order PDF, XML, HTML,
// mails them, then (with `hostFunction`) saves the document and runs the host
// function that the setting "CFDIExecuteFunctionAfterProcess" names
// ("<library>.<function>", called with "<function> <DocumentID>"). Errors
// reach the caller.
template <class Doc>
void RunActionsAfterProcess(Doc& doc, bool hostFunction = true) {
    auto& s = Settings();
    const std::string folder = s.gDestinationDirectory;
    const std::string stem = doc.GetDocumentFileName("");
    if (s.gOpenPDF) ShellExecuteFile("OPEN", Variant(stem + "PDF"), Variant(std::string()), Variant(folder), 1);
    if (s.gOpenXML) ShellExecuteFile("OPEN", Variant(stem + "XML"), Variant(std::string()), Variant(folder), 1);
    if (s.gOpenHTML) ShellExecuteFile("OPEN", Variant(stem + "HTML"), Variant(std::string()), Variant(folder), 1);
    // A mail that did not go is kept for the driver's row (`TakeMailFailure`)
    // and owed in the record's row.
    s.gMailFailure.clear();
    if (s.gEmailFiles) doc.SendByMail(false, Variant(false));
    if (!hostFunction) return;

    auto engine = RequireQuindleLib();
    const std::string setting = AsText(engine->GetDefaultValue("CFDIExecuteFunctionAfterProcess"));
    if (setting.empty()) return;
    doc.Save();
    const std::size_t dot = setting.find('.');
    if (dot == std::string::npos)
        RaiseError(vberr::InvalidProcedureCall,
                   "La opci\xC3\xB3n CFDIExecuteFunctionAfterProcess '" + setting + "' no nombra una biblioteca y una funci\xC3\xB3n");
    const std::string library = setting.substr(0, dot);
    const std::string function = setting.substr(dot + 1);
    ObjectRef lib = CreateObject(library + ".clsMain");
    InvokeByName(lib, "QuindleLib", vbcall::Set, {Variant(ObjectRef(engine))});
    InvokeByName(lib, "ExecuteFunction", vbcall::Method, {Variant(function + " " + std::to_string(doc.DocumentID))});
}

} // namespace fiscora::output
