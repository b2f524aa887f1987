// The keys of the console's menu of cancellation reasons, and the UUID form a
// replacing folio must have.
#include "platform/runtime/ReasonMenuKey.h"
#include "platform/runtime/Uuid.h"

#include <gtest/gtest.h>

namespace fiscora {
namespace {

const std::vector<CancellationReasonOption> kAll = {
    {"01", "01 Comprobante emitido con errores con relación"},
    {"02", "02 Comprobante emitido con errores sin relación"},
    {"03", "03 No se llevó a cabo la operación"},
    {"04", "04 Operación nominativa relacionada en una factura global"}};
// Several documents: "01" is not offered.
const std::vector<CancellationReasonOption> kSeveral(kAll.begin() + 1, kAll.end());

TEST(ReasonMenuKey, TheCodeTypedIsTheReasonChosen) {
    using Kind = ReasonMenuKey::Kind;
    struct Case {
        const std::vector<CancellationReasonOption>* options;
        const char* typed;
        int selected;
        Kind kind;
        const char* code;  // the reason chosen
    };
    const Case cases[] = {
        {&kAll, "02", -1, Kind::Chosen, "02"},
        {&kAll, "2", -1, Kind::Chosen, "02"},
        {&kAll, " 04 ", -1, Kind::Chosen, "04"},
        {&kAll, "1", -1, Kind::Chosen, "01"},
        // Without 01 the codes keep their meaning: never the second entry.
        {&kSeveral, "02", -1, Kind::Chosen, "02"},
        {&kSeveral, "2", -1, Kind::Chosen, "02"},
        {&kSeveral, "3", -1, Kind::Chosen, "03"},
        {&kSeveral, "01", -1, Kind::NotValid, ""},
        {&kSeveral, "1", -1, Kind::NotValid, ""},
        // Enter takes the entry preselected, and only one.
        {&kSeveral, "", 1, Kind::Chosen, "03"},
        {&kSeveral, "  ", -1, Kind::NotValid, ""},
        {&kAll, "0", 1, Kind::Dismissed, ""},
        // Anything else is no key of the menu.
        {&kAll, "2x", -1, Kind::NotValid, ""},
        {&kAll, "x2", -1, Kind::NotValid, ""},
        {&kAll, "002", -1, Kind::NotValid, ""},
        {&kAll, "5", -1, Kind::NotValid, ""},
        {&kAll, "-2", -1, Kind::NotValid, ""},
        {&kAll, "2.0", -1, Kind::NotValid, ""},
        {&kAll, "00", -1, Kind::NotValid, ""},
        {&kAll, "02 Comprobante", -1, Kind::NotValid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("'") + c.typed + "' of " + ReasonMenuKeys(*c.options));
        const ReasonMenuKey key = ReadReasonMenuKey(c.typed, *c.options, c.selected);
        EXPECT_EQ(key.kind, c.kind);
        if (c.kind == Kind::Chosen) {
            ASSERT_GE(key.index, 0);
            EXPECT_EQ((*c.options)[static_cast<size_t>(key.index)].code, c.code);
        }
    }
    EXPECT_EQ(ReasonMenuKeys(kSeveral), "02, 03, 04");
}

TEST(UuidText, OnlyTheHyphenatedHexadecimalForm) {
    struct Case {
        const char* text;
        bool uuid;
    };
    const Case cases[] = {
        {"6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61", true},
        {"6f1d2c3b-4a59-4e8d-9c7b-2a1e3f4d5c61", true},
        {"", false},
        {"X", false},
        {"6F1D2C3B4A594E8D9C7B2A1E3F4D5C61", false},         // no hyphens
        {"6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C6", false},      // short
        {"6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C612", false},    // long
        {"6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C6G", false},     // not hexadecimal
        {"6F1D2C3B-4A594-E8D-9C7B-2A1E3F4D5C61", false},     // hyphen out of place
        {"<x/>D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61", false},    // markup
        {" 6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C6", false},     // blank
    };
    for (const auto& c : cases) EXPECT_EQ(IsUuidText(c.text), c.uuid) << c.text;
}

} // namespace
} // namespace fiscora
