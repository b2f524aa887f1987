#pragma once
// Room core/stamp/: the stamp's life. A document is sealed (SealSteps,
// SealCall), claimed by one run (StampClaim), then sent, answered and
// recorded by the one owner of its stamp (this header's exchange, over the
// steps of StampSteps and the files step of StampFilesStep; AwaitedStamp
// asks the service about an answer that was lost); its row is written by
// DocumentSave (ReceiptStampRecord over a receipt's payments, StampedHere
// for what this process recorded), and the daily log kept (StampingLog). It
// may include core/common/, core/service/, core/write/ (the parsed tree) and
// core/output/ (the stamped files, the owed mail); not core/cancel/.
//
// The stamping exchange with the maker's stamping service, as one body over
// the document class of every version: the interactive `WSTimbrar`
// (activity-log checkpoints, stamping log, messages, HTML and PDF, usage
// reports) and the silent `SDKWSTimbrar` are this exchange with a silent
// flag; what a version does differently (address, path and content type,
// its version text, checkpoints, token bound, wrapping, addenda rules)
// stands in its `StampExchangeProfile`.
//
// What the exchange guarantees beyond the service's own rules:
// - the stamp is written to the database (with the stamped XML text in
//   CFDFileXML) before anything else may fail, and a later error never turns
//   a stamped document back to status 2;
// - one run owns a document's send (core/stamp/StampClaim.h): another run that
//   holds it leaves this one nothing to send or write;
// - a sealed text the stamping record shows as sent without an answer is
//   sent again as it stands: the service answers with the stamp it may
//   already have issued, so no document is stamped twice; a refusal of such
//   a resend, an error or no answer keep it; a document already stamped is
//   not sent;
// - the record of each send (the text, the count of sends, the host row's
//   status-2 mark) is synced to the disk before the request leaves;
// - the token never reaches a log or a file; the request is built in memory;
// - the stamped XML file is written whole or not at all, in the encoding it
//   declares; when it cannot be written, CFDFileXML keeps the stamped text;
// - a record with neither DocumentID nor FinancialOperationID is refused
//   before anything is read, written or sent (its row would be every payment
//   receipt's, DocumentID 0);
// - a stamp is recorded only on the document it stamps: an answer whose
//   stamped document is another one (another series, folio, date, total or
//   seal, a UUID another host document holds, or a stamp the service made
//   before for a seal this document had not sent: no send of it counted
//   before this one) records nothing of the stamp; the document fails naming
//   both, and its text is settled, so the next exchange sends a new seal; a
//   sales document's UUID is recorded in one statement only while no other
//   holds it and its row holds no other;
// - a stamped document's files are never written over by another
//   document's of the same name (its own take "_ID" and its host id);
// - a stamped document whose HTML or PDF is not made keeps its stamp; the
//   missing file is written to the activity log on the interactive road (the
//   interactive drivers show it on the document's row).
#include "core/common/DocumentName.h"
#include "core/common/DocumentParties.h"
#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/output/OutputSupport.h"
#include "core/output/OwedMail.h"
#include "core/output/StampedFiles.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/DocumentSave.h"
#include "core/stamp/ReceiptStampRecord.h"
#include "core/stamp/SealCall.h"
#include "core/stamp/StampClaim.h"
#include "core/stamp/StampHostRows.h"
#include "core/stamp/StampFilesStep.h"
#include "core/stamp/StampRoads.h"
#include "core/stamp/StampSteps.h"
#include "core/stamp/StampedHere.h"
#include "core/stamp/StampingLog.h"
#include "core/write/AuthoritySchemas.h"
#include "platform/db/CommitTogether.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/SecretScrubber.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace fiscora {

// What an exchange learnt beyond its result.
struct StampExchangeNotes {
    // The service answered with the stamp of another document (nothing of it
    // was recorded).
    bool anotherDocumentsStamp = false;
    // ... and that stamp is one the service made before for the very seal
    // sent, for another document (another host document holds its UUID, or
    // the service answered it as stamped before while this document had
    // never sent that seal): only a new issue of this one gets its own.
    bool earlierStampOfSameSeal = false;
    // Another run holds the document's send: nothing was sent or written.
    bool heldElsewhere = false;
    // A text sent before awaits the service's answer, and the service could
    // not be asked what it holds: nothing was sent.
    bool awaitingService = false;
};

// Whether the database shows the document as sent without an answer (status
// 2, its sealed text stored, no UUID, no error): the next exchange sends
// that same text again instead of a new seal.
template <class Doc>
bool DocumentAwaitsStampAnswer(const Doc& d) {
    if (d.FinancialOperationID <= 0 && d.DocumentID <= 0) return false;
    return StampClaim::Record(StampKey::Of(d.DocumentID, d.FinancialOperationID)).awaiting;
}

// True exactly when the service answered with a stamp (or the database
// already held one); the outcome stands in the document's status fields.
template <class Doc>
bool RunStampExchange(Doc& d, const StampExchangeProfile& profile, bool silent, StampExchangeNotes* notes = nullptr) {
    bool result = false;
    bool stamped = false;
    bool armed = true;
    // The record shows a text of the document sent without its answer.
    bool awaitsAnswer = false;
    // Whether the activity log takes lines is read once per exchange: the
    // checkpoints below are many, and their texts are not even built when
    // the log is off.
    bool logOn = false;
    auto mark = [&](const std::string& m) {
        if (logOn) LogActivity(profile.checkpointPrefix + m, false);
    };
    const bool payment = d.FinancialOperationID > 0;
    const bool stampingLog = !silent && profile.writesStampingLog;
    if (!payment && d.DocumentID <= 0) {
        // Its row would be the payment receipts' (DocumentID 0): nothing is
        // read, written or sent.
        d.CFDStatusID = -1;
        d.RespuestaError = kStampWithoutIdsText;
        return false;
    }
    try {
        const std::string issuerRfc = IssuerRfcOf(d);
        logOn = !silent && ActivityLogTakesLines();
        mark("0");
        if (stampingLog) {
            StampingLog(issuerRfc).PurgeDaily();
            StampingLog(issuerRfc).Open();
        }
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();
        // The road of the document's version; an awaited text sealed in
        // another version goes down its own (below).
        const StampExchangeProfile* road = &profile;
        std::string baseUrl = profile.baseAddress(*engine);

        // ---- The document's send is this run's ----
        // Taken before anything is read: another run that holds it sends it,
        // and this one neither sends nor writes anything of it.
        const StampKey key = StampKey::Of(d.DocumentID, d.FinancialOperationID);
        StampClaim::Hold hold(key);
        if (!hold.Refusal().empty()) {
            mark("En proceso en otra ejecucion");
            d.CFDStatusID = -1;
            // Told with the end of the other run's hold, as every form tells it.
            d.RespuestaError = AwaitingOutcomeText(key);
            if (d.RespuestaError.empty()) d.RespuestaError = hold.Refusal();
            if (notes) notes->heldElsewhere = true;
            return false;
        }

        // A payment awaiting a receipt whose stamp another payment of it
        // records gets that stamp from the record (read below as its own).
        if (payment) RecordReceiptStampFromAnotherPayment(key);

        // ---- What the database already knows of this document ----
        // A document marked with its batch's group was found unstamped and
        // free of an awaited text as the mark was written.
        bool resending = false;
        // The awaited text's stamp as the service holds it (nothing is sent),
        // or the service's word that it holds none.
        std::optional<StampAnswer> recovered;
        bool neverStamped = false;
        // Asks the service again what it holds for the text sent before.
        std::function<AwaitedStampFinding()> askAwaitedAgain;
        // The sends the record counted of the awaited text (none: sealed
        // with its group and never sent).
        long sendsCounted = 0;
        ForeignBytes keptAnswer;
        if (!StampClaim::GroupMarked(key)) {
            RecordsetRef rs = data->GetRecordset(StampRowQuery(d.DocumentID, d.FinancialOperationID, "*"));
            if (!rs->Eof()) {
                const int16_t status = static_cast<int16_t>(CLng(rs->Value("CFDStatusID")));
                const std::string uuid = Trim(Str(rs->Value("CFDIFolioFiscal")));
                const std::string fileXml = Str(rs->Value("CFDFileXML"));
                if (status == 3 && !uuid.empty()) {
                    // Already stamped: the stamp is taken from the database,
                    // nothing is sent.
                    d.CFDStatusID = 3;
                    d.RespuestaError.clear();
                    d.RespuestaCFDIFolioFiscal = uuid;
                    d.RespuestaCFDSello = Str(rs->Value("CFDSello"));
                    d.RespuestaCFDCertificado = Str(rs->Value("CFDCertificado"));
                    d.RespuestaCFDCadenaOriginal = Str(rs->Value("CFDCadenaOriginal"));
                    d.RespuestaCFDICadenaOriginal = Str(rs->Value("CFDICadenaOriginalCFDI"));
                    d.CFDFileXML = fileXml;
                    // A cancellation the row records (a receipt cancelled
                    // through another of its payments) stays in the save.
                    if (rs->HasField("CFDCancelledStatusID") && !rs->Value("CFDCancelledStatusID").IsNull())
                        d.CFDStatusCancelledID = static_cast<int16_t>(CLng(rs->Value("CFDCancelledStatusID")));
                    data->Dispose(rs);
                    // A run stopped between the record and its settling.
                    if (StampClaim::Record(key).awaiting) StampClaim::Settle(key, true);
                    mark("Ya timbrado UUID=" + uuid);
                    return true;
                }
            }
            data->Dispose(rs);
            // Sent before without an answer: the service is asked what it
            // holds for that text before anything more is sent. Its stamp is
            // the lost answer (recorded, nothing sent); none means the text
            // was never stamped, and it goes as a first send (a refusal then
            // frees the document); a service that cannot be asked leaves the
            // document awaiting, nothing sent. The text keeps its own seal,
            // certificate and date, whatever the host's row says now.
            if (const StampSendRecord sent = StampClaim::Record(key); sent.awaiting) {
                const std::string& fileXml = sent.sealedXml;
                sendsCounted = sent.sends;
                // Rows that came to name no one row to stamp since the send:
                // a stamp the service holds could not be recorded, nor may a
                // new send go. It stays awaiting, nothing asked or sent.
                if (std::string rows = StampHostRowsRefusal(key); !rows.empty()) {
                    mark("Filas del documento");
                    d.CFDStatusID = 2;
                    d.XML = fileXml;
                    d.CFDFileXML = fileXml;
                    d.RespuestaError = AwaitingServiceText(rows, sent.sends);
                    if (notes) notes->awaitingService = true;
                    return false;
                }
                // Asked about and sent again in the version it was sealed
                // in, whatever version the run issues in.
                if (const StampExchangeProfile* own = StampRoadOf(SealedTextVersion(fileXml)); own && own != road) {
                    road = own;
                    baseUrl = road->baseAddress(*engine);
                    mark("Version del XML enviado " + SealedTextVersion(fileXml));
                }
                // The service's answer to that text, kept when the database
                // refused its record in an earlier run: recorded now, and the
                // service is neither asked nor sent anything.
                keptAnswer = StampClaim::KeptAnswer(key, fileXml);
                AwaitedStampFinding finding;
                if (!keptAnswer.Empty()) {
                    finding.holds = AwaitedStampFinding::Holds::Stamp;
                    finding.answer = ClassifyStampAnswer(keptAnswer);
                } else {
                    finding = AskServiceForAwaitedStamp(*engine, road->stampedFile, ServiceDocumentIds(key, sent),
                                                        issuerRfc, fileXml, road->sealAttribute);
                }
                if (finding.holds == AwaitedStampFinding::Holds::Unknown) {
                    mark("Sin respuesta del servicio sobre el XML enviado");
                    d.CFDStatusID = 2;
                    d.XML = fileXml;
                    d.CFDFileXML = fileXml;
                    d.RespuestaError = AwaitingServiceText(finding.reason, sent.sends);
                    if (notes) notes->awaitingService = true;
                    return false;
                }
                if (finding.holds == AwaitedStampFinding::Holds::Stamp) {
                    mark("Timbre recuperado del servicio UUID=" + ServiceWords(finding.answer.Uuid));
                    recovered = std::move(finding.answer);
                } else if (keptAnswer.Empty()) {
                    mark("El servicio no tiene timbre del XML enviado");
                    neverStamped = true;
                    askAwaitedAgain = [&engine, &road, ids = ServiceDocumentIds(key, sent), issuerRfc, fileXml] {
                        return AskServiceForAwaitedStamp(*engine, road->stampedFile, ids, issuerRfc, fileXml,
                                                         road->sealAttribute);
                    };
                }
                {
                    resending = true;
                    awaitsAnswer = true;
                    d.XML = fileXml;
                    d.CFDFileXML = fileXml;
                    d.CFDStatusID = 2;
                    const std::string seal = StampRootAttribute(fileXml, road->sealAttribute);
                    if (!seal.empty()) d.RespuestaCFDSello = seal;
                    std::string certificate = StampRootAttribute(fileXml, road->certificateAttribute);
                    if (certificate.empty()) certificate = StampRootAttribute(fileXml, "Cert");
                    if (!certificate.empty()) d.RespuestaCFDCertificado = certificate;
                    std::string fecha = StampRootAttribute(fileXml, road->dateAttribute);
                    if (fecha.empty()) fecha = StampRootAttribute(fileXml, "FechaExp");
                    if (!fecha.empty()) {
                        if constexpr (requires { d.Fecha; })
                            d.Fecha = fecha;
                        else
                            d.FechaExpedicion = fecha;
                    }
                    mark("Reenvio del XML sellado sin respuesta");
                }
            }
        }

        // Nothing of this send left: a stop leaves the document as the stop
        // found it, not failed. One that awaits an answer to a text sent
        // before still awaits it.
        auto stoppedBeforeTheSend = [&](const char* checkpoint) {
            mark(checkpoint);
            d.CFDStatusID = resending ? int16_t{2} : int16_t{0};
            d.RespuestaError = resending ? AwaitingServiceText(kStoppedBeforeResendText, sendsCounted)
                                         : std::string(kStoppedUnsentText);
            if (notes && resending) notes->awaitingService = true;
            return false;
        };

        // ---- Token hand-over ----
        mark("Emisor_RFC=" + issuerRfc);
        const bool development = IsDevelopmentMode();
        if (!development && !recovered) {
            mark("Quindle.VentaroDLL_TokenRFC=" + engine->VentaroDLL_TokenRFC());
            mark("Emisor_RFC=" + issuerRfc);
            mark(std::string("Quindle.VentaroDLL_Token=") + (engine->VentaroDLL_Token().empty() ? "" : "***"));
            if (engine->VentaroDLL_TokenRFC() != issuerRfc || engine->VentaroDLL_Token().empty())
                mark("Renovar Token");
            const TokenHandOver handOver = HandOverServiceToken(*engine, issuerRfc, profile.tokenPassLimit);
            if (!handOver.ok && handOver.stopped) return stoppedBeforeTheSend("Detenido en espera del token");
            if (!handOver.ok) {
                // A document that stands as sent keeps that state.
                d.CFDStatusID = resending ? int16_t{2} : int16_t{-1};
                d.RespuestaError = kTokenTimeoutText;
                return false;
            }
            if (handOver.renewed) mark("0 NbrIteraciones=" + std::to_string(handOver.passes));
        }

        // ---- The request ----
        // The record is filled through its slot template, kept on the thread
        // for the very bytes of the record (a template file that changes is
        // read anew); a record without one is loaded and filled as a tree.
        auto record = XmlDocument::Create();
        const std::string templatePath = silent ? std::string() : ComponentFolder() + "\\" + kStampRequestTemplate;
        std::string recordSource = silent ? std::string(kEmptyStampDocumentRequest) : std::string();
        if (!silent) {
            try {
                recordSource = ReadFileBytes(templatePath);
            } catch (const std::exception&) {
                recordSource.clear();
            }
        }
        bool recordKept = KeepStampRequestTemplate(templatePath, recordSource);
        auto loadRecord = [&] {
            if (silent) {
                record->loadXML(kEmptyStampDocumentRequest);
                return true;
            }
            if (record->load(templatePath)) return true;
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        };
        if (!recordKept && !loadRecord()) return false;
        d.CFDFileXML = d.XML;
        mark("1");
        if (logOn) mark("XML: \r\n" + d.XML);
        StampRequestValues values;
        values.UUID = d.RespuestaCFDIFolioFiscal;
        values.Action = d.Action;
        values.BusinessEntityId = std::to_string(Settings().gCFDIBusinessEntityID);
        values.Document = XmlTextToBase64(d.XML);
        values.DocumentId = std::to_string(payment ? d.FinancialOperationID : d.DocumentID);
        values.DocumentType = payment ? std::string(profile.paymentDocumentType) : UCase(d.TipoDeComprobante);
        values.SoftwareVersion = Settings().gSoftwareVersion;
        values.TestMode = TestModeText(Settings().gTestMode ? -1 : 0);
        values.CancellationCfdiVersion = road->cancellationCfdiVersion;
        values.SerialNumber = engine->VentaroDLL_SerialNumber();
        values.Token = engine->VentaroDLL_Token();
        RegisterSecret(values.Token);
        values.DemoMode = DemoModeText(Settings().gTestMode ? -1 : 0, IsTestStamping());
        for (const char* m : {"2", "3", "4", "5"}) mark(m);
        mark(payment ? "6" : "8");
        mark(payment ? "7" : "9");
        for (int m = 10; m <= 18; ++m) mark(std::to_string(m));
        if (!silent && development) {
            mark("18 Sin Token");
            values.Token = ReadSessionToken();
        }
        std::optional<std::string> recordText;
        if (recordKept) recordText = KeptStampRequestXml(templatePath, recordSource, values);
        if (!recordText) {
            if (recordKept && !loadRecord()) return false;
            FillStampRequest(*record, values);
            recordText = record->xml();
        }
        std::string requestText = silent ? std::move(*recordText) : StampRequestOneLine(std::move(*recordText));

        // A service that let an earlier request of this run go unanswered is
        // sent nothing more: nothing is marked, the line names the service.
        if (!recovered) {
            if (std::string unanswered = engine->UnansweredService(baseUrl + road->path); !unanswered.empty()) {
                mark("Sin envio: el servicio no contesto antes");
                d.CFDStatusID = resending ? int16_t{2} : int16_t{-1};
                d.RespuestaError = std::move(unanswered);
                return false;
            }
        }

        // ---- The database says sent before the call ----
        // The sealed text and one more send are on the disk, with the host
        // row's mark, before the request leaves: a run stopped from here on,
        // by a kill or a power cut, leaves the next run this very text to
        // send. The sends before this one tell whose a "stamped before"
        // answer is.
        // A stop heard by now sends nothing: the send is not recorded, so
        // the document is not left awaiting an answer to a request that
        // never left.
        if (!recovered && RunStopHeard()) return stoppedBeforeTheSend("Detenido antes del envio");
        // Only a sealed text leaves. A document a batch found awaiting an
        // earlier text's answer as it prepared it (another run's send in
        // flight) is neither checked nor sealed by that batch; when that
        // answer came meanwhile (a refusal frees it, a let-go undoes a mark)
        // nothing awaits here and its text is still the one written before
        // the seal, which the service refuses as an unreadable certificate.
        if (!recovered && !SentTextCarriesASeal(d.XML, road->sealAttribute, road->certificateAttribute)) {
            mark("Sin envio: XML sin sello");
            d.CFDStatusID = -1;
            d.RespuestaError = kUnsealedNotSentText;
            return false;
        }
        long sendsBefore = 0;
        try {
            if (!recovered) {
                sendsBefore = StampClaim::MarkSending(key, d.XML, [&] { MarkStampRowSent(*data, key, d.CFDFileXML); });
                // From here on the request may be at the service: a failure
                // leaves the text awaiting its answer, and says so.
                awaitsAnswer = true;
            }
        } catch (const ComError& e) {
            // Nothing left the machine.
            mark("Sin marca de envio");
            d.CFDStatusID = resending ? int16_t{2} : int16_t{-1};
            d.RespuestaError = NamedDatabaseError(e.Description());
            return false;
        }
        // A text the service said it holds no stamp of is sent as a first
        // send, whatever was counted before; a recovered stamp is the
        // document's own.
        bool resent = recovered || (sendsBefore > 0 && !neverStamped);

        // ---- The call ----
        ForeignBytes answer;
        // The answer is parsed once, for its log line and its classification.
        std::optional<ParsedStampAnswer> parsedAnswer;
        if (!recovered) {
            if (stampingLog) StampingLog(issuerRfc).WriteEntry("REQUEST", requestText);
            mark("19");
            answer = engine->AskService(baseUrl + road->path, requestText, road->contentType);
            requestText.clear();
            StampStep("answer");
            parsedAnswer.emplace(answer);
            if (stampingLog || logOn) {
                const std::string logged = StampAnswerToLog(*parsedAnswer);
                if (stampingLog) StampingLog(issuerRfc).WriteEntry("RESPONSE", logged);
                if (logOn) mark("Respuesta: \r\n" + logged);
            }
        }

        if (!recovered && answer.Empty()) {
            mark("19b");
            d.CFDStatusID = 2;
            mark("20");
            d.RespuestaError = LostAnswerText(kNoAnswerText);
            return false;
        }
        if (!recovered && answer.StartsWith("ERROR:")) {
            mark("21");
            d.CFDStatusID = 2;
            mark("22");
            // The service's failure as one line of its own words, never the
            // answer whole (it may quote the request, token included).
            d.RespuestaError = LostAnswerText(ServiceWords(answer));
            return false;
        }
        mark("23");
        const StampAnswer a = recovered ? std::move(*recovered) : ClassifyStampAnswer(*parsedAnswer);
        // The service held no stamp of the text sent before when asked, and
        // now answers that it stamped it before: the earlier request was
        // still being answered when it was asked (a run killed while its
        // request was at the service, the next run at once). Asked once
        // more: its stamp of this very text under this document's ids is
        // the document's own, never another's.
        if (a.previouslyStamped && neverStamped && askAwaitedAgain) {
            const AwaitedStampFinding again = askAwaitedAgain();
            if (again.holds == AwaitedStampFinding::Holds::Stamp && Trim(again.answer.Uuid) == Trim(a.Uuid)) {
                mark("El servicio timbro el XML enviado antes mientras se le preguntaba UUID=" + ServiceWords(a.Uuid));
                resent = true;
            }
        }
        mark("24");
        mark("25");
        d.PAC = 4;

        // Another run took the document over while its request was out (this
        // run's lease ran out): the outcome is that run's to write.
        auto lostTheDocument = [&] {
            mark("Tomado por otra ejecucion");
            d.CFDStatusID = -1;
            d.RespuestaError = HeldElsewhereText(key);
            if (notes) notes->heldElsewhere = true;
            return false;
        };
        if (a.outcome == StampOutcome::Refused && resent) {
            // A refusal of a resend proves nothing of the text sent before:
            // the service may hold its stamp. The document stays sent with
            // that text, which the next run sends again.
            mark("ERROR reenvio");
            d.CFDStatusID = 2;
            d.RespuestaError = ServiceWords(a.StatusMessage) + kAwaitedResendRefusalText;
            d.XML = d.CFDFileXML;
            if (!silent && profile.bringsProgressToFront) BringStampProgressToFront();
            mark("TERMINADO");
            return false;
        }
        if (a.outcome == StampOutcome::Refused) {
            // The first send of this text refused: it was never stamped, and
            // the document may be sealed anew.
            const CommitTogether refusalRecord(data->cn());
            if (!StampClaim::StillOwns(key)) return lostTheDocument();
            StampClaim::Settle(key, false);
            mark("ERROR");
            mark("26");
            d.CFDStatusID = -1;
            mark("27");
            d.RespuestaError = ServiceWords(a.StatusMessage);
            if (neverStamped) d.RespuestaError += kAwaitedNeverStampedText;
            // A complement the seal's schema check left to the service: the
            // service's refusal may be of it, and it was not checked here.
            if constexpr (requires { d.ComplementsNotCheckedHere; })
                d.RespuestaError += NotCheckedHereClause(d.ComplementsNotCheckedHere);
            mark("28");
            std::string responseValue;
            if constexpr (requires { d.ResponseValue; }) {
                // A confirmation request: the address of the page that asks
                // for the confirmation key (entry/forms/frmCaptcha), kept
                // past the seam as every word of the service is.
                responseValue = ServiceWords(a.ResponseValue, kResponseValueLimit);
                d.ResponseValue = responseValue;
            }
            mark("29");
            // The refusal's text, past the seam (within a bound: a service may
            // answer at any length).
            d.XML = ServiceWords(a.AnswerXml, kRefusalTextLimit);
            if (!responseValue.empty() && !d.CFDFileXML.empty()) d.CFDStatusID = -2;
            if (!d.CFDFileXML.empty()) {
                RecordsetRef rs = data->GetRecordset(
                    StampRowQuery(d.DocumentID, d.FinancialOperationID, "DocumentID, FinancialOperationID, CFDFileXML, CFDStatusID, CFDStatusError, "
                                    "CFDResponseValue, CFDClaveConfirmacion"),
                    Variant(false));
                if (rs->Eof()) {
                    rs->AddNew();
                    rs->SetValue("DocumentID", Variant(d.DocumentID));
                    rs->SetValue("FinancialOperationID", Variant(d.FinancialOperationID));
                }
                rs->SetValue("CFDFileXML", Variant(d.CFDFileXML));
                if (!responseValue.empty())
                    rs->SetValue("CFDStatusID", Variant(int32_t{-2}));
                else if (profile.refusalRowMarksFailure)
                    rs->SetValue("CFDStatusID", Variant(int32_t{-1}));
                rs->SetValue("CFDStatusError", Variant(d.RespuestaError));
                rs->SetValue("CFDResponseValue", responseValue.empty() ? Variant::Null() : Variant(responseValue));
                rs->SetValue("CFDClaveConfirmacion", Variant::Null());
                rs->Update();
                data->Dispose(rs);
            }
            if (!silent && profile.bringsProgressToFront) BringStampProgressToFront();
            mark("TERMINADO");
            return false;
        }

        // ---- Another document's stamp ----
        // The service answers a seal it stamped before with that stamp: a
        // document alike in its chain (3.2 leaves series and folio out of it)
        // gets the earlier document's, and so does one sent with a seal this
        // document had not sent before while the earlier one's answer is
        // still awaited. Nothing of it is recorded here.
        // A sales document's UUID is claimed below, by a statement that
        // refuses one another document holds: the host is asked who holds
        // it only when the claim is refused.
        ForeignStamp foreign = AnotherDocumentsStamp(d.XML, a.DocumentXml, a.Uuid, payment ? 0 : d.DocumentID,
                                                     d.FinancialOperationID, a.previouslyStamped && !resent,
                                                     DocumentNameOf(d), !payment);
        // Only the service's word ("timbrado previamente") makes an answer
        // the earlier stamp of the seal sent: a stamp the service made for
        // this request is this document's, whatever the host then refuses.
        const bool answeredAsEarlier = a.previouslyStamped && !recovered;
        // Until the files are written the folder's journal names the
        // document, so a run killed on the way leaves it to the next run to
        // finish them; it is written before the stamp is recorded. The names
        // are the stamp's (they may be its UUID).
        const std::string filesFolder = Settings().gDestinationDirectory;
        std::string xmlFileName;
        StampedFileNameHold nameHold;
        // The stamp's record (its UUID claimed, the row saved) is one whole:
        // all of it or nothing.
        std::optional<CommitTogether> recordCommit;
        const std::string keptName = d.NombreArchivoDestino;
        // The database refused the stamp's record (its transaction could not
        // begin, or a write of it failed): none of it stays, the answer is
        // kept with the awaited text (`sentText`), and the next run records
        // it whole without sending it again. The document is told why, a
        // lock another process held named as such.
        const auto recordRefused = [&](const std::exception& e, const std::string& sentText) {
            recordCommit.reset();
            ClearFilesPending(filesFolder, xmlFileName);
            ReleaseStampedFileName(filesFolder + xmlFileName, d.DocumentID, d.FinancialOperationID);
            d.NombreArchivoDestino = keptName;
            // (A stamp recovered from the service is asked for again.)
            StampClaim::KeepAnswer(key, sentText, keptAnswer.Empty() ? answer : keptAnswer);
            std::string reason = e.what();
            if (const auto* ce = dynamic_cast<const ComError*>(&e)) reason = ce->Description();
            reason = NamedDatabaseError(reason);
            d.XML = sentText;
            d.CFDFileXML = sentText;
            d.CFDStatusID = 2;
            d.RespuestaError = "El servicio timbr\xC3\xB3 " + DocumentNameOf(d) + " con el UUID " + ServiceWords(Trim(a.Uuid)) +
                               ", pero la base de datos no acept\xC3\xB3 su registro: " + reason +
                               ". No se registr\xC3\xB3 nada del timbre; se registrar\xC3\xA1 completo en la "
                               "siguiente ejecuci\xC3\xB3n sin enviarlo de nuevo";
            mark("Registro rechazado: " + reason);
            result = false;
            stamped = false;
            return false;
        };
        if (foreign.text.empty()) {
            const std::string keptUuid = std::exchange(d.RespuestaCFDIFolioFiscal, a.Uuid);
            xmlFileName = d.GetDocumentFileName("XML");
            // Documents alike in series and folio have one file name: the
            // first to take it keeps it, the others' files get names of
            // their own, so no stamped file is written over by another's.
            if (!TakeStampedFileName(filesFolder + xmlFileName, a.Uuid, d.DocumentID, d.FinancialOperationID)) {
                d.NombreArchivoDestino = OwnStampedFileStem(keptName, d.DocumentID, d.FinancialOperationID);
                xmlFileName = d.GetDocumentFileName("XML");
                TakeStampedFileName(filesFolder + xmlFileName, a.Uuid, d.DocumentID, d.FinancialOperationID);
            }
            nameHold.path = filesFolder + xmlFileName;
            nameHold.documentId = d.DocumentID;
            nameHold.financialOperationId = d.FinancialOperationID;
            d.RespuestaCFDIFolioFiscal = keptUuid;
            MarkFilesPending(filesFolder, xmlFileName, d.DocumentID, d.FinancialOperationID,
                             road->cancellationCfdiVersion);
            // A sales document's UUID, status and stamped text are recorded
            // only while no other document holds that UUID and its row holds
            // no other, in one step: two runs answered with one stamp record
            // it on one document, and no stamp is written over another.
            std::string rowUuid;
            try {
                recordCommit.emplace(data->cn(), CommitTogether::Mode::AllOrNothing);
            } catch (const std::exception& e) {
                // The write lock another process held past the wait.
                return recordRefused(e, d.XML);
            }
            if (!StampClaim::StillOwns(key)) {
                recordCommit.reset();
                ClearFilesPending(filesFolder, xmlFileName);
                ReleaseStampedFileName(filesFolder + xmlFileName, d.DocumentID, d.FinancialOperationID);
                d.NombreArchivoDestino = keptName;
                return lostTheDocument();
            }
            const UuidClaim claim =
                payment ? UuidClaim::Recorded : ClaimStampUuid(d.DocumentID, a.Uuid, a.DocumentXml, &rowUuid);
            if (claim != UuidClaim::Recorded) {
                ClearFilesPending(filesFolder, xmlFileName);
                ReleaseStampedFileName(filesFolder + xmlFileName, d.DocumentID, d.FinancialOperationID);
                d.NombreArchivoDestino = keptName;
            }
            if (claim == UuidClaim::HeldByAnother)
                foreign = AnotherDocumentsStamp(d.XML, a.DocumentXml, a.Uuid, d.DocumentID, 0, true, DocumentNameOf(d));
            // The row's own UUID held the claim back: another document's
            // row may hold the answer's too, which the host is asked now.
            if (claim == UuidClaim::RowHoldsAnother)
                foreign = AnotherDocumentsStamp(d.XML, a.DocumentXml, a.Uuid, d.DocumentID, 0,
                                                a.previouslyStamped && !resent, DocumentNameOf(d));
            if (claim == UuidClaim::RowHoldsAnother && foreign.text.empty()) {
                // Two live stamps of one document: neither is written over,
                // both are named.
                mark("Dos timbres");
                StampClaim::Settle(key, false);
                d.CFDStatusID = -1;
                d.RespuestaError = "El servicio respondi\xC3\xB3 con el timbre UUID " + ServiceWords(Trim(a.Uuid)) + " para " +
                                   DocumentNameOf(d) + ", que ya tiene registrado el timbre UUID " + rowUuid +
                                   "; no se registr\xC3\xB3 el nuevo: el documento tiene dos timbres vigentes en el "
                                   "servicio";
                return false;
            }
        }
        if (!foreign.text.empty() && !(foreign.earlierStampOfSameSeal && answeredAsEarlier)) {
            // Not the service's earlier stamp of the seal sent: the service
            // may hold a stamp this request made, which is never dropped. The
            // text stays sent, awaiting the service's word on it (the next
            // run or `awaiting --ask` asks what it holds for this very text),
            // and nothing of the answer is recorded.
            recordCommit.reset();
            mark("Timbre de otro comprobante; en espera");
            d.CFDStatusID = 2;
            d.CFDFileXML = d.XML;
            d.RespuestaError = foreign.text + kForeignStampAwaitsText + kAskAwaitingCommand;
            if (notes) {
                notes->anotherDocumentsStamp = true;
                notes->awaitingService = true;
            }
            return false;
        }
        if (!foreign.text.empty()) {
            // The service's earlier stamp of the very seal sent, another
            // document's: nothing of this request stands at the service.
            // No stamp of this document is recorded: the record claimed nothing.
            recordCommit.reset();
            const CommitTogether foreignRecord(data->cn());
            if (!StampClaim::StillOwns(key)) return lostTheDocument();
            mark("Timbre de otro comprobante");
            // The text sent is answered: the stamp the service holds for it
            // is another document's.
            StampClaim::Settle(key, false);
            d.CFDStatusID = -1;
            d.RespuestaError = std::move(foreign.text);
            // The row no longer stands as sent: a later exchange seals anew
            // instead of sending this text again.
            RecordsetRef rs = data->GetRecordset(
                StampRowQuery(d.DocumentID, d.FinancialOperationID, "DocumentID, FinancialOperationID, CFDStatusID, CFDStatusError"),
                Variant(false));
            if (!rs->Eof()) {
                rs->SetValue("CFDStatusID", Variant(int32_t{-1}));
                rs->SetValue("CFDStatusError", Variant(d.RespuestaError));
                rs->Update();
            }
            data->Dispose(rs);
            if (notes) {
                notes->anotherDocumentsStamp = true;
                notes->earlierStampOfSameSeal = foreign.earlierStampOfSameSeal;
            }
            return false;
        }

        // ---- Stamped ----
        // What the answer's record changes of the document, put back when
        // the database refuses the record.
        const StampedFields<Doc> beforeRecord(d);
        const std::string sentText = d.XML;
        result = true;
        stamped = true;
        mark("EXITO");
        d.CFDStatusID = 3;
        d.RespuestaError.clear();
        d.RespuestaCFDIFolioFiscal = a.Uuid;
        d.RespuestaCFDIFechaCertificacion = a.CertificationDate;
        d.RespuestaCFDISelloDigitalEmisor = a.CfdSeal;
        d.RespuestaCFDINumSerieCertificadoSAT = a.SatCertificate;
        d.RespuestaCFDISelloDigitalSAT = a.SatSeal;
        d.RespuestaCFDCadenaOriginal = a.ComplementOriginalString;
        d.RespuestaCFDICadenaOriginal = a.ComplementOriginalString;
        // A stamp recovered from the service's stored file brings no image:
        // none is recorded (never an empty picture), and the printed forms
        // make the QR from the stamped text, as they do for any row without one.
        d.RespuestaCFDITimbreImage =
            a.BidimentionalCode.empty() ? std::string() : "data:image/png;base64," + a.BidimentionalCode;
        if constexpr (requires {
                          d.RespuestaCCPQRImage;
                          d.RespuestaCCPFolioFiscal;
                      }) {
            if (!silent) {
                if (!a.CCP_BidimentionalCode.empty())
                    d.RespuestaCCPQRImage = "data:image/png;base64," + a.CCP_BidimentionalCode;
                if (!a.CCP_FolioFiscal.empty()) d.RespuestaCCPFolioFiscal = a.CCP_FolioFiscal;
            }
        }
        mark("30");
        d.XML = a.DocumentXml;
        if constexpr (requires { d.Fecha; }) {
            d.RespuestaCFDIFechaExpedicion = Replace(d.Fecha, "T", " ");
        } else {
            if (profile.expeditionDateFromAnswer)
                d.RespuestaCFDIFechaExpedicion = ExpeditionDateText(a.ExpeditionDate);
        }
        mark("31");
        // The stamp and the stamped text reach the database before anything
        // else is tried.
        d.CFDFileXML = d.XML;
        mark("32");
        try {
            struct SaveRaises {
                SaveRaises() { ++save::tSaveErrorsReachCaller; }
                ~SaveRaises() { --save::tSaveErrorsReachCaller; }
            } raises;
            // Found owned above, in this same record transaction.
            const StampClaim::OwnedInRecord owned(key);
            d.Save();
            // A run that mails after stamping owes the mail from the record on.
            if (output::MailOwedOnRecord()) {
                try {
                    output::MarkMailOwed(*data, d.DocumentID, d.FinancialOperationID, output::kMailNotTried);
                } catch (const std::exception&) {
                    // The mail step marks it before its attempt.
                }
            }
            if (recordCommit) recordCommit->Commit();
        } catch (const std::exception& e) {
            // The database refused part of the record.
            beforeRecord.PutBack(d);
            return recordRefused(e, sentText);
        }
        recordCommit.reset();
        if (!keptAnswer.Empty()) StampClaim::ForgetKeptAnswer(key);
        StampClaim::Settle(key, true);
        NoteStampRecordedHere(key);
        // Made by this send's own answer only: a stamp the service held
        // already (recovered, kept from an earlier run, or "stamped before"
        // to a resend of a text another request carried) is learnt here.
        if (!recovered && !a.previouslyStamped) NoteStampMadeByOwnRequest(key);
        StampStep("record");
        if (!silent && profile.bringsProgressToFront) BringStampProgressToFront();

        // ---- The addenda, the stamped files and what they lack ----
        WriteStampedFiles(d, profile, silent, engine, logOn, mark, armed, filesFolder, xmlFileName);
        mark("TERMINADO");
        return result;
    } catch (const std::exception& e) {
        if (!armed) return result;
        std::string description = e.what();
        const auto* ce = dynamic_cast<const ComError*>(&e);
        if (ce) description = ce->Description();
        // A request the run's stop abandoned is the person's doing, not a
        // failure to show: the line says what the document awaits.
        const bool abandoned = ce && ce->Number() == kWebRequestAbandoned;
        if (!silent && !abandoned) MsgBox(description, vbInformation, "WSTimbrar");
        if (abandoned && !stamped) {
            const bool awaits = StampClaim::AwaitingOf(StampKey::Of(d.DocumentID, d.FinancialOperationID)).has_value();
            d.CFDStatusID = awaits ? int16_t{2} : int16_t{-1};
            d.RespuestaError =
                awaits ? AwaitingServiceText("se dej\xC3\xB3 de esperar su respuesta al pedirse detener la corrida")
                       : description;
            if (notes && awaits) notes->awaitingService = true;
        } else if (stamped) {
            // The stamp stays: status 3 and the stamp are already saved.
            d.RespuestaError = "El CFDI se timbr\xC3\xB3 pero hubo un error despu\xC3\xA9s: " + description;
        } else {
            d.CFDStatusID = 2;
            // A locked database is named as such, not as a failed call.
            const std::string named = NamedDatabaseError(description);
            // Otherwise what failed, in the words of the step that raised it
            // (this system's own errors say it for a person; another
            // exception's text is a library's, not said).
            d.RespuestaError = named != description ? "No se pudo timbrar: " + named
                               : ce && !description.empty() ? std::string(kStampCallErrorText) + ": " + description
                                                            : std::string(kStampCallErrorText);
            // The text may be at the service: the document awaits its word.
            if (awaitsAnswer) d.RespuestaError = LostAnswerText(d.RespuestaError);
        }
        return result;
    }
}

} // namespace fiscora
