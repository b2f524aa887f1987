#pragma once
// The drivers' tests: the entry fixture with the simulator as the stamping
// service, the demo documents issued an hour ago (the service refuses
// documents older than 72 hours), the host's yield hook and the output in a
// scratch folder; the progress window is unloaded after each test.
#include "tests/entry/EntryFixture.h"

#include "entry/forms/frmProgress.h"
#include "tests/support/SimServer.h"

#include <filesystem>
#include <memory>
#include <string>

namespace fiscora::test {

class DriverFixture : public EntryFixture {
protected:
    void SetUp() override {
        EntryFixture::SetUp();
        sim = std::make_unique<SimServer>();
        PointHostAt(*engine, *sim);
        Sql("UPDATE docDocument SET DateDocument = datetime('now', 'localtime', '-1 hour')");
        engine->InstallYieldHook();
        out = temp->path() / "out";
        main->DestinationDirectory = out.string();
    }
    void TearDown() override {
        frmProgress::Unload();
        sim.reset();
        EntryFixture::TearDown();
    }
    int32_t Id(const std::string& series, const std::string& folio) {
        return CLng(engine->Dlookupvalue("DocumentID", "docDocument",
                                         "FolioPrefix='" + series + "' AND Folio='" + folio + "'"));
    }
    // The progress window's row of a document (null when it has none).
    const ProgressRow* RowOf(int32_t id) {
        for (const auto& r : frmProgress::Instance().State().rows)
            if (r.key == "ID" + std::to_string(id)) return &r;
        return nullptr;
    }

    std::unique_ptr<SimServer> sim;
    std::filesystem::path out;
};

} // namespace fiscora::test
