// Schema validation against the tax authority's schemas, offline.
#include "platform/runtime/Files.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlLocalSchemas.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/CountingLoopback.h"
#include "tests/xml/XmlTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

namespace fiscora {
namespace {

// Runs sample invoices, edited copies of them and small schemas written to temporary folders
// through XmlSchemaValidator, and checks both its verdict and the reason it gives. The schemas
// travel as one string of locations joined by a bar, and the authority's addresses are answered
// from a mirror folder on disk. That folder, the compiled schemas and the index behind
// XmlLocalSchemas are reached through static calls and outlive a single test, so a test that
// repoints the folder must have the built mirror back before the next one validates.
constexpr const char* kSat = "http://www.sat.gob.mx/sitio_internet/cfd/";

// Puts kSat before each relative path and a bar between entries, so {"4/cfdv40.xsd",
// "Pagos/Pagos20.xsd"} becomes two full addresses with one bar between them. The bar is added only
// when the list already has text, which avoids a leading empty entry; an empty list gives an empty
// string.
std::string Schemas(std::initializer_list<const char*> relative) {
    std::string list;
    for (const char* r : relative) {
        if (!list.empty()) list += "|";
        list += std::string(kSat) + r;
    }
    return list;
}

class XmlSchema : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so a test that left the mirror folder elsewhere does
    // not affect the next one.
    void SetUp() override { test::UseBuiltMirror(); }
};

TEST_F(XmlSchema, SamplesValidateAgainstTheirVersionsSchemas) {
    // Each sample is paired with the main schema of its version and those of the complements it is
    // checked with. The retention documents spell their addresses out because their schemas are
    // not under the kSat path.
    struct Case {
        const char* file;
        std::string schemas;
    } cases[] = {
        {"cfdi32-real.xml", Schemas({"3/cfdv32.xsd", "TimbreFiscalDigital/TimbreFiscalDigital.xsd"})},
        {"cfdi33-real.xml", Schemas({"3/cfdv33.xsd", "implocal/implocal.xsd", "TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"})},
        {"cfdi33-valid.xml", Schemas({"3/cfdv33.xsd", "TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"})},
        {"created-with-discounts-33.xml", Schemas({"3/cfdv33.xsd"})},
        {"cfdi40-valid.xml", Schemas({"4/cfdv40.xsd", "TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"})},
        {"cfdi40-real.xml", Schemas({"4/cfdv40.xsd", "TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"})},
        {"created-with-discounts-40.xml", Schemas({"4/cfdv40.xsd"})},
        {"created-cfdi40-pago20-valid.xml", Schemas({"4/cfdv40.xsd", "Pagos/Pagos20.xsd"})},
        {"retenciones10.xml", "http://www.sat.gob.mx/esquemas/retencionpago/1/retencionpagov1.xsd|"
                              "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos/dividendos.xsd"},
        {"retenciones20.xml", "http://www.sat.gob.mx/esquemas/retencionpago/2/retencionpagov2.xsd|"
                              "http://www.sat.gob.mx/esquemas/retencionpago/1/dividendos/dividendos.xsd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::string reason;
        EXPECT_TRUE(XmlSchemaValidator::Validate(test::SampleText(c.file), c.schemas, reason)) << reason;
        // The string was empty before the call, so this shows that a successful validation writes
        // no reason.
        EXPECT_TRUE(reason.empty());
        auto doc = XmlDocument::Create();
        ASSERT_TRUE(doc->loadXML(test::SampleText(c.file)));
        // The overload that takes a parsed document must reach the same verdict as the one that
        // takes text.
        EXPECT_TRUE(XmlSchemaValidator::Validate(*doc, c.schemas, reason)) << reason;
    }
}

// Four threads make ten validations each against one schema list, mixing valid and invalid texts,
// so a verdict that leaked from one thread to another would show up in the count.
TEST_F(XmlSchema, ThreadsShareTheCompiledSchemas) {
    std::string schemas = Schemas({"4/cfdv40.xsd", "Pagos/Pagos20.xsd"});
    std::string good = test::SampleText("created-cfdi40-pago20-valid.xml");
    std::string bad = good;
    bad.replace(bad.find("Version=\"4.0\""), 14, "Version=\"9.9\"");
    // The threads only count mismatches; the single assertion on the total comes after they have
    // been joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while the threads
        // run. The rest is captured by reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                std::string reason;
                // Thread 0 starts with the good text and thread 1 with the bad one, and each then
                // alternates. At the same step neighbouring threads expect opposite answers, and
                // each thread makes five checks of either kind.
                bool expectValid = (i + t) % 2 == 0;
                if (XmlSchemaValidator::Validate(expectValid ? good : bad, schemas, reason) != expectValid) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(XmlSchema, DefaultFolderIsBesideTheComponent) {
    // An empty path selects the default folder. It stays selected when this test ends; the next
    // SetUp replaces it.
    XmlResourceResolver::SetMirrorFolder({});
    EXPECT_EQ(XmlResourceResolver::MirrorFolder(), std::filesystem::path(NativePath(ComponentFolder())) / "sat");
    std::string reason;
    EXPECT_TRUE(XmlSchemaValidator::Validate(test::SampleText("created-with-discounts-33.xml"),
                                             Schemas({"3/cfdv33.xsd"}), reason))
        << reason;
}

TEST_F(XmlSchema, LocalPathsWorkLikeAddresses) {
    std::string reason;
    // A schema list may hold a plain file path where the other tests give an address.
    EXPECT_TRUE(XmlSchemaValidator::Validate(test::SampleText("created-with-discounts-40.xml"),
                                             test::SatFile("sitio_internet/cfd/4/cfdv40.xsd"), reason))
        << reason;
}

TEST_F(XmlSchema, BrokenDocumentsAreRejectedWithTheReason) {
    std::string text = test::SampleText("cfdi40-valid.xml");
    std::string schemas = Schemas({"4/cfdv40.xsd", "TimbreFiscalDigital/TimbreFiscalDigitalv11.xsd"});
    // Each case makes one edit to a text that is valid as it stands: a wrong fixed value, a
    // missing attribute, an unknown element name and a value of the wrong type. The last field is
    // a word the reason must contain.
    struct Case {
        std::string from, to, reasonPart;
    } cases[] = {
        {"Version=\"4.0\"", "Version=\"4.1\"", "Version"},
        {"Exportacion=\"01\"", "", "Exportacion"},
        {"<cfdi:Emisor", "<cfdi:Emisores", "Emisores"},
        {"SubTotal=\"3824.15\"", "SubTotal=\"abc\"", "SubTotal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.from + " -> " + c.to);
        std::string broken = text;
        size_t pos = broken.find(c.from);
        // Stops the test if the sample no longer holds the text to edit; std::string::replace
        // would throw on npos.
        ASSERT_NE(pos, std::string::npos);
        broken.replace(pos, c.from.size(), c.to);
        std::string reason;
        EXPECT_FALSE(XmlSchemaValidator::Validate(broken, schemas, reason));
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << reason;
    }
    std::string reason;
    // A start tag cut short is not well-formed XML, so here the failure comes from parsing rather
    // than from a schema rule.
    EXPECT_FALSE(XmlSchemaValidator::Validate("<cfdi:Comprobante", schemas, reason));
    EXPECT_FALSE(reason.empty());
}

TEST_F(XmlSchema, NetworkAndMissingSchemasAreErrors) {
    std::string reason;
    // An address outside the authority's site is refused, and the reason says that network access
    // is not allowed.
    EXPECT_FALSE(XmlSchemaValidator::Validate("<a/>", "http://example.com/a.xsd", reason));
    EXPECT_NE(reason.find("No se permite el acceso a la red"), std::string::npos) << reason;
    // An address on the authority's site whose file is absent from the mirror fails with a reason
    // that names the file.
    EXPECT_FALSE(XmlSchemaValidator::Validate("<a/>", std::string(kSat) + "nope/none.xsd", reason));
    EXPECT_NE(reason.find("nope/none.xsd"), std::string::npos) << reason;
    EXPECT_FALSE(XmlSchemaValidator::Validate("<a/>", "", reason));
    EXPECT_FALSE(reason.empty());

    // A schema that imports from another host is refused, not fetched.
    test::TempDir dir;
    auto xsd = dir.path() / "remote.xsd";
    // The schema itself is a local file and declares the element a, so the document would fit it;
    // the import of another host is what makes validation fail.
    test::WriteFileBytes(xsd, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">"
                              "<xs:import namespace=\"urn:x\" schemaLocation=\"http://example.com/x.xsd\"/>"
                              "<xs:element name=\"a\"/></xs:schema>");
    EXPECT_FALSE(XmlSchemaValidator::Validate("<a/>", xsd.string(), reason));
    EXPECT_NE(reason.find("http://example.com/x.xsd"), std::string::npos) << reason;
}

// Nothing is ever fetched: an authority file the local copy lacks, and any
// other address a schema imports, are errors that name them, and a loopback
// server that would have answered (and made the document valid) gets no
// request.
TEST_F(XmlSchema, NothingIsFetched) {
    test::TempDir dir;
    test::CountingLoopback server;
    // The temporary folder is empty, so the authority's files are absent from the mirror for the
    // rest of this test.
    XmlResourceResolver::SetMirrorFolder(dir.path());
    std::string reason;
    EXPECT_FALSE(XmlSchemaValidator::Validate("<t/>", std::string(kSat) + "test/t.xsd", reason));
    EXPECT_NE(reason.find("test/t.xsd"), std::string::npos) << reason;
    EXPECT_NE(reason.find("no se trae nada de la red"), std::string::npos) << reason;
    // The mirror path is the address without its scheme. Its absence shows that the failed lookup
    // stored nothing there.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "www.sat.gob.mx/sitio_internet/cfd/test/t.xsd"));
    // The loopback server could answer this address, so the refusal cannot be put down to an
    // unreachable host.
    EXPECT_FALSE(XmlSchemaValidator::Validate("<t/>", server.Url("/t.xsd"), reason));
    const auto xsd = dir.path() / "imports.xsd";
    test::WriteFileBytes(xsd, "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns:x=\"urn:x\">"
                              "<xs:import namespace=\"urn:x\" schemaLocation=\"" + server.Url("/x.xsd") + "\"/>"
                              "<xs:element name=\"a\"/></xs:schema>");
    EXPECT_FALSE(XmlSchemaValidator::Validate("<a/>", xsd.string(), reason));
    // The parser's own readers: a document named by its address is not read.
    auto doc = XmlDocument::Create();
    EXPECT_FALSE(doc->load(server.Url("/t.xml")));
    // The one count covers the schema given by address, the imported schema and the document
    // loaded by address.
    EXPECT_EQ(server.requests.load(), 0);
    // Addresses that climb out of the folder are refused.
    std::filesystem::path local;
    std::string error;
    // The host is the authority's, but the parent steps lead above its folder, so Resolve must
    // return false.
    EXPECT_FALSE(XmlResourceResolver::Resolve("http://www.sat.gob.mx/../../etc/passwd", local, error));
    // Clears what was compiled while the folder pointed at the temporary one, then restores the
    // built mirror.
    XmlSchemaValidator::ClearCache();
    test::UseBuiltMirror();
}


// A thread keeps the schemas it was given; a cleared cache makes it read a
// changed schema file again.
TEST_F(XmlSchema, AClearedCacheReadsAChangedSchemaAgainOnTheSameThread) {
    test::TempDir dir;
    const std::string path = (dir.path() / "t.xsd").string();
    // Overwrites the schema with one that declares a single element. The stream is a temporary, so
    // the file is flushed and closed before the next validation reads it.
    auto write = [&](const char* element) {
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            << "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"" << element
            << "\"/></xs:schema>";
    };
    std::string reason;
    write("t");
    EXPECT_TRUE(XmlSchemaValidator::Validate("<t/>", path, reason)) << reason;
    write("u");
    // The file now declares only u, yet t still passes, which shows that the compiled schema was
    // reused.
    EXPECT_TRUE(XmlSchemaValidator::Validate("<t/>", path, reason)) << "kept until the cache is cleared";
    XmlSchemaValidator::ClearCache();
    // Once the cache is cleared the file is read again, so t is unknown and u is accepted.
    EXPECT_FALSE(XmlSchemaValidator::Validate("<t/>", path, reason));
    EXPECT_TRUE(XmlSchemaValidator::Validate("<u/>", path, reason)) << reason;
}

// Whether a location names a local file of a namespace is answered from
// that file alone until a namespace is looked up without one; then from the
// copy's whole index. Both answer alike: only a regular .xsd the folder's
// walk reaches (plain names, no linked folder below the root) counts.
TEST_F(XmlSchema, ALocationIsJudgedAlikeByItsOwnFileAndByTheWholeCopy) {
    test::TempDir dir;
    const auto root = dir.path() / "www.sat.gob.mx";
    // Writes a one-element schema below root and creates its folders first. The leading comment
    // and the single-quoted targetNamespace make the namespace harder to find than in a plain
    // file; an empty ns leaves the attribute out.
    auto schema = [&](const std::filesystem::path& relative, const std::string& ns) {
        std::filesystem::create_directories((root / relative).parent_path());
        test::WriteFileBytes(root / relative, "<!-- a note --><xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"" +
                                                  (ns.empty() ? std::string() : " targetNamespace='" + ns + "'") +
                                                  "><xs:element name=\"e\"/></xs:schema>");
    };
    schema("sitio_internet/cfd/ine/ine11.xsd", "http://www.sat.gob.mx/ine");
    schema("sitio_internet/cfd/plain/none.xsd", "");
    schema("sitio_internet/cfd/ine/ine11.txt", "http://www.sat.gob.mx/ine");
    std::filesystem::create_directories(dir.path() / "elsewhere");
    // The parent step puts this file beside root rather than in it. The link made next leads to it
    // from inside, so the same file can be asked for by both routes, and neither may count.
    schema("../elsewhere/x.xsd", "urn:x");
    std::filesystem::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
    // A folder whose name ends in .xsd, to show that the ending alone is not enough.
    std::filesystem::create_directories(root / "sitio_internet/cfd/folder.xsd");
    const std::string ine = "http://www.sat.gob.mx/ine";
    // The first two cases differ only in the scheme and both count. The others each break one
    // condition: another namespace, another ending, no target namespace, dot or empty path steps,
    // a linked folder, a path above the root, a folder, a missing file and another host. Several
    // of them would lead the file system to the very file that the first case accepts.
    const struct {
        std::string address, ns;
        bool declares;
    } cases[] = {
        {"http://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.xsd", ine, true},
        {"https://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.xsd", ine, true},
        {"http://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.xsd", "http://www.sat.gob.mx/cfd/4", false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.txt", ine, false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/plain/none.xsd", "", false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/ine/../ine/ine11.xsd", ine, false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/./ine/ine11.xsd", ine, false},
        {"http://www.sat.gob.mx/sitio_internet//cfd/ine/ine11.xsd", ine, false},
        {"http://www.sat.gob.mx/linked/x.xsd", "urn:x", false},
        {"http://www.sat.gob.mx/../elsewhere/x.xsd", "urn:x", false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/folder.xsd", "", false},
        {"http://www.sat.gob.mx/sitio_internet/cfd/missing.xsd", ine, false},
        {"http://example.com/sitio_internet/cfd/ine/ine11.xsd", ine, false},
    };
    XmlResourceResolver::SetMirrorFolder(dir.path());
    // Drops an index left from earlier lookups, so the first pass over the cases is answered from
    // the single files.
    XmlLocalSchemas::Forget();
    for (const auto& c : cases) EXPECT_EQ(XmlLocalSchemas::Declares(c.address, c.ns), c.declares) << c.address;
    // A namespace looked up without a location reads the whole copy.
    EXPECT_EQ(XmlLocalSchemas::ForNamespace(ine, ""), "http://www.sat.gob.mx/sitio_internet/cfd/ine/ine11.xsd");
    // The lookup above has read the whole copy, so the same cases are now answered from its index
    // and must not change.
    for (const auto& c : cases) EXPECT_EQ(XmlLocalSchemas::Declares(c.address, c.ns), c.declares) << c.address;
    // The index describes a folder that is about to be deleted, so it is dropped before the built
    // mirror returns.
    XmlLocalSchemas::Forget();
    test::UseBuiltMirror();
}

} // namespace
} // namespace fiscora
