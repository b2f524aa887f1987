// The stamping exchange of a 4.0 document with the maker's stamping service:
// the interactive `WSTimbrar` (activity-log checkpoints, stamping log,
// messages, HTML and PDF, usage reports) and the silent `SDKWSTimbrar`.
//
// What the exchange guarantees beyond the service's own rules:
// - the stamp is written to the database (with the stamped XML text in
//   CFDFileXML) before anything else may fail, and a later error never turns
//   a stamped document back to status 2;
// - a document the database shows as sent without an answer (status 2, its
//   sealed XML stored, no error text, no UUID) is sent again with that stored
//   text: the service answers with the stamp it may already have issued, so
//   no invoice is stamped twice; a document already stamped is not sent;
// - the token never reaches a log or a file;
// - the stamped XML file is written whole or not at all, in the encoding it
//   declares; when it cannot be written, CFDFileXML keeps the stamped text.
#include "cfdi_v40/clsDocument40.h"

#include "addenda/clsAddenda.h"
#include "core/ServiceExchange.h"
#include "core/StampingLog.h"
#include "core/StampedFiles.h"
#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"
#include "core/SealCall.h"

#include <exception>

namespace fiscora {

namespace {

constexpr const char* kCheckpoint = "WSTimbrar 4.0: ";

// What the database holds for the document before the exchange.
struct StoredRow {
    bool exists = false;
    int16_t status = 0;
    std::string fileXml;
    std::string statusError;
    std::string uuid;
    RecordsetRef rs;
};

std::string RowQuery(const clsDocument40& d, const std::string& columns) {
    return d.FinancialOperationID > 0
               ? "SELECT " + columns + " FROM docDocumentCFD WHERE FinancialOperationID=" +
                     std::to_string(d.FinancialOperationID)
               : "SELECT " + columns + " FROM docDocumentCFD WHERE DocumentID=" + std::to_string(d.DocumentID);
}

bool IsSealedXmlText(const std::string& text) {
    const std::string t = LTrim(text);
    return !t.empty() && t[0] == '<' && t.find("Sello=\"") != std::string::npos;
}

// The attribute of the document's root in an XML text ("" when none).
std::string RootAttribute(const std::string& xml, const std::string& name) {
    auto dom = XmlDocument::Create();
    if (!dom->loadXML(xml)) return {};
    XmlNodeRef root = dom->documentElement();
    return root ? Str(root->getAttribute(name)) : std::string();
}

} // namespace

bool clsDocument40::AwaitsStampAnswer() const {
    auto data = HostEngine()->DataLayer();
    RecordsetRef rs = data->GetRecordset(RowQuery(*this, "CFDStatusID, CFDIFolioFiscal, CFDFileXML, CFDStatusError"));
    bool awaits = false;
    if (!rs->Eof()) {
        awaits = CLng(rs->Value("CFDStatusID")) == 2 && Trim(Str(rs->Value("CFDIFolioFiscal"))).empty() &&
                 Str(rs->Value("CFDStatusError")).empty() && IsSealedXmlText(Str(rs->Value("CFDFileXML")));
    }
    data->Dispose(rs);
    return awaits;
}

bool clsDocument40::WSTimbrar() { return StampExchange(false); }
bool clsDocument40::SDKWSTimbrar() { return StampExchange(true); }

void clsDocument40::PurgeStampLogs() { StampingLog(Emisor_RFC).PurgeDaily(); }
void clsDocument40::OpenStampLog() { StampingLog(Emisor_RFC).Open(); }
void clsDocument40::WriteStampLog(const std::string& text) { StampingLog(Emisor_RFC).Write(text); }
std::string clsDocument40::GetComputerName() { return StampingLog::ComputerName(); }

bool clsDocument40::StampExchange(bool silent) {
    bool result = false;
    bool stamped = false;
    bool armed = true;
    // Whether the activity log takes lines is read once per exchange: the
    // checkpoints below are many, and their texts are not even built when
    // the log is off.
    bool logOn = false;
    auto mark = [&](const std::string& m) {
        if (logOn) LogText(kCheckpoint + m);
    };
    const bool payment = FinancialOperationID > 0;
    try {
        logOn = !silent && ActivityLogTakesLines();
        mark("0");
        if (!silent) {
            PurgeStampLogs();
            OpenStampLog();
        }
        auto engine = HostEngine();
        auto data = engine->DataLayer();
        const std::string baseUrl = engine->GetUrlAzureStampingService();

        // ---- What the database already knows of this document ----
        bool resending = false;
        {
            RecordsetRef rs = data->GetRecordset(RowQuery(*this, "*"));
            if (!rs->Eof()) {
                const int16_t status = static_cast<int16_t>(CLng(rs->Value("CFDStatusID")));
                const std::string uuid = Trim(Str(rs->Value("CFDIFolioFiscal")));
                const std::string fileXml = Str(rs->Value("CFDFileXML"));
                const std::string statusError = Str(rs->Value("CFDStatusError"));
                if (status == 3 && !uuid.empty()) {
                    // Already stamped: the stamp is taken from the database,
                    // nothing is sent.
                    CFDStatusID = 3;
                    RespuestaError.clear();
                    RespuestaCFDIFolioFiscal = uuid;
                    RespuestaCFDSello = Str(rs->Value("CFDSello"));
                    RespuestaCFDCertificado = Str(rs->Value("CFDCertificado"));
                    RespuestaCFDCadenaOriginal = Str(rs->Value("CFDCadenaOriginal"));
                    RespuestaCFDICadenaOriginal = Str(rs->Value("CFDICadenaOriginalCFDI"));
                    CFDFileXML = fileXml;
                    data->Dispose(rs);
                    mark("Ya timbrado UUID=" + uuid);
                    return true;
                }
                if (status == 2 && uuid.empty() && statusError.empty() && IsSealedXmlText(fileXml)) {
                    // Sent before without an answer: the same sealed text goes
                    // again, with its own seal, certificate and date.
                    resending = true;
                    XML = fileXml;
                    CFDFileXML = fileXml;
                    CFDStatusID = 2;
                    const std::string seal = RootAttribute(fileXml, "Sello");
                    if (!seal.empty()) RespuestaCFDSello = seal;
                    const std::string certificate = RootAttribute(fileXml, "Certificado");
                    if (!certificate.empty()) RespuestaCFDCertificado = certificate;
                    const std::string fecha = RootAttribute(fileXml, "Fecha");
                    if (!fecha.empty()) Fecha = fecha;
                    mark("Reenvio del XML sellado sin respuesta");
                }
            }
            data->Dispose(rs);
        }

        // ---- Token hand-over ----
        mark("Emisor_RFC=" + Emisor_RFC);
        const bool development = IsDevelopmentMode();
        if (!development) {
            mark("Quindle.VentaroDLL_TokenRFC=" + engine->VentaroDLL_TokenRFC());
            mark("Emisor_RFC=" + Emisor_RFC);
            mark(std::string("Quindle.VentaroDLL_Token=") + (engine->VentaroDLL_Token().empty() ? "" : "***"));
            if (engine->VentaroDLL_TokenRFC() != Emisor_RFC || engine->VentaroDLL_Token().empty())
                mark("Renovar Token");
            const TokenHandOver handOver = HandOverServiceToken(*engine, Emisor_RFC);
            if (!handOver.ok) {
                // A document that stands as sent keeps that state.
                CFDStatusID = resending ? int16_t{2} : int16_t{-1};
                RespuestaError = kTokenTimeoutText;
                return false;
            }
            if (handOver.renewed) mark("0 NbrIteraciones=" + std::to_string(handOver.passes));
        }

        // ---- The request ----
        auto record = XmlDocument::Create();
        if (silent) {
            record->loadXML(kEmptyStampDocumentRequest);
        } else if (!record->load(ComponentFolder() + "\\" + kStampRequestTemplate)) {
            MsgBox("Error al cargar template de solicitud XML", vbInformation, "Load");
            return false;
        }
        CFDFileXML = XML;
        mark("1");
        if (logOn) mark("XML: \r\n" + XML);
        StampRequestValues values;
        values.UUID = RespuestaCFDIFolioFiscal;
        values.Action = Action;
        values.BusinessEntityId = std::to_string(Settings().gCFDIBusinessEntityID);
        values.Document = XmlTextToBase64(XML);
        values.DocumentId = std::to_string(payment ? FinancialOperationID : DocumentID);
        values.DocumentType = payment ? std::string("PAGO") : UCase(TipoDeComprobante);
        values.SoftwareVersion = Settings().gSoftwareVersion;
        values.TestMode = TestModeText(Settings().gTestMode ? -1 : 0);
        values.CancellationCfdiVersion = "4.0";
        values.SerialNumber = engine->VentaroDLL_SerialNumber();
        values.Token = engine->VentaroDLL_Token();
        values.DemoMode = DemoModeText(Settings().gTestMode ? -1 : 0, IsTestStamping());
        for (const char* m : {"2", "3", "4", "5"}) mark(m);
        mark(payment ? "6" : "8");
        mark(payment ? "7" : "9");
        for (int m = 10; m <= 18; ++m) mark(std::to_string(m));
        if (!silent && development) {
            mark("18 Sin Token");
            values.Token = ReadSessionToken();
        }
        FillStampRequest(*record, values);
        std::string requestText = silent ? record->xml() : StampRequestText(*record);

        // ---- The database says sent before the call ----
        {
            RecordsetRef rs = data->GetRecordset(RowQuery(*this, "*"), Variant(false));
            if (rs->Eof()) rs->AddNew();
            rs->SetValue("DocumentID", Variant(int32_t{payment ? 0 : DocumentID}));
            rs->SetValue("FinancialOperationID", Variant(int32_t{payment ? FinancialOperationID : 0}));
            rs->SetValue("CFDFileXML", Variant(CFDFileXML));
            rs->SetValue("CFDStatusID", Variant(int32_t{2}));
            rs->Update();
            data->Dispose(rs);
        }

        // ---- The call ----
        if (!silent) WriteStampLog(StampingLog::Entry("REQUEST", MaskServiceToken(requestText)));
        mark("19");
        const std::string answer = engine->GetWSResponse(baseUrl + "cfdi/Stamp", requestText, "application/xml");
        requestText.clear();
        if (!silent) WriteStampLog(StampingLog::Entry("RESPONSE", MaskServiceToken(answer)));
        if (logOn) mark("Respuesta: \r\n" + MaskServiceToken(answer));

        if (answer.empty()) {
            mark("19b");
            CFDStatusID = 2;
            mark("20");
            RespuestaError = kNoAnswerText;
            return false;
        }
        if (answer.compare(0, 6, "ERROR:") == 0) {
            mark("21");
            CFDStatusID = 2;
            mark("22");
            RespuestaError = answer;
            return false;
        }
        mark("23");
        const StampAnswer a = ClassifyStampAnswer(answer);
        mark("24");
        mark("25");
        PAC = 4;

        if (a.outcome == StampOutcome::Refused) {
            mark("ERROR");
            mark("26");
            CFDStatusID = -1;
            mark("27");
            RespuestaError = a.StatusMessage;
            mark("28");
            ResponseValue = a.ResponseValue;
            mark("29");
            XML = a.AnswerXml;
            if (!ResponseValue.empty() && !CFDFileXML.empty()) CFDStatusID = -2;
            if (!CFDFileXML.empty()) {
                RecordsetRef rs = data->GetRecordset(
                    RowQuery(*this, "DocumentID, FinancialOperationID, CFDFileXML, CFDStatusID, CFDStatusError, "
                                    "CFDResponseValue, CFDClaveConfirmacion"),
                    Variant(false));
                if (rs->Eof()) {
                    rs->AddNew();
                    rs->SetValue("DocumentID", Variant(DocumentID));
                    rs->SetValue("FinancialOperationID", Variant(FinancialOperationID));
                }
                rs->SetValue("CFDFileXML", Variant(CFDFileXML));
                if (!ResponseValue.empty()) rs->SetValue("CFDStatusID", Variant(int32_t{-2}));
                rs->SetValue("CFDStatusError", Variant(RespuestaError));
                rs->SetValue("CFDResponseValue", ResponseValue.empty() ? Variant::Null() : Variant(ResponseValue));
                rs->SetValue("CFDClaveConfirmacion", Variant::Null());
                rs->Update();
                data->Dispose(rs);
            }
            mark("TERMINADO");
            return false;
        }

        // ---- Stamped ----
        result = true;
        stamped = true;
        mark("EXITO");
        CFDStatusID = 3;
        RespuestaError.clear();
        RespuestaCFDIFolioFiscal = a.Uuid;
        RespuestaCFDIFechaCertificacion = a.CertificationDate;
        RespuestaCFDISelloDigitalEmisor = a.CfdSeal;
        RespuestaCFDINumSerieCertificadoSAT = a.SatCertificate;
        RespuestaCFDISelloDigitalSAT = a.SatSeal;
        RespuestaCFDCadenaOriginal = a.ComplementOriginalString;
        RespuestaCFDICadenaOriginal = a.ComplementOriginalString;
        RespuestaCFDITimbreImage = "data:image/png;base64," + a.BidimentionalCode;
        if (!silent) {
            if (!a.CCP_BidimentionalCode.empty())
                RespuestaCCPQRImage = "data:image/png;base64," + a.CCP_BidimentionalCode;
            if (!a.CCP_FolioFiscal.empty()) RespuestaCCPFolioFiscal = a.CCP_FolioFiscal;
        }
        mark("30");
        XML = a.DocumentXml;
        RespuestaCFDIFechaExpedicion = Replace(Fecha, "T", " ");
        mark("31");
        // The stamp and the stamped text reach the database before anything
        // else is tried; until the files are written the folder's journal
        // names the document, so a run killed on the way leaves it to the
        // next run to finish them.
        CFDFileXML = XML;
        mark("32");
        const std::string filesFolder = Settings().gDestinationDirectory;
        const std::string xmlFileName = GetDocumentFileName("XML");
        MarkFilesPending(filesFolder, xmlFileName, DocumentID, FinancialOperationID);
        Save();

        // ---- The customer's addenda ----
        mark("33 Addenda");
        auto addenda = std::make_shared<clsAddenda>();
        addenda->OfficialNumber = Receptor_RFC;
        addenda->businessEntityID = businessEntityID;
        addenda->DocumentID = DocumentID;
        addenda->TipoModeloID = 1;
        std::string addendaError;
        const Variant expanded = addenda->GetAddenda(addendaError);
        const std::string addendaText = (expanded.IsNull() || expanded.IsEmpty() || expanded.IsObject())
                                            ? std::string()
                                            : Str(expanded);
        if (silent) {
            InsertAddendaText(XML, addendaText, false);
        } else if (addendaText.find("cce20") == std::string::npos &&
                   addendaText.find("cartaporte31") == std::string::npos) {
            const int form = InsertAddendaText(XML, addendaText, true);
            if (form > 0) mark(std::to_string(33 + form));
        }

        // ---- The stamped XML file ----
        mark("37 Guarda XML");
        auto stampedDoc = XmlDocument::Create();
        if (stampedDoc->loadXML(XML)) {
            if (silent && DocumentType != 83) WrapStampedXml(stampedDoc);
            const std::string folder = Settings().gDestinationDirectory;
            const std::string path = folder + GetDocumentFileName("XML");
            armed = false;
            bool written = false;
            try {
                if (!silent && !FolderExists(folder)) {
                    MsgBox("El timbrado fue exitoso pero hubo un problema al querer guardar el archivo '" + path + "'.",
                           vbInformation, "Error");
                } else {
                    stampedDoc->save(path);
                    written = true;
                }
            } catch (...) {
            }
            // Without the file the stamped text stays in CFDFileXML, so the
            // next save keeps it in the database.
            CFDFileXML = written ? path : XML;
        } else if (!addendaText.empty()) {
            if (!silent) MsgBox("El CFDI se timbr\xC3\xB3 pero no se pudo anexar el Addenda", vbInformation, "Error");
            CFDFileXML = XML;
        }

        auto step = [&](const auto& f) {
            if (armed) {
                f();
                return;
            }
            try {
                f();
            } catch (...) {
            }
        };
        // ---- HTML, PDF and usage reports ----
        std::string htmlPath;
        mark("38 HTML");
        step([&] { htmlPath = silent ? SDKCreateHTML() : CreateHTML(); });
        if (!silent) {
            if (!htmlPath.empty()) {
                mark("39 PDF");
                step([&] { CreatePDF(htmlPath); });
            }
            step([&] { engine->TriggerAnalytics("Timbrado.html"); });
            step([&] {
                auto dom = XmlDocument::Create();
                if (!dom->loadXML(XML)) return;
                XmlNodeRef root = dom->documentElement();
                if (!root) return;
                auto children = root->childNodes();
                for (long i = 0; i < children->length(); ++i) {
                    XmlNodeRef node = children->item(i);
                    if (!node || !node->hasChildNodes()) continue;
                    const std::string first = node->firstChild()->baseName();
                    if (node->baseName() == "Complemento") {
                        if (first != "TimbreFiscalDigital")
                            engine->TriggerAnalytics("UsoComplemento.html", Variant(), Variant(first));
                    } else if (node->baseName() == "Addenda") {
                        engine->TriggerAnalytics("UsoAddenda.html", Variant(), Variant(first));
                    }
                }
            });
        }
        ClearFilesPending(filesFolder, xmlFileName);
        mark("TERMINADO");
        return result;
    } catch (const std::exception& e) {
        if (!armed) return result;
        std::string description = e.what();
        if (const auto* ce = dynamic_cast<const ComError*>(&e)) description = ce->Description();
        if (!silent) MsgBox(description, vbInformation, "WSTimbrar");
        if (stamped) {
            // The stamp stays: status 3 and the stamp are already saved.
            RespuestaError = "El CFDI se timbr\xC3\xB3 pero hubo un error despu\xC3\xA9s: " + description;
        } else {
            CFDStatusID = 2;
            RespuestaError = kStampCallErrorText;
        }
        return result;
    }
}

} // namespace fiscora
