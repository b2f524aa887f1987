// The keyed collections: the six Add forms, the two Item forms, Remove and
// enumeration, over every collection class of the data model.
#include "model/clsBankAccounts.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDateTimeCPs.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsDoctoRelacionados.h"
#include "model/clsDocumentDiscounts.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems.h"
#include "model/clsDocumentItems33.h"
#include "model/clsDocumentItems40.h"
#include "model/clsDocumentTaxDetails.h"
#include "model/clsDocumentTaxLocals.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsImpuestos33.h"
#include "model/clsImpuestos40.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPagos10.h"
#include "model/clsPagos20.h"
#include "model/clsPartes33.h"
#include "model/clsPartes40.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora {
namespace {

using fiscora::test::ErrOf;

// ---- Every class: what its form says about keys and missing items ----------

template <class C, bool Trapping, bool FiledUnderKey>
struct Case {
    using Collection = C;
    // Both flags are compile-time constants because the tests pick their assertions with if
    // constexpr.
    static constexpr bool trapping = Trapping;      // Item gives Nothing on a miss
    static constexpr bool filedUnderKey = FiledUnderKey;  // Add(Key) files under Key
};

template <class T>
class EveryCollection : public ::testing::Test {};

using AllCollections = ::testing::Types<
    Case<clsDocumentItems, true, true>, Case<clsDocumentDiscounts, false, true>, Case<clsBankAccounts, false, true>,
    Case<clsDeduccionesDocumentItems, false, true>, Case<clsHorasExtrasDocumentItems, false, true>,
    Case<clsIncapacidadesDocumentItems, false, true>, Case<clsPercepcionesDocumentItems, false, false>,
    Case<clsCfdiRelacionados33, false, false>, Case<clsDocumentItems33, false, true>, Case<clsImpuestos33, true, true>,
    Case<clsPagos10, false, false>, Case<clsPartes33, true, true>, Case<clsDateTimeCPs, true, true>,
    Case<clsPagos20, false, false>, Case<clsDocumentItems40, false, true>, Case<clsCfdiRelacionados40, false, false>,
    Case<clsPartes40, true, true>, Case<clsImpuestos40, true, true>, Case<clsDocumentTaxDetails, true, true>,
    Case<clsDocumentTaxLocals, true, true>, Case<clsDocumentItemRetentions, true, true>,
    Case<clsComplementRetentionItems, true, true>, Case<clsDoctoRelacionados, false, false>>;
// Each TYPED_TEST below is compiled and run once per Case in the list. A new collection class is
// covered by adding one entry, whose two flags must match how its Item and its one-argument Add
// behave.
TYPED_TEST_SUITE(EveryCollection, AllCollections);

TYPED_TEST(EveryCollection, AddSetsKeyAndItemReturnsTheSameObject) {
    typename TypeParam::Collection c;
    EXPECT_EQ(c.Count(), 0);
    auto a = c.Add("Alpha");
    auto b = c.Add("Beta");
    EXPECT_EQ(a->Key, "Alpha");
    EXPECT_EQ(c.Count(), 2);
    // Positions start at 1, as in a Visual Basic Collection.
    EXPECT_EQ(c.Item(1), a);
    // A Variant holding a number is taken as a position, even when it is a Double; it is not
    // turned into the key text "2".
    EXPECT_EQ(c.Item(Variant(2.0)), b);
    if constexpr (TypeParam::filedUnderKey) {
        EXPECT_EQ(c.Item("ALPHA"), a) << "keys compare without regard to case";
        // "alpha" clashes with the filed "Alpha". The count after it shows that the refused Add
        // leaves no element behind.
        EXPECT_EQ(ErrOf([&] { c.Add("alpha"); }), vberr::KeyAlreadyAssociated);
        EXPECT_EQ(c.Count(), 2);
    } else {
        // Filed without a collection key: the Key text does not find it.
        if constexpr (TypeParam::trapping) {
            EXPECT_EQ(c.Item("Alpha"), nullptr);
        } else {
            EXPECT_EQ(ErrOf([&] { c.Item("Alpha"); }), vberr::InvalidProcedureCall);
        }
    }
    // Changing the element through one reference changes it in the collection.
    a->Key = "Changed";
    EXPECT_EQ(c.Item(1)->Key, "Changed");
}

TYPED_TEST(EveryCollection, MissingKeyOrPosition) {
    typename TypeParam::Collection c;
    c.Add("One");
    // The trapping classes answer an unknown key, a position outside 1 to Count and an empty
    // Variant alike with a null pointer, so callers must test the result. In the others the error
    // number tells a missing key from a bad position.
    if constexpr (TypeParam::trapping) {
        EXPECT_EQ(c.Item("Nope"), nullptr);
        EXPECT_EQ(c.Item(0), nullptr);
        EXPECT_EQ(c.Item(2), nullptr);
        EXPECT_EQ(c.Item(Variant()), nullptr);
    } else {
        EXPECT_EQ(ErrOf([&] { c.Item("Nope"); }), vberr::InvalidProcedureCall);
        EXPECT_EQ(ErrOf([&] { c.Item(0); }), vberr::SubscriptOutOfRange);
        EXPECT_EQ(ErrOf([&] { c.Item(2); }), vberr::SubscriptOutOfRange);
    }
    // Remove raises in every class, the trapping ones too.
    EXPECT_EQ(ErrOf([&] { c.Remove("Nope"); }), vberr::InvalidProcedureCall);
    EXPECT_EQ(ErrOf([&] { c.Remove(5); }), vberr::SubscriptOutOfRange);
    // Neither failed Remove took anything out.
    EXPECT_EQ(c.Count(), 1);
}

// Removing position 1 of A, B, C moves B to 1 and C to 2. The variable d holds the element "C",
// since c is the collection.
TYPED_TEST(EveryCollection, RemoveClosesTheGapAndEnumerationKeepsOrder) {
    typename TypeParam::Collection c;
    auto a = c.Add("A");
    auto b = c.Add("B");
    auto d = c.Add("C");
    c.Remove(1);
    EXPECT_EQ(c.Count(), 2);
    EXPECT_EQ(c.Item(1), b);
    std::vector<std::shared_ptr<typename TypeParam::Collection::element_type>> seen;
    for (const auto& e : c) seen.push_back(e);
    // ASSERT rather than EXPECT, because the next lines index seen and would read past its end if
    // it were shorter.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], b);
    EXPECT_EQ(seen[1], d);
    EXPECT_EQ(a->Key, "A") << "the removed element lives on while referenced";
}

// ---- The numbered forms -------------------------------------------------------

TEST(NumberedKeys, FromTheCountSkipsTakenKeys) {
    clsDocumentItems c;
    // A named string, because Add replaces the marker "IDNew" with the key it generates and the
    // caller reads it back from here.
    std::string key = "IDNew";
    auto first = c.Add(key);
    EXPECT_EQ(key, "ID0");
    EXPECT_EQ(first->Key, "ID0");
    EXPECT_EQ(c.Item("ID0"), first);

    clsDocumentItems d;
    d.Add("ID0");
    d.Add("ID1");
    d.Add("ID3");
    key = "IDNew";
    d.Add(key);
    EXPECT_EQ(key, "ID4") << "ID3 is taken, so the count (3) moves on to 4";

    // A gap left by Remove below the count is not reused.
    d.Remove("ID1");
    // The collection now holds ID0, ID3 and ID4, so the search starts at the count, 3, finds ID3
    // and ID4 taken and stops at ID5. The free ID1 lies below the start and is not looked at.
    key = "IDNew";
    d.Add(key);
    EXPECT_EQ(key, "ID5");
}

TEST(NumberedKeys, ByElementKeys) {
    // Here the generated text keeps the whole marker and the numbers start at 1: the empty
    // collection gives IDNew1, and with that taken the next is IDNew2.
    clsDocumentDiscounts c;
    std::string k1 = "IDNew", k2 = "IDNew";
    c.Add(k1);
    c.Add(k2);
    EXPECT_EQ(k1, "IDNew1");
    EXPECT_EQ(k2, "IDNew2");
    // The search looks at the elements' Key fields, case-sensitively.
    c.Item(1)->Key = "other";
    // Renaming the element changed its field but not the key it was filed under, so the search and
    // the filing now disagree about IDNew1.
    std::string k3 = "IDNew";
    EXPECT_EQ(ErrOf([&] { c.Add(k3); }), vberr::KeyAlreadyAssociated)
        << "IDNew1 is free among the element keys but still a collection key";
    EXPECT_EQ(k3, "IDNew1") << "the generated key is written back before filing fails";
    EXPECT_EQ(c.Count(), 2);
}

// Checks numbering that tries ID-1, ID-2 and so on and takes the first free key, whatever the
// count is. With ID17 stored, numbering from the count, as clsDocumentItems does, would give ID1
// and fail the first check.
template <class C>
void ExpectDownwardKeys() {
    C c;
    c.Add("ID17");  // a stored line does not change the numbering
    std::string k1 = "IDNew", k2 = "IDNew", k3 = "IDNew";
    c.Add(k1);
    c.Add(k2);
    EXPECT_EQ(k1, "ID-1");
    EXPECT_EQ(k2, "ID-2");
    // A gap is reused when it is the first free candidate from -1.
    c.Remove("ID-1");
    // ID17 and ID-2 remain, so the search from -1 succeeds at once.
    c.Add(k3);
    EXPECT_EQ(k3, "ID-1");
    EXPECT_EQ(c.Count(), 3);
    std::string k4 = "IDNew";
    c.Add("ID-3");  // taken by hand
    // ID-1 and ID-2 are generated keys and ID-3 was added by the caller; the search passes over
    // all three alike.
    c.Add(k4);
    EXPECT_EQ(k4, "ID-4");
}

TEST(NumberedKeys, DownwardsInTheFourPersistedCollections) {
    ExpectDownwardKeys<clsDocumentTaxDetails>();
    ExpectDownwardKeys<clsDocumentTaxLocals>();
    ExpectDownwardKeys<clsDocumentItemRetentions>();
    ExpectDownwardKeys<clsComplementRetentionItems>();
}

// The marker is matched exactly, although filed keys compare without case. So "idnew" is stored
// unchanged, yet is found as "IDNEW".
TEST(NumberedKeys, IDNewInAnotherCaseIsAPlainKey) {
    clsDocumentItems items;
    std::string key = "idnew";
    items.Add(key);
    EXPECT_EQ(key, "idnew");
    EXPECT_NE(items.Item("IDNEW"), nullptr);

    clsDocumentTaxDetails taxes;
    std::string k = "IdNew";
    taxes.Add(k);
    EXPECT_EQ(k, "IdNew");

    // In the plain form "IDNew" is nothing special either.
    clsBankAccounts accounts;
    std::string plain = "IDNew";
    accounts.Add(plain);
    EXPECT_EQ(plain, "IDNew");
    EXPECT_EQ(ErrOf([&] { accounts.Add("idNEW"); }), vberr::KeyAlreadyAssociated);
}

// Ó and ó lie outside ASCII, so folding only the letters A to Z would let the second Add through
// and miss the lookup.
TEST(NumberedKeys, AccentedKeysCompareWithoutCase) {
    clsBankAccounts c;
    c.Add("CAMIÓN");
    EXPECT_EQ(ErrOf([&] { c.Add("camión"); }), vberr::KeyAlreadyAssociated);
    EXPECT_NE(c.Item("Camión"), nullptr);
}

// ---- Optional-key and keyless forms -------------------------------------------

TEST(OptionalKey, SecondArgumentIsTheCollectionKey) {
    // With one argument, this class sets the element's Key but files it under no collection key,
    // so only its position finds it.
    clsPagos10 pagos;
    auto p1 = pagos.Add("P1");
    EXPECT_EQ(pagos.Item(1), p1);
    EXPECT_EQ(ErrOf([&] { pagos.Item("P1"); }), vberr::InvalidProcedureCall);

    auto p2 = pagos.Add("Visible", "filed");
    EXPECT_EQ(p2->Key, "Visible");
    EXPECT_EQ(pagos.Item("FILED"), p2);
    EXPECT_EQ(ErrOf([&] { pagos.Item("Visible"); }), vberr::InvalidProcedureCall);
    // The clash is between the collection keys "filed" and "Filed"; the differing Key texts play
    // no part.
    EXPECT_EQ(ErrOf([&] { pagos.Add("Other", "Filed"); }), vberr::KeyAlreadyAssociated);
    // Empty sKey: no collection key, so the same Key text may repeat.
    pagos.Add("P1", "");
    // P1, Visible and the second P1; the refused "Other" is not among them.
    EXPECT_EQ(pagos.Count(), 3);

    clsDoctoRelacionados docs;
    auto d = docs.Add("uuid-1", "k1");
    EXPECT_EQ(docs.Item("k1"), d);
    clsPercepcionesDocumentItems per;
    per.Add("x", "s");
    EXPECT_EQ(per.Item("S")->Key, "x");
}

TEST(NoKey, RelatedCfdiRepeatAndAreReachedByPosition) {
    clsCfdiRelacionados40 rel;
    const std::string uuid = "A1B2C3D4-0000-0000-0000-000000000001";
    auto a = rel.Add(uuid);
    auto b = rel.Add(uuid);
    EXPECT_EQ(rel.Count(), 2);
    // Equal keys still make separate elements, so the second Add does not return the first one.
    EXPECT_NE(a, b);
    EXPECT_EQ(rel.Item(1), a);
    EXPECT_EQ(rel.Item(2), b);
    EXPECT_EQ(ErrOf([&] { rel.Item(uuid); }), vberr::InvalidProcedureCall);
    EXPECT_FALSE(a->Agrupado);

    clsCfdiRelacionados33 rel33;
    rel33.Add(uuid);
    rel33.Add(uuid);
    EXPECT_EQ(rel33.Count(), 2);
}

TEST(Enumeration, NewEnumIsASnapshot) {
    clsDocumentItems33 lines;
    lines.Add("a");
    lines.Add("b");
    int visited = 0;
    // NewEnum returns its own list, which the range-for keeps alive for the whole loop. Taking "a"
    // out of lines therefore leaves "b" next in the walk, and both are visited. Removing by Key
    // works because this class files its elements under Key.
    for (const auto& line : lines.NewEnum()) {
        lines.Remove(line->Key);  // removing while walking the snapshot is safe
        ++visited;
    }
    EXPECT_EQ(visited, 2);
    EXPECT_EQ(lines.Count(), 0);
}

TEST(Enumeration, VariantHoldsACollection) {
    auto c = std::make_shared<clsPartes33>();
    // The Variant shares the pointer instead of copying the collection, so As returns the same
    // object, and TypeName reports its class name.
    Variant v(c);
    EXPECT_EQ(v.TypeName(), "clsPartes33");
    EXPECT_EQ(v.As<clsPartes33>(), c);
}

} // namespace
} // namespace fiscora
