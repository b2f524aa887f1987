#pragma once
// The loader's demo host with the global invoices and retention documents
// added, and the checks of a written retention document: its schemas and its
// amounts.
#include "tests/loader/LoaderFixture.h"

#include "platform/runtime/Files.h"

#include <string>
#include <vector>

namespace fiscora::test {

inline std::string RetentionSchemaPath(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "esquemas" / "retencionpago" / rel).string();
}

// Retenciones 2.0 and the complement that the retention key brings.
::testing::AssertionResult IsValidRetention(const std::string& xml, int retentionKey);

// The rules a retention's amounts break, one line each: every withholding is
// neither negative nor above its base, the withheld total is the sum of the
// withholdings, and the operations' total is the taxed plus the exempt amount.
std::vector<std::string> CheckRetentionAmounts(const std::string& xml);

class Loader2Test : public LoaderTest {
protected:
    void SetUp() override {
        LoaderTest::SetUp();
        SetComponentFolder(ResourcesDir().string());
        for (const auto& [name, id] : HostDemo::AddGlobalAndRetentionDocuments(*engine)) ids[name] = id;
    }

    std::string Id(const std::string& name) { return std::to_string(ids.at(name)); }

    std::shared_ptr<clsDocuments40> Load(int16_t type, const std::string& list) {
        auto docs = std::make_shared<clsDocuments40>();
        std::string ids = list;
        docs->Load(type, ids);
        return docs;
    }
    std::shared_ptr<clsDocument40> LoadNamed(int16_t type, const std::string& name) {
        auto docs = Load(type, Id(name));
        EXPECT_EQ(docs->RespuestaError, "") << name;
        return docs->Item(Variant("ID" + Id(name)));
    }
};

} // namespace fiscora::test
