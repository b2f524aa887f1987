// The choice of action and the display names shared by the document classes.
#include <gtest/gtest.h>

#include "core/DocumentAction.h"

using namespace fiscora;

namespace {

struct ActionDoc {
    std::string Action;
    int16_t CFDStatusID = 0;
    int16_t CFDStatusCancelledID = 0;
    Variant CancelledOn;  // Empty, as on a new document
};

} // namespace

TEST(DocumentAction, ChoiceByStatusesAndCancellationDate) {
    const Variant date(DateValue{45000.5});
    struct Case {
        const char* name;
        int16_t status;
        int16_t cancelStatus;
        Variant cancelledOn;
        const char* expected;
    } cases[] = {
        {"new document", 0, 0, Variant(), "TIMBRAR"},
        {"sent without answer", 2, 0, Variant::Null(), "TIMBRAR"},
        {"refused earlier", -1, 0, Variant::Null(), "TIMBRAR"},
        {"waiting for confirmation", -2, 0, date, "TIMBRAR"},
        {"stamped, cancellation stamped", 3, 3, Variant::Null(), "NADA_YA_ESTA_TIMBRADA_LA_CANCELACION"},
        {"stamped, cancellation failed", 3, -1, Variant::Null(), "CANCELAR"},
        {"stamped, not cancelled (Null)", 3, 0, Variant::Null(), "NADA_YA_ESTA_TIMBRADO"},
        // A loader leaves the field Empty when the host's column is Null: that
        // is no cancellation date, and the valid CFDI must not be cancelled.
        {"stamped, not cancelled (never assigned)", 3, 0, Variant(), "NADA_YA_ESTA_TIMBRADO"},
        {"stamped, cancelled by the host", 3, 0, date, "CANCELAR"},
        {"stamped, cancellation in process, no date", 3, 4, Variant::Null(), "NADA_YA_ESTA_TIMBRADO"},
        {"stamped, cancellation in process, with date", 3, 4, date, "CANCELAR"},
        {"stamped, not cancellable, with date as text", 3, 6, Variant("2024-01-02 10:00:00"), "CANCELAR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActionDoc d;
        d.CFDStatusID = c.status;
        d.CFDStatusCancelledID = c.cancelStatus;
        d.CancelledOn = c.cancelledOn;
        SetDocumentAction(d, "", 9);
        EXPECT_EQ(d.Action, c.expected);
    }
}

TEST(DocumentAction, PresetActionAndHostChosenAction) {
    ActionDoc preset;
    preset.Action = "CANCELAR";
    SetDocumentAction(preset, "TIMBRAR", 1);
    EXPECT_EQ(preset.Action, "CANCELAR");

    ActionDoc blanks;  // a text of blanks counts as a chosen action
    blanks.Action = " ";
    SetDocumentAction(blanks, "", 9);
    EXPECT_EQ(blanks.Action, " ");

    ActionDoc host;  // software type 1: the caller's name, whatever the statuses say
    host.CFDStatusID = 3;
    SetDocumentAction(host, "TIMBRAR", 1);
    EXPECT_EQ(host.Action, "TIMBRAR");

    ActionDoc none;
    SetDocumentAction(none, "", 1);
    EXPECT_EQ(none.Action, "");
    // Still empty, so a later call with a name chooses.
    SetDocumentAction(none, "CANCELAR", 1);
    EXPECT_EQ(none.Action, "CANCELAR");
}

TEST(DocumentAction, DisplayNamesPerVersion) {
    struct Case {
        int32_t type;
        const char* v33v40;
        const char* v32;
    } cases[] = {
        {5, "Factura", "Factura"},
        {6, "Nota de Crédito", "Nota de Crédito"},
        {7, "Nota de Cargo", "Nota de Cargo"},
        {8, "Recibo de Honorarios", "Recibo de Honorarios"},
        {9, "Recibo de Arrendamiento", "Recibo de Arrendamiento"},
        {10, "Recibo de Donativo", "Recibo de Donativo"},
        {11, "Recibo de Nómina", "Recibo de Nómina"},
        {12, "Factura", "Recibo de Donativo"},
        {13, "Factura", "Recibo de Arrendamiento"},
        {31, "Cobro Cliente", "Cobro Cliente"},
        {44, "Carta Porte", "Carta Porte"},
        {82, "Factura Global", "Factura Global"},
        {83, "Retención", "Factura"},
        {0, "Factura", "Factura"},
        {-7, "Factura", "Factura"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(DocumentTypeName(c.type, DocumentNameTable::Cfdi33And40), c.v33v40);
        EXPECT_EQ(DocumentTypeName(c.type, DocumentNameTable::Cfdi32), c.v32);
    }
}
