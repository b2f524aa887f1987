#pragma once
// The cancellation road against the simulator: the stamping road's host,
// simulator and folders, the tools service pointed at the simulator, the
// owned company's certificate row, and stamped 4.0 documents to cancel.
#include "tests/stamp/StampFixture.h"

#include "cfdi_v40/clsDocuments40.h"
#include "core/cancel/CancellationExchange.h"
#include "core/common/modMain.h"
#include "platform/runtime/Strings.h"
#include "sim/SimCancellation.h"

#include <gtest/gtest.h>

#include <string>

namespace fiscora::test {

class CancelTest : public StampTest {
public:
    void SetUp() override {
        StampTest::SetUp();
        previousTools = RemoteQueryBaseUrl();
        SetRemoteQueryBaseUrl(server->BaseUrl() + "Pelmora.Tools/");
        // The owned company's certificate row (the signing of answers reads it).
        auto engine = host->Engine();
        host->Run("INSERT OR REPLACE INTO orgBusinessEntityCFD (BusinessEntityID, CFDIBusinessEntityID, OnTest, "
                  "CSDFileCER, CSDFileKEY, CSDPassword) VALUES (1, 77, 1, " +
                  Quote(Settings().gFileCER) + ", " + Quote(Settings().gFileKEY) + ", " +
                  Quote(engine->Cipher().Encrypt(Settings().gCSDPassword)) + ");");
        keyPassword = Settings().gCSDPassword;
    }
    void TearDown() override {
        SetRemoteQueryBaseUrl(previousTools);
        StampTest::TearDown();
    }

    static std::string Quote(const std::string& s) { return "'" + Replace(s, "'", "''") + "'"; }

    // A stamped invoice of host document `id`, ready to cancel with reason 02.
    std::shared_ptr<clsDocument40> StampedInvoice(int32_t id) {
        auto d = SealedInvoice(id);
        EXPECT_TRUE(d->SDKWSTimbrar()) << d->RespuestaError;
        PrepareCancel(*d);
        return d;
    }
    static void PrepareCancel(clsDocument40& d) {
        d.Action = "CANCELAR";
        d.CFDIMotivoCancelacionID = "02";
        d.CFDStatusCancelledID = 0;
        d.RespuestaError.clear();
    }
    // A document object for a UUID that is not stamped anywhere.
    std::shared_ptr<clsDocument40> Unstamped(const std::string& uuid) {
        auto d = std::make_shared<clsDocument40>();
        d->Emisor_RFC = "EKU9003173C9";
        d->Receptor_RFC = "MCI7306249Y1";
        d->RespuestaCFDIFolioFiscal = uuid;
        d->RespuestaCFDIFechaCertificacion = "2025-02-19T10:00:00";
        d->DocumentID = 9;
        d->Total = 100;
        PrepareCancel(*d);
        return d;
    }
    sim::Simulator& Sim() { return server->Sim(); }
    // Drops the engine's token (one that expired on the server's clock).
    void ForgetToken() { host->Engine()->SetVentaroDLL_Token(""); }
    void Fault(const std::string& key, sim::FaultKind kind, const std::string& text = {}, int statusId = 4) {
        sim::SimFault f;
        f.kind = kind;
        f.text = text;
        f.statusId = statusId;
        Sim().SetFault(key, f);
    }
    fs::path Acuses() const { return data / "Acuses" / "EKU9003173C9"; }
    bool AcuseExists(const std::string& name) const { return fs::exists(Acuses() / name); }

    std::string previousTools;
    std::string keyPassword;
};

} // namespace fiscora::test
