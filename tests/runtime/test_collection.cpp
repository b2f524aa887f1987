/*
 * Checks the keyed list Collection and the keyed map Dictionary through their public calls,
 * comparing both contents and error numbers. Lists are built with Add, then read back by position
 * or key, often joined into one string so that order is tested along with content. Calls that must
 * fail run inside ErrOf, whose result is compared with the expected number. Walks over a
 * Collection are tested while the list is being changed. Each test builds its own container, so no
 * state passes between tests.
 */
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

using namespace fiscora;

namespace {
using fiscora::test::ErrOf;

// Positions start at 1, so the loop runs from 1 through Count; an empty collection gives an empty
// string.
std::string Contents(const Collection& c) {
    std::string s;
    for (long i = 1; i <= c.Count(); ++i) s += CStr(c.Item(i));
    return s;
}
} // namespace

TEST(Collection, KeysPositionsAndErrors) {
    auto c = Collection::Create();
    c->Add("a", "ID1");
    c->Add("b", "id2");
    c->Add("c");
    EXPECT_EQ(c->Count(), 3);
    EXPECT_EQ(CStr(c->Item("id1")), "a");  // keys ignore case
    EXPECT_EQ(CStr(c->Item(Variant("ID2"))), "b");
    EXPECT_EQ(CStr(c->Item(Variant(3))), "c");
    EXPECT_EQ(CStr(c->Item(Variant(2.4))), "b");  // positions are rounded like CLng
    EXPECT_EQ(ErrOf([&] { (*c)(Variant("3")); }), 5);  // a text index is a key, even when numeric
}

TEST(Collection, ErrorNumbers) {
    auto c = Collection::Create();
    c->Add(1, "k");
    struct Case { const char* what; std::function<void()> fn; long err; };
    // The rows share one collection holding a single item under "k", so a row that wrongly added
    // or removed something would disturb later rows and the final count. A bad position gives 9,
    // while an unknown key gives 5.
    const Case cases[] = {
        {"missing key", [&] { c->Item("x"); }, 5},
        {"position 0", [&] { c->Item(0L); }, 9},
        {"position past end", [&] { c->Item(Variant(2)); }, 9},
        {"duplicate key in other case", [&] { c->Add(2, "K"); }, 457},
        {"numeric key", [&] { c->Add(2, Variant(5)); }, 13},
        {"before and after", [&] { c->Add(2, Variant(), Variant(1), Variant(1)); }, 5},
        {"before missing key", [&] { c->Add(2, Variant(), Variant("zz")); }, 5},
        {"remove bad position", [&] { c->Remove(Variant(7)); }, 9},
        {"remove missing key", [&] { c->Remove(Variant("zz")); }, 5},
        {"Null index", [&] { c->Item(Variant::Null()); }, 94},
    };
    for (const auto& cs : cases) EXPECT_EQ(ErrOf(cs.fn), cs.err) << cs.what;
    EXPECT_EQ(c->Count(), 1);  // failed adds left nothing behind
}

TEST(Collection, BeforeAfterAndRemove) {
    auto c = Collection::Create();
    c->Add("b", "B");
    c->Add("d", "D");
    c->Add("a", "A", Variant(1));            // before position 1
    c->Add("c", "C", Variant(), Variant("b"));  // after key b
    // The list is a, b, c, d here, so position 4 is d and e lands at the end.
    c->Add("e", "E", Variant(), Variant(4));
    EXPECT_EQ(Contents(*c), "abcde");
    c->Remove(Variant("c"));
    c->Remove(Variant(1));
    EXPECT_EQ(Contents(*c), "bde");
    EXPECT_FALSE(c->ContainsKey("c"));
    // The value differs from the key, so the lookup below proves that the new item answers and not
    // the removed one.
    c->Add("c2", "C");  // the key is free again
    Variant v;
    EXPECT_TRUE(c->TryItem("c", v));
    EXPECT_EQ(CStr(v), "c2");
    EXPECT_FALSE(c->TryItem("nope", v));
    c->Clear();
    EXPECT_EQ(c->Count(), 0);
    EXPECT_FALSE(c->ContainsKey("b"));
}

TEST(Collection, EnumerationSurvivesRemovingTheCurrentItem) {
    auto c = Collection::Create();
    for (const char* k : {"1", "2", "3", "4", "5"}) c->Add(k, k);
    std::string seen;
    for (const Variant& v : *c) {
        seen += CStr(v);
        if (CStr(v) == "2" || CStr(v) == "4") c->Remove(v);  // remove the current item by key
    }
    EXPECT_EQ(seen, "12345");
    EXPECT_EQ(Contents(*c), "135");

    // removing every item while walking visits each once
    seen.clear();
    // Removing position 1 on each turn removes the current item, because the ones before it are
    // already gone: 1, then 3, then 5.
    auto e = c->NewEnum();
    Variant v;
    while (e.Next(v)) {
        seen += CStr(v);
        c->Remove(Variant(1));
    }
    EXPECT_EQ(seen, "135");
    EXPECT_EQ(c->Count(), 0);

    // an item added after the current one is visited; one added before is not
    for (const char* k : {"a", "b"}) c->Add(k);
    seen.clear();
    for (const Variant& x : *c) {
        seen += CStr(x);
        if (CStr(x) == "a") {
            c->Add("z", Variant(), Variant(1));
            c->Add("y");
        }
    }
    // The list ends as z, a, b, y; the walk stood on a, so it goes on to b and y and never turns
    // back to z.
    EXPECT_EQ(seen, "aby");
}

TEST(Collection, HeldInAVariant) {
    auto c = Collection::Create();
    c->Add(Variant(3.5));
    Variant v(c);
    EXPECT_EQ(v.TypeName(), "Collection");
    EXPECT_EQ(CDbl(v.As<Collection>()->Item(1L)), 3.5);
}

TEST(Dictionary, OrderCaseAndErrors) {
    Dictionary d;
    d.Add("b", 1);
    d.Add("a", 2);
    d.Add("B", 3);  // case-sensitive by default
    d.Add(Variant(1), "one");
    EXPECT_EQ(d.Count(), 4);
    EXPECT_TRUE(d.Exists("B"));
    EXPECT_FALSE(d.Exists("A"));
    EXPECT_TRUE(d.Exists(Variant(1.0)));   // numbers by value
    EXPECT_FALSE(d.Exists(Variant("1")));  // a text is not a number key
    EXPECT_EQ(ErrOf([&] { d.Add("a", 9); }), 457);
    std::string keys;
    for (const auto& k : d.Keys()) keys += CStr(k);
    EXPECT_EQ(keys, "baB1");
    d.SetItem("a", 20);
    EXPECT_EQ(CLng(d.Item("a")), 20);
    d.Remove("b");
    std::string items;
    for (const auto& i : d.Items()) items += CStr(i);
    // Setting "a" to 20 kept its place, and "b" is gone, so the items left are 20, 3 and "one" in
    // the order they were added.
    EXPECT_EQ(items, "203one");
    EXPECT_EQ(ErrOf([&] { d.Remove("zz"); }), 32811);
    // reading a missing key adds it, Empty
    EXPECT_TRUE(d.Item("new").IsEmpty());
    EXPECT_TRUE(d.Exists("new"));
    // The compare mode can't change while keys are held; after RemoveAll the same call is
    // accepted.
    EXPECT_EQ(ErrOf([&] { d.SetCompareMode(vbTextCompare); }), 5);
    d.RemoveAll();
    d.SetCompareMode(vbTextCompare);
    d.Add("Año", 1);
    EXPECT_TRUE(d.Exists("AÑO"));
    EXPECT_EQ(ErrOf([&] { d.Add("año", 2); }), 457);
}
