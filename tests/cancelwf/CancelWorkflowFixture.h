/*
 * Prepares a host whose documents can be stamped, cancelled and queried within one test. Set-up
 * builds on the driver fixture and then sends remote queries to the simulator, and tear-down puts
 * the earlier address back because that setting outlives the test. Tests stamp through the entry
 * class first, since the UUID read from the host's tables exists only after that, then run a
 * workflow and compare the tables, the result rows and the message boxes.
 */
#pragma once
// The demo host stamped against the simulator, with the tools service
// pointed at it, so the cancellation and status workflows run end to end.
#include "tests/entry/DriverFixture.h"

#include "core/common/modMain.h"
#include "entry/forms/frmCFDiCancellationReason.h"
#include "entry/forms/frmStatusCancelUUID.h"
#include "sim/SimCancellation.h"

#include <map>
#include <string>

namespace fiscora::test {

class CancelWorkflow : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        previousTools = RemoteQueryBaseUrl();
        SetRemoteQueryBaseUrl(sim->BaseUrl() + "Pelmora.Tools/");
        Sql("DELETE FROM engModulePrintFormat");
        main->ShowProgress = true;
    }
    void TearDown() override {
        frmStatusCancelUUID::Unload();
        SetRemoteQueryBaseUrl(previousTools);
        DriverFixture::TearDown();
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
    // Refers to the rows inside the status form, so it must be read before that form is unloaded.
    const std::vector<ProgressRow>& ResultRows() { return frmStatusCancelUUID::Instance().State().rows; }
    std::vector<std::string> Boxes() const {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) out.push_back(c.title + ": " + c.text);
        return out;
    }

    std::string previousTools;
};

} // namespace fiscora::test
