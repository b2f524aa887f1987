#pragma once
// The demo host stamped against the simulator, with the tools service
// pointed at it, so the cancellation and status workflows run end to end.
#include "tests/entry/EntryFixture.h"

#include "core/modMain.h"
#include "entry/forms/frmCFDiCancellationReason.h"
#include "entry/forms/frmProgress.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "sim/SimCancellation.h"
#include "tests/support/SimServer.h"

#include <map>
#include <string>

namespace fiscora::test {

class CancelWorkflow : public EntryFixture {
protected:
    void SetUp() override {
        EntryFixture::SetUp();
        sim = std::make_unique<SimServer>();
        PointHostAt(*engine, *sim);
        previousTools = RemoteQueryBaseUrl();
        SetRemoteQueryBaseUrl(sim->BaseUrl() + "Pelmora.Tools/");
        Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
        Sql("DELETE FROM engModulePrintFormat");
        engine->InstallYieldHook();
        main->DestinationDirectory = (temp->path() / "out").string();
        main->ShowProgress = true;
    }
    void TearDown() override {
        frmProgress::Unload();
        frmStatusCancelUUID::Unload();
        SetRemoteQueryBaseUrl(previousTools);
        sim.reset();
        EntryFixture::TearDown();
    }
    int32_t Id(const std::string& series, const std::string& folio) {
        return CLng(engine->Dlookupvalue("DocumentID", "docDocument",
                                         "FolioPrefix='" + series + "' AND Folio='" + folio + "'"));
    }
    // Stamps host documents through the entry class.
    void Stamp(const std::string& ids) {
        main->AllIDs = ids;
        main->DocumentType = 5;
        ASSERT_TRUE(main->Timbrar()) << main->ErrorDescription;
        frmProgress::Unload();
    }
    std::string Cfd(int32_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    std::string Doc(int32_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocument", "DocumentID=" + std::to_string(id)));
    }
    std::string Uuid(int32_t id) { return Cfd(id, "CFDIFolioFiscal"); }
    const ProgressRow* DriverRow(int32_t id) {
        for (const auto& r : frmProgress::Instance().State().rows)
            if (r.key == "ID" + std::to_string(id)) return &r;
        return nullptr;
    }
    const std::vector<ProgressRow>& ResultRows() { return frmStatusCancelUUID::Instance().State().rows; }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }

    std::unique_ptr<SimServer> sim;
    std::string previousTools;
};

} // namespace fiscora::test
