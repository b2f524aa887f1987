#pragma once
// The drivers of every version over one host: the demo's documents (with
// the 3.2 payroll receipts and the issuer's full address the 3.2 checks ask
// for), no print format, a scripted shell, and a helper that stamps a
// document with the driver of a version.
#include "tests/entry/DriverFixture.h"

#include "host/HostDemo32.h"
#include "host/HostEngine.h"
#include "platform/runtime/Shell.h"

#include <map>
#include <memory>
#include <string>

namespace fiscora::test {

class VersionDriversFixture : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        // The issuer's full address the 3.2 checks ask for.
        payroll = HostDemo32::Add(*engine);
        Sql("DELETE FROM engModulePrintFormat");
        shell = std::make_shared<ScriptedShell>();
        SetShell(shell);
        main->ShowProgress = false;
    }
    void TearDown() override {
        SetShell(nullptr);
        DriverFixture::TearDown();
    }
    // Stamps one document with the driver of `version`.
    void StampIn(const std::string& version, int32_t id, const std::string& keyColumn = "DocumentID") {
        main->AllIDs = std::to_string(id);
        bool ok = false;
        if (version == "3.2") {
            ok = main->Timbrar32();
        } else {
            engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
            engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
            ok = main->Timbrar();
        }
        ASSERT_TRUE(ok) << main->ErrorDescription;
        const std::string key = keyColumn + "=" + std::to_string(id);
        ASSERT_EQ(Str(engine->DLookup("CFDStatusID", "docDocumentCFD", key)), "3")
            << Str(engine->DLookup("CFDStatusError", "docDocumentCFD", key)) << " "
            << (frmProgress::Instance().State().rows.empty() ? "" : frmProgress::Instance().State().rows[0].toolTip);
        ASSERT_EQ(Str(engine->DLookup("Anexo20Ver", "docDocumentCFD", key)), version);
    }
    // A fresh host and simulator for each row of a table but the first.
    void FreshHostForRow(bool& first) {
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
    }
    std::shared_ptr<ScriptedShell> shell;
    std::map<std::string, int32_t> payroll;
};

// The host's cancellation date of a document ("" for none).
inline std::string CancelledOn(HostEngine& engine, int32_t id) {
    return Str(engine.DLookup("CancelledOn", "docDocument", "DocumentID=" + std::to_string(id)));
}

} // namespace fiscora::test
