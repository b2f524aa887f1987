// The host's SQL dialects: the customer's definition and the item query of a
// 3.3 load write the Boolean literals of the dialect the data layer reports,
// and the document comes out as on the host's own.
#include "Loader33Fixture.h"

#include "tests/support/OtherDialectHost.h"

namespace fiscora::test {

TEST_F(Loader33Test, DefinitionAndItemQueryInEachDialect) {
    const std::string own = LoadOne("multi")->XML;
    ASSERT_FALSE(own.empty());
    struct Case {
        int dialect;
        const char* active;        // the definition's condition
        const char* consignment;   // the item query's condition
    };
    for (const Case& c : {Case{1, "Activado = True", "IsConsignmentNote = 0"},
                          Case{0, "Activado = 1", "IsConsignmentNote = False"},
                          Case{2, "Activado = 1", "IsConsignmentNote = 0"}}) {
        SCOPED_TRACE(c.dialect);
        auto layer = std::make_shared<OtherDialectDataLayer>(engine->DataLayer(), c.dialect);
        Settings().gQuindleLib = std::make_shared<OtherDialectEngine>(engine, layer);
        auto docs = LoadIds(Id("multi"));
        Settings().gQuindleLib = engine;
        ASSERT_EQ(docs->Count(), 1);
        EXPECT_EQ(docs->RespuestaError, "");
        EXPECT_EQ(docs->Item(Variant(int32_t{1}))->XML, own);
        EXPECT_TRUE(layer->Sent(c.active));
        EXPECT_TRUE(layer->Sent(c.consignment));
    }
}

} // namespace fiscora::test
