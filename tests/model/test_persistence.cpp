// The persisted lines (tax details, local taxes, retention lines and
// retention-complement items) round-tripped through the reference host's
// SQLite database, and the tax-detail computations over the host's tax
// catalogue.
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItem.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentTaxDetails.h"
#include "model/clsDocumentTaxLocals.h"
#include "tests/model/ModelTestHost.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora {
namespace {

using fiscora::test::ErrOf;

// Puts lines through their own Save, Load and Delete and checks the outcome with direct SQL, so a
// mistake in writing cannot be hidden by a matching mistake in reading. Rows and Scalar look at
// the tables, Exec plants rows or breaks the schema, and ErrOf turns a raised error into its
// number. The steps inside a test build on each other: later counts depend on the rows that
// earlier steps left behind. The catalogue tests add tax types and items on top of this and
// compare computed bases, amounts and totals with figures that can be worked out by hand.
class PersistenceTest : public ModelHostTest {
protected:
    // The condition is pasted into the statement as it stands, so callers pass a complete SQL
    // expression. The default 1=1 holds for each row and counts the whole table.
    long Rows(const std::string& table, const std::string& where = "1=1") {
        return CLng(Scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where));
    }
};

// ---- Tax details ----------------------------------------------------------------

TEST_F(PersistenceTest, TaxDetailLineSavesLoadsAndDeletes) {
    clsDocumentTaxDetail line;
    // Nearly every field gets a value of its own, so two columns swapped in Save or Load would
    // show up in the comparison further down.
    line.DocumentID = 10;
    line.TaxItemID = 3;
    line.TaxName = "IVA 16%";
    line.Amount = 16;
    line.TaxBase = 100;
    line.Retention = true;
    line.ShowTaxID = 2;
    line.Save();
    // The check is an ASSERT because the rest of the test addresses the row by this key. With 0
    // the second Save would insert again.
    ASSERT_GT(line.DocumentTaxDetailID, 0) << "the new row's key is read back";
    EXPECT_EQ(Rows("docDocumentTaxDetail"), 1);
    EXPECT_EQ(CDbl(Scalar("SELECT TaxBase FROM docDocumentTaxDetail")), 100);

    // A second Save updates the row instead of adding another.
    line.Amount = 17;
    line.Save();
    EXPECT_EQ(Rows("docDocumentTaxDetail"), 1);

    // Only the key is set here, so the values compared below must come from the row. The 17 also
    // proves that the second Save reached the table.
    clsDocumentTaxDetail copy;
    copy.DocumentTaxDetailID = line.DocumentTaxDetailID;
    copy.Load();
    EXPECT_EQ(copy.DocumentID, 10);
    EXPECT_EQ(copy.TaxItemID, 3);
    EXPECT_EQ(copy.TaxName, "IVA 16%");
    EXPECT_EQ(copy.Amount, 17);
    EXPECT_EQ(copy.TaxBase, 100);
    EXPECT_TRUE(copy.Retention);
    EXPECT_EQ(copy.ShowTaxID, 2);

    // An empty name is stored as NULL and a NULL name loads as "".
    copy.TaxName = "";
    copy.Save();
    EXPECT_TRUE(Scalar("SELECT TaxName FROM docDocumentTaxDetail").IsNull());
    // The object still holds "IVA 16%" from before, so the empty name shows that Load overwrites a
    // field when the column is NULL instead of skipping it.
    line.Load();
    EXPECT_EQ(line.TaxName, "");

    line.Delete();
    EXPECT_EQ(Rows("docDocumentTaxDetail"), 0);

    // Id 0: Load does nothing, Delete runs harmlessly, Save of a vanished row fails.
    clsDocumentTaxDetail fresh;
    fresh.Load();
    fresh.Delete();
    // The table is empty by now, so 999 matches no row. A non-zero key commits Save to an update:
    // it raises 3021 and does not fall back to an insert, which the row count of 0 confirms.
    fresh.DocumentTaxDetailID = 999;
    EXPECT_EQ(ErrOf([&] { fresh.Save(); }), 3021) << "a failed write is reported";
    EXPECT_EQ(Rows("docDocumentTaxDetail"), 0);
}

TEST_F(PersistenceTest, SaveKeepsColumnsTheLineDoesNotKnow) {
    // ID and CreatedBy are columns that the line class has no field for in this test, and they are
    // filled in by SQL to see whether a save wipes them.
    Exec("INSERT INTO docDocumentTaxDetail (ID, DocumentID, TaxName, Amount, CreatedBy) VALUES (10, 10, 'IVA', 1, "
         "'host')");
    clsDocumentTaxDetails taxes;
    taxes.Load(10);
    ASSERT_EQ(taxes.Count(), 1);
    taxes.Item(1)->Amount = 2;
    // Save has to write its own columns and leave the others alone. If it cleared ID, the next
    // Load(10) would no longer find the row.
    taxes.Item(1)->Save();
    EXPECT_EQ(Str(Scalar("SELECT CreatedBy FROM docDocumentTaxDetail")), "host");
    EXPECT_EQ(CLng(Scalar("SELECT ID FROM docDocumentTaxDetail")), 10)
        << "the column the collection loads by survives a save";
    EXPECT_EQ(CDbl(Scalar("SELECT Amount FROM docDocumentTaxDetail")), 2);
}

TEST_F(PersistenceTest, TaxDetailCollectionSaveKeepsEveryLineAndNothingElse) {
    // Rows 1 and 2 belong to document 10. Row 3 belongs to document 20 and is there to show that a
    // save for 10 stays within its document.
    Exec("INSERT INTO docDocumentTaxDetail (DocumentTaxDetailID, ID, DocumentID, TaxName, Amount) VALUES "
         "(1, 10, 10, 'IVA', 16), (2, 10, 10, 'ISR', 10), (3, 20, 20, 'IVA', 5)");
    clsDocumentTaxDetails taxes;
    taxes.Load(10);
    ASSERT_EQ(taxes.Count(), 2);
    // A loaded line's key is "ID" followed by its DocumentTaxDetailID, so row 1 is found as ID1
    // whatever its place in the collection.
    EXPECT_NE(taxes.Item("ID1"), nullptr);
    EXPECT_NE(taxes.Item("ID2"), nullptr);
    taxes.Item("ID1")->Amount = 16.5;   // a loaded line, changed
    taxes.Remove("ID2");                // a loaded line the user dropped
    std::string key = "IDNew";
    auto added = taxes.Add(key);        // a new line
    added->TaxName = "IEPS";
    added->Amount = 3;

    taxes.Save(10);
    // The count alone proves little: two rows, less the removed one, plus the new one, is two
    // again. The checks that follow tell which rows they are.
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 10"), 2);
    EXPECT_EQ(CDbl(Scalar("SELECT Amount FROM docDocumentTaxDetail WHERE DocumentTaxDetailID = 1")), 16.5)
        << "the loaded line is still there, updated in place";
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentTaxDetailID = 2"), 0);
    ASSERT_GT(added->DocumentTaxDetailID, 0);
    EXPECT_EQ(added->DocumentID, 10);
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 20"), 1) << "other documents are not touched";

    // Saving again changes nothing: no duplicates.
    taxes.Save(10);
    // The new line received its key in the first save, so this time it is updated like the loaded
    // one. Without that key written back there would be three rows.
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 10"), 2);

    // A line standing for a row of another document gets a row of its own.
    clsDocumentTaxDetails other;
    // The collection holds one line, which stands for row 3 of document 20. Saving it as document
    // 10 copies it there, leaves row 3 in place, and drops the two rows of document 10 that the
    // collection does not hold, so each document ends with one row.
    other.Load(20);
    other.Save(10);
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 20"), 1);
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 10"), 1);
}

TEST_F(PersistenceTest, TaxDetailCollectionSaveIsAllOrNothing) {
    Exec("INSERT INTO docDocumentTaxDetail (DocumentTaxDetailID, ID, DocumentID, TaxName, Amount) VALUES "
         "(1, 10, 10, 'IVA', 16), (2, 10, 10, 'ISR', 10)");
    // The trigger refuses only an insert named 'boom'. The delete of row 2 and the update of row 1
    // are valid by themselves, so they survive unless the whole save is undone together.
    Exec("CREATE TRIGGER refuse BEFORE INSERT ON docDocumentTaxDetail WHEN NEW.TaxName = 'boom' "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    clsDocumentTaxDetails taxes;
    taxes.Load(10);
    taxes.Remove("ID2");
    taxes.Item(1)->Amount = 99;
    auto bad = taxes.Add("IDNew");
    bad->TaxName = "boom";

    // Any error number will do here, since the point is that the refusal reaches the caller. The
    // checks below then look for the state before the save: two rows, and 16 instead of 99.
    EXPECT_NE(ErrOf([&] { taxes.Save(10); }), 0);
    EXPECT_EQ(Rows("docDocumentTaxDetail", "DocumentID = 10"), 2) << "the deleted row is back";
    EXPECT_EQ(CDbl(Scalar("SELECT Amount FROM docDocumentTaxDetail WHERE DocumentTaxDetailID = 1")), 16);
    // The key must stay 0 after the rollback. A key left over from the failed insert would make
    // the next Save look for a row that does not exist.
    EXPECT_EQ(bad->DocumentTaxDetailID, 0);
}

TEST_F(PersistenceTest, TaxDetailCollectionLoadAndRemoveDeleted) {
    {
        clsDocumentTaxDetails taxes;
        // Id 0 must be accepted quietly, because an error escaping from Load would fail the test.
        taxes.Load(0);
        EXPECT_EQ(taxes.Count(), 0);
    }
    Exec("INSERT INTO docDocumentTaxDetail (DocumentTaxDetailID, ID, DocumentID, TaxName) VALUES "
         "(5, 7, 7, 'A'), (6, 7, 7, 'B'), (8, 9, 9, 'C')");
    clsDocumentTaxDetails taxes;
    // The unsaved line goes in first, so it sits at position 1 and the loaded rows 5 and 6 follow
    // at positions 2 and 3.
    taxes.Add("IDNew");
    taxes.Load(7);
    ASSERT_EQ(taxes.Count(), 3) << "Load appends";
    EXPECT_EQ(taxes.Item(2)->Key, "ID5");
    EXPECT_EQ(taxes.Item("ID6")->TaxName, "B");
    taxes.Remove(1);
    // With the unsaved line gone, the collection holds the lines for rows 5 and 6. RemoveDeleted
    // deletes the rows of the lines it holds, so of three rows only row 8, which belongs to
    // document 9, is left.
    taxes.RemoveDeleted();
    EXPECT_EQ(taxes.Count(), 2) << "the collection itself is unchanged";
    EXPECT_EQ(Rows("docDocumentTaxDetail"), 1);
    taxes.Clear();
    EXPECT_EQ(taxes.Count(), 0);
}

TEST_F(PersistenceTest, TaxDetailValueByNumberAndName) {
    clsDocumentTaxDetail t;
    EXPECT_TRUE(t.Value(5).IsNull()) << "an empty TaxName reads Null";
    // The two answers differ on purpose: Null means a known field without a value, while Empty
    // means that the name was not recognised.
    EXPECT_TRUE(t.Value("taxname").IsEmpty()) << "names compare exactly";
    t.SetValue(5, "IVA");
    // The write went by position 5 and the read goes by name, which shows that both lead to the
    // same field.
    EXPECT_EQ(t.Value("TaxName"), Variant("IVA"));
    t.Tasa = 16;
    t.Nombre = "IVA";
    t.Monto = "16.00";
    EXPECT_EQ(t.Value("ImpuestoTrasladadoTasa"), Variant(16.0));
    // Trasladado and Retenido names are mixed here, and both kinds are answered from the same
    // three members of one line.
    EXPECT_EQ(t.Value("ImpuestoRetenidoNombre"), Variant("IVA"));
    EXPECT_EQ(t.Value("ImpuestoTrasladadoMonto"), Variant("16.00"));
    t.SetValue("ImpuestoTrasladadoTasa", 5);
    EXPECT_EQ(t.Tasa, 16) << "the layout names can only be read";
    t.SetValue(int32_t{11}, 2.5);
    EXPECT_EQ(t.RegionalTaxID, 2) << "halves to even";
    t.SetValue("TaxBase", "12.5");
    EXPECT_EQ(t.TaxBase, 12.5);
    // A refused write must leave the field as it was. 40000 is above 32767, the largest 16-bit
    // integer, so the conversion fails before anything is stored and ShowTaxID stays 0.
    EXPECT_EQ(ErrOf([&] { t.SetValue("Retention", Variant::Null()); }), vberr::InvalidUseOfNull);
    EXPECT_EQ(ErrOf([&] { t.SetValue("ShowTaxID", 40000); }), vberr::Overflow);
    EXPECT_EQ(t.ShowTaxID, 0);
}

// Adds a small tax catalogue to the database for the tests that compute or list taxes from it.
class TaxCatalogueTest : public PersistenceTest {
protected:
    void SetUp() override {
        // An override replaces the inherited SetUp, so that one must be called explicitly or its
        // preparation would be skipped.
        PersistenceTest::SetUp();
        Exec("INSERT INTO engTax (TaxID, TaxName) VALUES (1, 'IVA'), (2, 'ISR'), (3, 'IEPS')");
        Exec("INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (1, 'IVA 16'), (2, 'Honorarios'), (3, 'Nada')");
        // Item 11 is a 16 percent tax and item 12 a 10 percent withholding. The links below give
        // type 1 item 11, type 2 both items and type 3 none, which covers one, several and no
        // taxes per line.
        Exec("INSERT INTO engTaxItem (TaxItemID, TaxID, TaxPerc, Retention, RegionalTaxID, ShowTaxID) VALUES "
             "(11, 1, 16, 0, 0, 1), (12, 2, 10, 1, 0, 1)");
        Exec("INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (1, 11), (2, 11), (2, 12)");
    }

    // Each row gives tax type, total, discount and line id. The discount is a fraction in spite of
    // the member's name: 0.5 takes off half. The same key is passed for each row, so Add must not
    // reject it as a duplicate.
    std::shared_ptr<clsDocumentItems> Lines(std::initializer_list<std::tuple<int16_t, double, float, int32_t>> rows) {
        auto items = std::make_shared<clsDocumentItems>();
        for (const auto& [type, total, discount, id] : rows) {
            auto line = items->Add("IDNew");
            line->TaxTypeID = type;
            line->Total = total;
            line->DiscountPerc = discount;
            line->DocumentItemID = id;
        }
        return items;
    }
};

TEST_F(TaxCatalogueTest, RefreshSumsEachTaxItemOverTheLines) {
    clsDocumentTaxDetails taxes;
    taxes.Add("stale");
    taxes.DocumentItems = Lines({{1, 100, 0.0f, 501}, {1, 50, 0.5f, 502}, {3, 70, 0.0f, 503}});
    taxes.Refresh(0);
    ASSERT_EQ(taxes.Count(), 1) << "Refresh starts from an empty collection; type 3 has no items";
    auto iva = taxes.Item("ID11");
    ASSERT_NE(iva, nullptr);
    EXPECT_DOUBLE_EQ(iva->TaxBase, 125);
    EXPECT_DOUBLE_EQ(iva->Amount, 16 + 4);
    EXPECT_EQ(iva->DocumentItemID, 502) << "the last line that contributed";
    EXPECT_EQ(iva->TaxItemID, 11);
    EXPECT_EQ(iva->TaxName, "IVA");
    EXPECT_DOUBLE_EQ(taxes.TaxAmountTotal, 20);
    EXPECT_DOUBLE_EQ(taxes.RetentionAmountTotal, 0);

    // A global discount halves every base; a withholding item goes to the
    // retention total.
    taxes.DocumentItems = Lines({{2, 1000, 0.0f, 601}});
    taxes.Refresh(0.5f);
    ASSERT_EQ(taxes.Count(), 2);
    // The base is 1000 less half, 500, for both items: 16 percent gives 80 and 10 percent gives
    // 50.
    EXPECT_DOUBLE_EQ(taxes.Item("ID11")->TaxBase, 500);
    EXPECT_DOUBLE_EQ(taxes.Item("ID12")->Amount, 50);
    EXPECT_TRUE(taxes.Item("ID12")->Retention);
    // The totals start over with each Refresh. If the 20 of the first run were carried along, this
    // would be 100.
    EXPECT_DOUBLE_EQ(taxes.TaxAmountTotal, 80);
    EXPECT_DOUBLE_EQ(taxes.RetentionAmountTotal, 50);

    taxes.DocumentItems = nullptr;
    // Without a list of lines Refresh raises an error. It does not treat the missing list as an
    // empty one.
    EXPECT_EQ(ErrOf([&] { taxes.Refresh(0); }), vberr::ObjectVariableNotSet);
}

TEST_F(TaxCatalogueTest, LoadAllSystemTaxesAppendsTheCatalogue) {
    clsDocumentTaxDetails taxes;
    EXPECT_TRUE(taxes.LoadAllSystemTaxes());
    // There is one line for each link between a type and an item: one for type 1 and two for type
    // 2. The type Nada and the tax IEPS have no links and do not appear.
    ASSERT_EQ(taxes.Count(), 3);
    // The keys carry negative running numbers, which keeps them apart from the positive row keys
    // of loaded lines.
    const struct {
        const char* key;
        int32_t type;
        const char* name;
        double perc;
        bool retention;
    } expected[] = {{"ID-1", 1, "IVA", 16, false}, {"ID-2", 2, "IVA", 16, false}, {"ID-3", 2, "ISR", 10, true}};
    int i = 1;
    for (const auto& e : expected) {
        auto t = taxes.Item(i++);
        EXPECT_EQ(t->Key, e.key);
        EXPECT_EQ(t->TaxTypeID, e.type);
        EXPECT_EQ(t->TaxName, e.name);
        EXPECT_EQ(t->TaxPerc, e.perc);
        EXPECT_EQ(t->Retention, e.retention);
        // The catalogue items are 11 and 12, yet the line keeps 0, so callers cannot trace it back
        // to its item through this field.
        EXPECT_EQ(t->TaxItemID, 0);
        EXPECT_EQ(t->ShowTaxID, 1);
    }
    EXPECT_EQ(taxes.Item(2)->TaxTypeName, "Honorarios");
    taxes.LoadAllSystemTaxes();
    // A second call adds the same three taxes again without looking for duplicates, and the
    // numbering runs on to 6.
    EXPECT_EQ(taxes.Count(), 6);
    EXPECT_EQ(taxes.Item(6)->Key, "ID-6");
    // No box may be open yet, otherwise the single box counted after the failure below could be an
    // earlier one.
    EXPECT_TRUE(ui->CallsOf("MsgBox").empty());

    // A failure is shown, not raised; what was added stays, and the caller
    // learns that the list is not whole.
    Exec("DROP TABLE engTax");
    EXPECT_FALSE(taxes.LoadAllSystemTaxes());
    EXPECT_EQ(taxes.Count(), 6);
    auto shown = ui->CallsOf("MsgBox");
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "LoadAllSystemTaxes");
    EXPECT_EQ(shown[0].icon, vbInformation);
}

// ---- Retention lines ---------------------------------------------------------------

TEST_F(PersistenceTest, RetentionLineValueIndexes) {
    clsDocumentItemRetention r;
    r.DocumentItemRetentionID = 4;
    EXPECT_EQ(r.Value(6), r.Value("DocumentItemRetentionID"));
    // 0 and 8 lie outside the positions, "6" is text and so is taken as a name, and "documentid"
    // differs in case. All of them read as Empty without raising an error.
    for (const Variant& v : {Variant(int32_t{0}), Variant(int32_t{8}), Variant("6"), Variant("documentid")})
        EXPECT_TRUE(r.Value(v).IsEmpty()) << Str(v);
    // Writing through an index that is not recognised is ignored silently, so the id stays 4 after
    // both attempts.
    r.SetValue("6", 9);
    r.SetValue("documentitemretentionid", 9);
    EXPECT_EQ(r.DocumentItemRetentionID, 4);
    EXPECT_TRUE(r.Value(5).IsNull()) << "an empty Comments reads Null";
    r.SetValue(1, 2);
    EXPECT_EQ(r.RetentionTaxTypeID, "2") << "a number arrives as its text";
}

TEST_F(PersistenceTest, RetentionLinesRoundTrip) {
    clsDocumentItemRetentions lines;
    // The keys are passed as variables because Add replaces "IDNew" with the key it has chosen.
    // That lets the same placeholder be used twice without a clash.
    std::string k1 = "IDNew", k2 = "IDNew";
    auto a = lines.Add(k1);
    auto b = lines.Add(k2);
    EXPECT_EQ(k1, "ID-1");
    EXPECT_EQ(k2, "ID-2");
    a->RetentionTaxTypeID = "001";
    a->RetentionPaymentTypeID = "01";
    a->BaseTaxAmount = 1000;
    a->TaxWithheld = 100;
    b->RetentionTaxTypeID = "002";
    b->Comments = "nota";
    // Save stamps the document id on the lines, which is why neither was given one above.
    lines.Save(33);
    ASSERT_GT(a->DocumentItemRetentionID, 0);
    ASSERT_GT(b->DocumentItemRetentionID, 0);
    EXPECT_EQ(a->DocumentID, 33);
    EXPECT_EQ(Rows("docDocumentItemRetention", "DocumentID = 33"), 2);
    EXPECT_TRUE(Scalar("SELECT Comments FROM docDocumentItemRetention WHERE RetentionTaxTypeID = '001'").IsNull());
    EXPECT_EQ(CDbl(Scalar("SELECT BaseTaxAmount FROM docDocumentItemRetention WHERE RetentionTaxTypeID = '001'")),
              1000);

    lines.Save(33);
    EXPECT_EQ(Rows("docDocumentItemRetention"), 2) << "a second save updates";

    clsDocumentItemRetentions loaded;
    loaded.Load(33);
    ASSERT_EQ(loaded.Count(), 2);
    auto la = loaded.Item("ID" + std::to_string(a->DocumentItemRetentionID));
    ASSERT_NE(la, nullptr);
    EXPECT_EQ(la->BaseTaxAmount, 1000);
    EXPECT_EQ(la->Comments, "") << "a NULL Comments loads as an empty text";
    EXPECT_EQ(loaded.Item("ID" + std::to_string(b->DocumentItemRetentionID))->Comments, "nota");

    // A second Load of the same document fails at the first duplicate key.
    EXPECT_EQ(ErrOf([&] { loaded.Load(33); }), vberr::KeyAlreadyAssociated);
    // The load stops at its first row, so nothing is appended and the two lines from the first
    // load are still intact.
    EXPECT_EQ(loaded.Count(), 2);
    // Neither id may raise an error. With a positive id the same call has just failed on a
    // duplicate key.
    loaded.Load(0);
    loaded.Load(-3);

    // A positive id without a row fails and writes nothing.
    clsDocumentItemRetention ghost;
    ghost.DocumentItemRetentionID = 12345;
    EXPECT_EQ(ErrOf([&] { ghost.Save(); }), 3021);
    EXPECT_EQ(Rows("docDocumentItemRetention"), 2);

    // The rows of both lines are deleted while the lines stay in memory, still carrying keys of
    // rows that no longer exist.
    loaded.RemoveDeleted();
    EXPECT_EQ(Rows("docDocumentItemRetention"), 0);
    EXPECT_EQ(loaded.Count(), 2);
}

TEST_F(PersistenceTest, ColumnNamesWithBlanksAddressTheFieldWithoutThem) {
    Exec("DROP TABLE docDocumentItemRetention");
    // The new table has blanks in two column names and no RetentionPaymentTypeID column at all, so
    // Save must also cope with a field that has no column.
    Exec("CREATE TABLE docDocumentItemRetention (DocumentItemRetentionID INTEGER PRIMARY KEY AUTOINCREMENT, "
         "DocumentID INTEGER, RetentionTaxTypeID TEXT, [Base Tax Amount] REAL, [Tax Withheld] REAL, Comments TEXT)");
    clsDocumentItemRetention line;
    line.BaseTaxAmount = 250;
    line.TaxWithheld = 25;
    line.Save();
    EXPECT_EQ(CDbl(Scalar("SELECT [Base Tax Amount] FROM docDocumentItemRetention")), 250);
    EXPECT_EQ(CDbl(Scalar("SELECT [Tax Withheld] FROM docDocumentItemRetention")), 25);
    clsDocumentItemRetention back;
    back.DocumentItemRetentionID = line.DocumentItemRetentionID;
    // The blanks have to be handled on reading as well, or both amounts would stay at their
    // initial values.
    back.Load();
    EXPECT_EQ(back.BaseTaxAmount, 250);
    EXPECT_EQ(back.TaxWithheld, 25);
}

// ---- Local taxes ----------------------------------------------------------------------

TEST_F(PersistenceTest, LocalTaxes) {
    clsDocumentTaxLocals none;
    none.Load(50);
    EXPECT_EQ(none.Count(), 0);

    Exec("INSERT INTO docDocumentTaxLocal (ID, DocumentID, TaxTypeTRID, TaxName, TaxPerc, BaseAmount, TaxAmount, "
         "TaxOrder, CreatedBy) VALUES (3, 50, 5, 'ISH', 0.03, 1000, 30, 1, 'host')");
    clsDocumentTaxLocals taxes;
    taxes.Load(50);
    ASSERT_EQ(taxes.Count(), 1);
    auto ish = taxes.Item("ID3");
    ASSERT_NE(ish, nullptr);
    // Position 3 is TaxTypeTRID, a 16-bit field. The write of 40000 below therefore overflows and
    // must leave the 5 in place.
    EXPECT_EQ(ish->Value(3), Variant(int16_t{5}));
    EXPECT_EQ(ish->TaxPerc, 0.03);
    EXPECT_EQ(ErrOf([&] { ish->SetValue("TaxTypeTRID", 40000); }), vberr::Overflow);
    EXPECT_EQ(ish->TaxTypeTRID, 5);

    auto added = taxes.Add("IDNew");
    // Save takes no document id in this collection, so the caller has to set it on a new line.
    added->DocumentID = 50;
    EXPECT_TRUE(added->Value(4).IsNull());
    added->TaxName = "Cedular";
    // One Save now has to do both kinds of work: update row 3 and insert the new line.
    ish->TaxAmount = 31;
    taxes.Save();
    EXPECT_EQ(Rows("docDocumentTaxLocal"), 2);
    EXPECT_GT(added->ID, 3);
    EXPECT_EQ(CDbl(Scalar("SELECT TaxAmount FROM docDocumentTaxLocal WHERE ID = 3")), 31) << "updated in place";
    EXPECT_EQ(Str(Scalar("SELECT CreatedBy FROM docDocumentTaxLocal WHERE ID = 3")), "host");
    // The new line holds its key by now, so saving again updates both rows and adds none.
    taxes.Save();
    EXPECT_EQ(Rows("docDocumentTaxLocal"), 2);
}

// ---- Retention-complement items -------------------------------------------------------

TEST_F(PersistenceTest, ComplementItemsLoadInServiceDateOrder) {
    clsComplementRetentionItems items;
    items.Load(0);
    EXPECT_EQ(items.Count(), 0);

    // Row 7 has the later date and row 8 the earlier one, so sorting by key and sorting by date
    // give opposite orders. Row 9 belongs to another complement and must stay out.
    Exec("INSERT INTO docComplementRetentionItems (ComplementRetentionItemID, ComplementRetentionID, ServiceDate, "
         "ServiceSubTypeID, PaymentFormID, PriceExcludingVAT, StateID) VALUES "
         "(7, 2, '2024-03-05 00:00:00', '', '03', 100, '000'), (8, 2, '2024-01-10 00:00:00', '01', '03', 50, ''), "
         "(9, 3, '2024-02-01 00:00:00', '01', '03', 1, '09')");
    items.Load(2);
    ASSERT_EQ(items.Count(), 2);
    EXPECT_EQ(items.Item(1)->Key, "ID8");
    EXPECT_EQ(items.Item(2)->Key, "ID7");
    auto first = items.Item(1);
    const DateParts d = SplitDate(first->ServiceDate);
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.month, 1);
    EXPECT_EQ(d.day, 10);
    EXPECT_EQ(first->PriceExcludingVAT, 50);

    auto second = items.Item("ID7");
    EXPECT_TRUE(second->Value("StateID").IsNull()) << "the code 000 reads as Null";
    EXPECT_EQ(first->Value("StateID"), Variant("")) << "an empty state reads as an empty text";
    EXPECT_TRUE(second->Value(4).IsNull());
    // 15 is no valid position and Key is not offered by name, so both give Empty, unlike the Null
    // of a known field without a value.
    EXPECT_TRUE(second->Value(15).IsEmpty());
    EXPECT_TRUE(second->Value("Key").IsEmpty());

    EXPECT_EQ(ErrOf([&] { items.Load(2); }), vberr::KeyAlreadyAssociated);

    // A row without a service date fails the load at that row.
    Exec("INSERT INTO docComplementRetentionItems (ComplementRetentionItemID, ComplementRetentionID, ServiceDate) "
         "VALUES (10, 4, '2024-01-01 00:00:00'), (11, 4, NULL)");
    clsComplementRetentionItems broken;
    // The row without a date, 11, is read before row 10. Its item joins the collection before the
    // date is converted, so the count is 1, and row 10 is not reached.
    EXPECT_EQ(ErrOf([&] { broken.Load(4); }), vberr::TypeMismatch);
    EXPECT_EQ(broken.Count(), 1) << "NULL sorts first; its item stays in the collection";
}

// ---- Unit-conversion coefficient ---------------------------------------------------------

TEST_F(PersistenceTest, GetCoefUnitOfTheThreeLineClasses) {
    Exec("INSERT INTO orgProduct (ProductID, ProductKey, UnitFiscal) VALUES (1, 'CEMENTO', 'KGM'), (2, 'SIN', NULL)");
    // 1000 KGM equal 1 TNE. The fiscal unit of product 1 is KGM, so a line in TNE has the
    // coefficient 1000 / 1 = 1000.
    Exec("INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES "
         "(1, 'KGM', 1000, 'TNE', 1)");
    struct Case {
        int32_t product;
        const char* unit;
        double expected;
    };
    // The other cases fall back to 1: the line already uses the fiscal unit, the product has none,
    // there is no product, or the line names no unit.
    for (const auto& c : std::vector<Case>{{1, "TNE", 1000}, {1, "KGM", 1}, {2, "TNE", 1}, {0, "TNE", 1}, {1, "", 1}}) {
        clsDocumentItem33 l33;
        l33.ProductID = c.product;
        l33.Concepto_Unidad = c.unit;
        clsDocumentItem40 l40;
        l40.ProductID = c.product;
        l40.Concepto_Unidad = c.unit;
        clsDocumentItem l32;
        l32.ProductID = c.product;
        l32.ConceptoUnidadDeMedida = c.unit;
        EXPECT_EQ(l33.GetCoefUnit(), c.expected) << c.product << " " << c.unit;
        EXPECT_EQ(l40.GetCoefUnit(), c.expected) << c.product << " " << c.unit;
        EXPECT_EQ(l32.GetCoefUnit(), c.expected) << c.product << " " << c.unit;
        EXPECT_EQ(l32.CoefUnit, 0) << "the line is not changed";
    }
}

} // namespace
} // namespace fiscora
