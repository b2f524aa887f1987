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
#include <vector>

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
    // How the batch's lines name an invoice: "Factura B-2001", "Factura ID5"
    // for one without a folio (`kind` for another kind).
    std::string Label(int32_t id, const std::string& kind = "Factura") {
        const std::string series = Str(engine->DLookup("FolioPrefix", "docDocument", "DocumentID=" + std::to_string(id)));
        const std::string folio = Str(engine->DLookup("Folio", "docDocument", "DocumentID=" + std::to_string(id)));
        return kind + " " + (folio.empty() ? "ID" + std::to_string(id) : series.empty() ? folio : series + "-" + folio);
    }
    // The progress window's row of a document (null when it has none).
    const ProgressRow* RowOf(int32_t id) {
        for (const auto& r : frmProgress::Instance().State().rows)
            if (r.key == "ID" + std::to_string(id)) return &r;
        return nullptr;
    }

    // A component folder of the test's own (links to the resources), so the
    // activity log the drivers write and the test reads is not the one other
    // test processes purge and write meanwhile.
    void UseOwnComponentFolder() {
        component = temp->path() / "component";
        std::filesystem::create_directories(component);
        for (const auto& e : std::filesystem::directory_iterator(ResourcesDir()))
            if (IsComponentResource(e) || e.is_directory())
                std::filesystem::create_symlink(e.path(), component / e.path().filename());
        SetComponentFolder(component.string());
    }
    std::string Column(int32_t id, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "DocumentID=" + std::to_string(id)));
    }
    // The stamp state a document's CFDI row holds (its status and error).
    std::string StampState(int32_t id) { return Column(id, "CFDStatusID") + "|" + Column(id, "CFDStatusError"); }
    // After a batch in which `bad` failed to load: its row is a failure that
    // says why, its CFDI row holds the stamp state `before`, and each of
    // `others` was stamped.
    void ExpectOnlyItStopped(int32_t bad, const std::string& before, const std::vector<int32_t>& others) {
        const ProgressRow* failed = RowOf(bad);
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->image, frmProgress::kImageFailed);
        EXPECT_FALSE(failed->subItem.empty());
        EXPECT_EQ(StampState(bad), before);
        for (int32_t id : others) {
            SCOPED_TRACE(id);
            ASSERT_NE(RowOf(id), nullptr);
            EXPECT_EQ(RowOf(id)->subItem.rfind("Timbrado", 0), 0u) << RowOf(id)->toolTip;
            EXPECT_EQ(Column(id, "CFDStatusID"), "3") << Column(id, "CFDStatusError");
        }
    }
    // The activity log's checkpoint numbers after `marker` ("Timbrar33 - "), in order.
    std::vector<int> Checkpoints(const std::string& marker) {
        std::vector<int> found;
        const std::filesystem::path path = component / "LogCFDI2.txt";
        if (!std::filesystem::exists(path)) return found;
        const std::string log = ReadFileBytes(path);
        for (std::size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
            found.push_back(std::stoi(log.substr(at + marker.size(), 3)));
        return found;
    }

    std::unique_ptr<SimServer> sim;
    std::filesystem::path out;
    std::filesystem::path component;
};

} // namespace fiscora::test
