#pragma once
// The steps of a document's road to the stamping service that
// core/stamp/StampExchange.h's `RunStampExchange` takes in turn, and what they
// share: the version's profile, the host row's "sent" mark and its
// undoing, the root attributes that tell one CFDI from another, the check
// that a stamped answer is the document's own, the UUID's claim, the fields
// an answer fills, and the texts of a send's outcomes. The exchange owns the
// stamp's life (the claim, the send's record, the answer's record and its
// settling); these steps never take or let go of a document.
#include "core/output/OutputSupport.h"
#include "core/service/ServiceExchange.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampClaim.h"
#include "platform/engine/IHostEngine.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace fiscora {

struct StampExchangeProfile {
    // The service's base address (ends in "/"), the path of the stamping
    // call and its content type.
    std::string (*baseAddress)(IHostEngine& engine) = nullptr;
    const char* path = "";
    const char* contentType = "";
    // The request's CancellationCfdiVersion.
    const char* cancellationCfdiVersion = "";
    // The activity-log checkpoints: "WSTimbrar 4.0: ", "WSTimbrar 3.3: ".
    std::string checkpointPrefix;
    // The token wait's bound in passes (a token that arrives on the last
    // pass counts for 4.0; the 3.3 exchanges pass one pass less, which gives
    // their rule that a token arriving on the 100000th pass is a time-out).
    long tokenPassLimit = kTokenPassLimit;
    // The saved file is rebuilt under a plain utf-8 declaration on the
    // interactive road too (3.3); the silent road always does. Never a
    // retention document.
    bool wrapInteractive = false;
    // 4.0: a Comercio Exterior 2.0 or Carta Porte 3.1 text from the addenda
    // definitions is not an addenda (interactive road).
    bool complementTextsAreNotAddenda = false;
    // 4.0: an empty addenda fills an empty addenda element (interactive road).
    bool emptyAddendaFillsElement = false;
    // 3.3: the batch's progress window is brought to the front after a stamp
    // and at the end of the exchange.
    bool bringsProgressToFront = false;
    // The customer's addenda from the template engine.
    output::AddendaRequest askAddenda = nullptr;
    // The sealed text's seal, certificate and date attributes (3.2 writes
    // them in lower case).
    const char* sealAttribute = "Sello";
    const char* certificateAttribute = "Certificado";
    const char* dateAttribute = "Fecha";
    // The request's DocumentType of a payment receipt.
    const char* paymentDocumentType = "PAGO";
    // The daily stamping log and the usage reports (3.2 has neither).
    bool writesStampingLog = true;
    bool sendsUsageReports = true;
    // 3.2: the expedition date is the answer's, five hours back, as the
    // general date text.
    bool expeditionDateFromAnswer = false;
    // 3.2: the addenda goes only into an empty addenda element, whose start
    // tag carries the customer's definition's namespaces (kept in the
    // document's `xmlns`); a stamped text without one gets a message and no
    // addenda; without an addenda the empty elements are removed.
    bool addendaInEmptyElementOnly = false;
    // 3.2: the refusal row records status -1 at once (the others leave the
    // "sent" status for the driver's save to replace).
    bool refusalRowMarksFailure = false;
    // The stamped file by id or UUID, by which the service is asked what it
    // holds for a text that awaits its answer.
    StampedFileRoad stampedFile;
};


// The query of the document's docDocumentCFD row with the given columns.
std::string StampRowQuery(int32_t documentId, int32_t financialOperationId, const std::string& columns);
// A document's host row as a "sent" mark found it, put back when a text
// marked with a batch's group is let go without being sent.
struct StampRowBefore {
    bool existed = false;
    Variant status;
    Variant error;
    Variant fileXml;
};
// Marks the document's host row as sent with `sealedText` (status 2, the
// text, no error), inserting the row when it has none; what it held before.
StampRowBefore MarkStampRowSent(IDataLayer& data, const StampKey& key, const std::string& sealedText);
// Puts the row back as it was, while it still holds that mark.
void RestoreStampRow(IDataLayer& data, const StampKey& key, const std::string& sealedText, const StampRowBefore& before);
// Whether the document's host row records a stamp (status 3 and a UUID).
bool StampRowRecordsStamp(IDataLayer& data, const StampKey& key);
// Whether a stored text is a sealed CFDI (an element with a seal attribute,
// "Sello", "sello" in 3.2, holding a seal: Base64 text, never the writer's
// placeholder of a text not sealed).
bool IsSealedStampText(const std::string& text, const char* sealAttribute = "Sello");
// Whether a text about to be sent carries a seal (as above) and, at its
// root, a certificate that reads as one.
bool SentTextCarriesASeal(const std::string& text, const char* sealAttribute, const char* certificateAttribute);
// Why a document whose text is not sealed was not sent.
inline constexpr const char* kUnsealedNotSentText =
    "No se envi\xC3\xB3: el XML no est\xC3\xA1 sellado (su env\xC3\xADo anterior se resolvi\xC3\xB3 en otra "
    "ejecuci\xC3\xB3n mientras esta lo preparaba); se sellar\xC3\xA1 de nuevo en la siguiente";
// An attribute of the root element of an XML text ("" when none).
std::string StampRootAttribute(const std::string& xml, const std::string& name);
// The same read from the root element's start tag as written, without a parse
// of the text (entities left as written: for a Base64 value, as the seal's and
// the certificate's, the value itself); nullopt when the tag does not carry it.
std::optional<std::string> RootTagAttribute(const std::string& xml, const std::string& name);
// The seal of a sealed text, read in one parse: "Sello", or "sello" in 3.2
// ("" when none).
std::string StampTextSeal(const std::string& xml);

// The batch's progress window, brought to the front by the exchanges that
// ask for it: the driver that shows the window sets this thread's hook
// (nothing happens without one; an error of the hook is passed over).
void SetStampProgressFront(std::function<void()> hook);
void BringStampProgressToFront();

// The 3.2 expedition date of a stamp: the answer's text with "T" made a
// blank and cut to 19 characters, read as a date, five hours back, as the
// general date text ("" when the answer has none).
std::string ExpeditionDateText(const std::string& answerDate);
// The namespaces of the customer's addenda definition as the start tag of
// the addenda element takes them: " " and the definition's `xmlns`, or "".
std::string AddendaNamespacesOf(IHostEngine& engine, int32_t businessEntityID);

// What a document's line says when the text it sent awaits the service's
// answer: what came back instead (`why`) and the command that asks the
// service what it holds.
std::string LostAnswerText(const std::string& why);

// The failure of a record without ids: nothing is sent for it.
inline constexpr const char* kStampWithoutIdsText =
    "El documento no tiene DocumentID ni FinancialOperationID: no se envi\xC3\xB3 a timbrar";

// What a refusal adds when the service said it holds no stamp of the text
// sent before: the document is free to be sealed anew.
inline constexpr const char* kAwaitedNeverStampedText =
    " (el servicio no tiene timbre del XML sellado que se envi\xC3\xB3 antes sin respuesta: ese XML nunca se "
    "timbr\xC3\xB3; el documento queda libre para sellarse de nuevo en la siguiente ejecuci\xC3\xB3n)";

// The outcome of a document whose send a stop ended before anything of it
// left (the token wait): status 0, not a failure; the drivers keep it so.
inline constexpr const char* kStoppedUnsentText = "no procesado (proceso detenido)";

// Why a text that awaits its answer was not sent again: the run stopped
// while it waited for the service's token.
inline constexpr const char* kStoppedBeforeResendText = "se pidi\xC3\xB3 detener la corrida antes de volver a enviarlo";

// What a refusal of a resend adds to the service's text: the text sent before
// may have been stamped, so it stays the document's only text.
inline constexpr const char* kAwaitedResendRefusalText =
    " (se reenvi\xC3\xB3 el XML sellado de un env\xC3\xADo anterior cuya respuesta no lleg\xC3\xB3; el servicio "
    "pudo haberlo timbrado, as\xC3\xAD que el documento no se sella de nuevo: se reenviar\xC3\xA1 ese mismo XML "
    "en la siguiente ejecuci\xC3\xB3n. Para cambiar el documento, consulte primero en el servicio si lo "
    "timbr\xC3\xB3: fiscora awaiting --ask)";

// What a line adds to the text of another document's stamp when the
// document awaits the service's word on its own text (followed by the
// command that asks it).
inline constexpr const char* kForeignStampAwaitsText =
    ": espera que el servicio diga qu\xC3\xA9 timbre tiene del XML que se le envi\xC3\xB3; la siguiente "
    "ejecuci\xC3\xB3n le pregunta antes de enviar nada. Para preguntar ahora: ";

// Why a stamped answer is not the stamp of the document sent.
struct ForeignStamp {
    // The failure naming both ("" when the stamp is the document's own).
    std::string text;
    // The stamped seal is the one sent and the stamp is another document's
    // (see `StampExchangeNotes`).
    bool earlierStampOfSameSeal = false;
};

// Why a stamped answer is not the stamp of the document sent: the root's
// series, folio, date, total and seal (as each version spells them) differ
// between the sent and the stamped texts, or another host document's row
// holds the answer's UUID, or `notOwn` (the service answered with a stamp
// it made before for a seal this document had not sent, or the document's
// row could not take the UUID). `ownDocumentId` and
// `ownFinancialOperationId` are the sent record's, `ownName` its name
// ("Factura A-1002"; by its id when ""). `claimFollows`: the caller records
// a sales document's UUID next through `ClaimStampUuid`, whose statement
// refuses a UUID another document holds; the host is then not asked here
// who holds it when the texts agree (the refused claim asks it again, with
// `notOwn`, to name the holder).
ForeignStamp AnotherDocumentsStamp(const std::string& sentXml, const std::string& stampedXml, const std::string& uuid,
                                   int32_t ownDocumentId, int32_t ownFinancialOperationId, bool notOwn = false,
                                   const std::string& ownName = {}, bool claimFollows = false);

// Records a sales document's UUID, status 3 and stamped text on its row in
// one statement (the text bound, not pasted), only while no other sales
// document holds that UUID and the row holds no other UUID: the statement
// alone keeps a UUID on one document, with or without the reference host's
// unique index (which makes concurrent runs serialise on it). Nothing is
// written otherwise.
enum class UuidClaim { Recorded, HeldByAnother, RowHoldsAnother };
UuidClaim ClaimStampUuid(int32_t documentId, const std::string& uuid, const std::string& stampedXml,
                         std::string* rowUuid = nullptr);

// The fields of a document an answer's stamp fills, as they stood before:
// a record the database refused leaves the document as it was.
template <class Doc>
struct StampedFields {
    explicit StampedFields(const Doc& d)
        : uuid_(d.RespuestaCFDIFolioFiscal), certified_(d.RespuestaCFDIFechaCertificacion),
          seal_(d.RespuestaCFDISelloDigitalEmisor), satCertificate_(d.RespuestaCFDINumSerieCertificadoSAT),
          satSeal_(d.RespuestaCFDISelloDigitalSAT), chain_(d.RespuestaCFDCadenaOriginal),
          stampChain_(d.RespuestaCFDICadenaOriginal), image_(d.RespuestaCFDITimbreImage),
          issued_(d.RespuestaCFDIFechaExpedicion) {
        if constexpr (requires { d.RespuestaCCPQRImage; d.RespuestaCCPFolioFiscal; }) {
            ccpImage_ = d.RespuestaCCPQRImage;
            ccpUuid_ = d.RespuestaCCPFolioFiscal;
        }
    }
    void PutBack(Doc& d) const {
        d.RespuestaCFDIFolioFiscal = uuid_;
        d.RespuestaCFDIFechaCertificacion = certified_;
        d.RespuestaCFDISelloDigitalEmisor = seal_;
        d.RespuestaCFDINumSerieCertificadoSAT = satCertificate_;
        d.RespuestaCFDISelloDigitalSAT = satSeal_;
        d.RespuestaCFDCadenaOriginal = chain_;
        d.RespuestaCFDICadenaOriginal = stampChain_;
        d.RespuestaCFDITimbreImage = image_;
        d.RespuestaCFDIFechaExpedicion = issued_;
        if constexpr (requires { d.RespuestaCCPQRImage; d.RespuestaCCPFolioFiscal; }) {
            d.RespuestaCCPQRImage = ccpImage_;
            d.RespuestaCCPFolioFiscal = ccpUuid_;
        }
    }

    std::string uuid_, certified_, seal_, satCertificate_, satSeal_, chain_, stampChain_, image_, issued_;
    std::string ccpImage_, ccpUuid_;
};

} // namespace fiscora
