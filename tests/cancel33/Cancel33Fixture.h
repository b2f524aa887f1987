#pragma once
// Cancelling 3.3 documents against the simulator: the 3.3 output fixture's
// demo host, component folder and simulator, a data root of the test's own
// (acknowledgements), the activity log on, the tools service pointed at the
// simulator, and 3.3 documents stamped through WSTimbrar.
#include "tests/output33/Output33Fixture.h"

#include "core/cancel/CancellationExchange.h"
#include "core/common/modBase64.h"
#include "platform/runtime/Encoding.h"
#include "platform/runtime/Format.h"
#include "sim/SimCancellation.h"
#include "sim/SimFaults.h"
#include "sim/SimStore.h"
#include "sim/Simulator.h"

#include <functional>
#include <vector>

namespace fiscora::test {

class Cancel33Test : public Output33Test {
public:
    void SetUp() override {
        Output33Test::SetUp();
        data = dir_.path() / "data";
        fs::create_directories(data);
        SetDataRoot(data.string());
        previousTools_ = RemoteQueryBaseUrl();
        SetRemoteQueryBaseUrl(sim->BaseUrl() + "Pelmora.Tools/");
        SetSetting("CFDILogActivated", "2");
        SetSetting("Cancelacion", "");  // the maker's own base unless a test chooses
        engine->InstallYieldHook();
        keyPassword = Settings().gCSDPassword;
    }
    void TearDown() override {
        CurrentUI().SetDoEventsHook(nullptr);
        SetRemoteQueryBaseUrl(previousTools_);
        ForgetDataRoot();
        Output33Test::TearDown();
    }

    sim::Simulator& Sim() { return sim->Sim(); }

    // ---- Stamped 3.3 documents ----

    // A stamped document cancels with reason 02 unless the test says
    // otherwise (the authority refuses a 3.3 cancellation without a reason).
    static std::shared_ptr<clsDocument33> WithReason(std::shared_ptr<clsDocument33> d) {
        d->CFDIMotivoCancelacionID = "02";
        return d;
    }

    // An invoice of host document `id` (total 1160, so the receiver's
    // acceptance is needed unless the test says otherwise).
    std::shared_ptr<clsDocument33> StampedInvoice(int32_t id, bool needsAcceptance = false) {
        HostRow(id, 5, 1160);
        auto d = Invoice33();
        d->DocumentID = id;
        d->Folio = std::to_string(id);
        d->GetXMLCFDI33();
        d->NombreArchivoDestino = "EKU9003173C9_FACTURA_CFDi-A" + d->Folio + "_URE180429TM6";
        Stamp(*d);
        sim::SetNeedsAcceptance(Sim(), d->RespuestaCFDIFolioFiscal, needsAcceptance);
        return WithReason(d);
    }
    // The payment receipt 9101 (Pagos 1.0) of a paid invoice.
    std::shared_ptr<clsDocument33> StampedPayment() {
        auto d = Payment33("5D2E4F10-7A6B-4C1D-9E8F-0A1B2C3D4E5F");
        Stamp(*d);
        return WithReason(d);
    }
    // A transfer (type 44, TipoDeComprobante "T", total 0).
    std::shared_ptr<clsDocument33> StampedTransfer(int32_t id) {
        HostRow(id, 44, 0);
        auto d = V33Invoice();
        d->DocumentID = id;
        d->DocumentType = 44;
        d->TipoDeComprobante = "T";
        d->businessEntityID = 2;
        d->Folio = std::to_string(id);
        d->Fecha = Output33Now();
        d->LugarExpedicion = "42501";
        d->FormaPago.clear();
        d->MetodoPago.clear();
        d->Moneda = "XXX";
        d->Receptor_RFC = "URE180429TM6";
        d->Receptor_Nombre = "UNIVERSIDAD ROBOTICA ESPAÑOLA";
        d->Receptor_UsoCFDI = "P01";
        V33AddLine(*d, {"78101800", "FLETE", "1", "E48", "Servicio", "Traslado de mercancía", 0, 0, 0});
        d->GetXMLCFDI33();
        d->NombreArchivoDestino = "EKU9003173C9_TRASLADO_CFDi-A" + d->Folio + "_URE180429TM6";
        Stamp(*d);
        return WithReason(d);
    }
    // The retention document 9201 (Retenciones 1.0).
    std::shared_ptr<clsDocument33> StampedRetention() {
        auto d = Retention33();
        Stamp(*d);
        return WithReason(d);
    }
    // Seals and stamps through WSTimbrar, then readies the document for a cancellation.
    void Stamp(clsDocument33& d) {
        d.Action = "TIMBRAR";
        ASSERT_TRUE(d.Sellar()) << d.RespuestaError;
        ASSERT_TRUE(d.WSTimbrar()) << d.RespuestaError;
        ASSERT_EQ(d.CFDStatusID, 3);
        d.Action = "CANCELAR";
        d.CFDStatusCancelledID = 0;
        d.CFDCancelApprovalStatusID = 0;
        d.RespuestaError.clear();
        ui->ClearCalls();
    }
    void HostRow(int32_t id, int type, double total) {
        Sql("INSERT OR IGNORE INTO docDocument (DocumentID, OwnedBusinessEntityID, BusinessEntityID, ModuleID, "
            "DocumentTypeID, FolioPrefix, Folio, DateDocument, Total) VALUES (" +
            std::to_string(id) + ", 1, 2, 11, " + std::to_string(type) + ", 'A', '" + std::to_string(id) +
            "', '2025-02-19 08:32:29', " + std::to_string(total) + ")");
    }

    // ---- Simulator states and faults ----

    void Fault(const std::string& key, sim::FaultKind kind, const std::string& text = {}) {
        sim::SimFault f;
        f.kind = kind;
        f.text = text;
        Sim().SetFault(key, f);
    }
    void Refuse(const std::string& key, int statusId, const std::string& text) {
        sim::SimFault f;
        f.kind = sim::FaultKind::Refusal;
        f.statusId = statusId;
        f.text = text;
        Sim().SetFault(key, f);
    }
    // A CFDI that relates to the document and is not cancelled: it cannot be cancelled.
    void Related(const clsDocument33& d) {
        sim::RegisterKnownCfdi(Sim(), {"AAAAAAAA-3333-4333-8333-000000000001", "EKU9003173C9", "URE180429TM6", "50",
                                       d.RespuestaCFDIFolioFiscal, 0});
    }
    // The engine's token for another RFC, and no host to bring one: the wait runs out.
    void NoToken() {
        engine->SetVentaroDLL_TokenRFC("OTRO010101AAA");
        engine->SetVentaroDLL_Token("");
        CurrentUI().SetDoEventsHook(nullptr);
    }

    // ---- What the exchanges leave ----

    fs::path Acuses() const { return data / "Acuses" / "EKU9003173C9"; }
    bool AcuseExists(const std::string& name) const { return fs::exists(Acuses() / name); }
    std::string Acuse(const std::string& name) const { return ReadFileBytes(Acuses() / name); }
    // Keeps an acknowledgement under test-output/cancel33/.
    void KeepAcuse(const std::string& name, const std::string& as) const {
        if (AcuseExists(name))
            fs::copy_file(Acuses() / name, OutputDir("cancel33") / as, fs::copy_options::overwrite_existing);
    }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }
    std::string ActivityLog() const {
        const fs::path p = component / "LogCFDI2.txt";
        return fs::exists(p) ? Windows1252ToUtf8(ReadFileBytes(p)) : std::string();
    }
    // The activity log's lines that begin (after the date) with `prefix`, from `from` on.
    std::vector<std::string> LogLines(const std::string& prefix, size_t from = 0) const {
        std::vector<std::string> out;
        const std::string log = ActivityLog();
        size_t pos = from;
        while (pos < log.size()) {
            size_t end = log.find('\n', pos);
            if (end == std::string::npos) end = log.size();
            std::string line = log.substr(pos, end - pos);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const size_t at = line.find(": " + prefix);
            if (at != std::string::npos) out.push_back(line.substr(at + 2 + prefix.size()));
            pos = end + 1;
        }
        return out;
    }
    // The text of `element` in the last logged request that holds it.
    std::string LoggedElement(const std::string& prefix, const std::string& element, size_t from = 0) const {
        std::string found;
        for (const auto& line : LogLines(prefix, from)) {
            const size_t a = line.find("<" + element + ">");
            if (a == std::string::npos) continue;
            const size_t b = line.find("</" + element + ">", a);
            found = line.substr(a + element.size() + 2, b - a - element.size() - 2);
        }
        return found;
    }
    // The DocumentId of the last request of `action` the simulator received.
    std::string LastRequestDocumentId(const std::string& action) {
        auto rows = Sim().Store().Query("SELECT DocumentId FROM Request WHERE Action = ?1 ORDER BY rowid DESC LIMIT 1",
                                        {action});
        return rows.empty() ? std::string() : rows[0]["DocumentId"];
    }
    static std::string Decoded(const std::string& base64) {
        return Windows1252ToUtf8(FromBytes(DecodeBase64Bytes(base64)));
    }

    fs::path data;
    std::string keyPassword;

private:
    std::string previousTools_;
};

} // namespace fiscora::test
