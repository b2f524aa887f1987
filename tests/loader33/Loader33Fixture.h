#pragma once
// The demo host with the sales documents, loaded as CFDI 3.3 through
// clsDocuments33: the thread's settings pointing at it, a scripted user
// interface, and helpers to load, validate, seal and keep the loaded
// documents under <build>/test-output/loaded33/.
#include "cfdi_v33/clsDocuments33.h"
#include "core/common/ThreadSettings.h"
#include "core/stamp/SealSteps.h"
#include "entry/ComponentClasses.h"
#include "host/HostDemo.h"
#include "host/HostDemoDocuments.h"
#include "host/HostEngine.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "platform/xml/XsltTransformer.h"
#include "tests/support/AmountsChecker.h"
#include "tests/support/DemoCsd.h"
#include "tests/support/DemoHostCopy.h"
#include "tests/support/KeptFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

inline std::string Sat33Path(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}

// CFDI 3.3 and the complements that can stand in a loaded document.
inline ::testing::AssertionResult IsValidCfdi33(const std::string& xml) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    const std::string schemas = Sat33Path("3/cfdv33.xsd") + "|" + Sat33Path("iedu/iedu.xsd") + "|" +
                                Sat33Path("implocal/implocal.xsd");
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

inline size_t Count33(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

class Loader33Test : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterComponentClasses();
        // A fresh host each time (a table's cases call SetUp again).
        Settings().gQuindleLib.reset();
        engine.reset();
        dir = std::make_unique<TempDir>();
        DemoHostCopy::Create(dir->path().string(), (TestDataDir() / "csd").string());
        HostOptions o;
        o.databasePath = (dir->path() / HostDemo::kDatabaseName).string();
        engine = HostEngine::Open(o);
        ids = HostDemoDocuments::AddSalesDocuments(*engine);
        // No date-time service here: the fixed stamping address answers
        // nothing, so the clock rules date the documents.
        engine->SetVentaroDLL_TokenRFC(HostDemo::kCompanyRfc);
        engine->SetVentaroDLL_Token("test-token");
        Settings().gQuindleLib = engine;
        Settings().gSDKMode = false;
        ui = std::make_shared<ScriptedUserInterface>();
        SetThreadUserInterface(ui);
    }
    void TearDown() override {
        Settings().gQuindleLib.reset();
        Settings().gSDKMode = false;
        Settings().gFileKEY.clear();
        Settings().gFileCER.clear();
        Settings().gCSDPassword.clear();
        SetThreadUserInterface(nullptr);
    }

    std::shared_ptr<clsDocuments33> LoadIds(std::string list, int16_t type = 5) {
        auto docs = std::make_shared<clsDocuments33>();
        docs->Load(type, list);
        return docs;
    }
    std::string Id(const std::string& name) const { return std::to_string(ids.at(name)); }
    std::shared_ptr<clsDocument33> LoadOne(const std::string& name) {
        auto docs = LoadIds(Id(name));
        EXPECT_EQ(docs->RespuestaError, "") << name;
        auto doc = docs->Item(Variant("ID" + Id(name)));
        EXPECT_TRUE(doc) << name;
        return doc;
    }
    DataLayerRef Data() { return engine->DataLayer(); }
    void Sql(const std::string& statement) { engine->DataLayer()->ExecuteNonQuery(statement); }
    // A second host document with the same header, lines and CFDI row as
    // `name` (so its XML is the same text); gives its id.
    std::string CopyDocument(const std::string& name) {
        const std::string id = Id(name);
        Sql("INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID) SELECT OwnedBusinessEntityID, BusinessEntityID, "
            "ModuleID, DocumentTypeID, FolioPrefix, Folio, DateDocument, CurrencyID, Rate, PaymentTermID FROM "
            "docDocument WHERE DocumentID = " + id);
        const std::string copy = Str(Data()->ExecuteScalar("SELECT Max(DocumentID) FROM docDocument"));
        Sql("INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, TaxTypeID, Total) SELECT " + copy + ", LineNumber, ProductID, ProductKey, Description, Unit, "
            "Quantity, UnitPrice, TaxTypeID, Total FROM docDocumentItem WHERE DocumentID = " + id);
        Sql("INSERT INTO docDocumentCFD (DocumentID, ReceptorUsoCFDI, MetodoPago, FormaPago) SELECT " + copy +
            ", ReceptorUsoCFDI, MetodoPago, FormaPago FROM docDocumentCFD WHERE DocumentID = " + id);
        return copy;
    }
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const auto& c : ui->Calls())
            if (c.kind == "MsgBox") out.push_back(c.title + ": " + c.text);
        return out;
    }

    // Seals the document with the demo CSD through the shared sealing steps
    // and checks the chain against the authority's 3.3 stylesheet; gives the
    // sealed text.
    std::string Seal(clsDocument33& d) {
        UseDemoCsd();
        SealStepsOptions o;
        o.logCheckpoints = false;
        o.stylesheetFile = "cadenaoriginal_3_3.xslt";
        o.stylesheetMissingMessage = "No se pudo cargar el esquema de XSL 3.3";
        o.documentType = d.DocumentType;
        o.version = "3.2";
        o.sealAttribute = "Sello";
        o.certificateAttribute = "Certificado";
        EXPECT_TRUE(SealDocument(d, o)) << d.RespuestaError;
        const std::string chain = XsltTransformer::Transform(
            Sat33Path("3/cadenaoriginal_3_3/cadenaoriginal_3_3.xslt"), std::string_view(d.XML));
        EXPECT_EQ(d.RespuestaCFDICadenaOriginal, chain);
        return d.XML;
    }

    std::unique_ptr<TempDir> dir;
    std::shared_ptr<HostEngine> engine;
    std::map<std::string, int32_t> ids;
    std::shared_ptr<ScriptedUserInterface> ui;
};

// Leaves a loaded document under <build>/test-output/loaded33/.
// A document is kept with its complement in place, and holds what it declares.
inline void KeepLoaded33(const std::string& fileName, const std::string& xml) {
    EXPECT_TRUE(HoldsWhatItDeclares(xml)) << fileName;
    WriteFileBytes(OutputDir("loaded33") / fileName, xml);
}

} // namespace fiscora::test
