// The choice of action and the display names shared by the document classes.
#include <gtest/gtest.h>

#include "core/common/DocumentAction.h"
#include "core/common/DocumentName.h"
#include "core/output/MailTemplate.h"
#include "core/write/ComplementSchemas.h"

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

// One name for a document in every line, mail, file and page: the kind a
// person reads, the series and folio joined by a dash, the id only without
// both.
TEST(DocumentAction, OneNameForADocument) {
    struct Case {
        int32_t type;
        DocumentNameTable table;
        const char* series;
        const char* folio;
        int32_t id;
        const char* name;
    } cases[] = {
        {5, DocumentNameTable::Cfdi33And40, "A", "1002", 2, "Factura A-1002"},
        {31, DocumentNameTable::Cfdi33And40, "P", "6801", 6801, "Cobro Cliente P-6801"},
        {31, DocumentNameTable::Cfdi32, " P ", " 9408 ", 9408, "Cobro Cliente P-9408"},
        {5, DocumentNameTable::Cfdi32, "V32", "1", 7, "Factura V32-1"},
        {11, DocumentNameTable::Cfdi32, "N", "1", 6093, "Recibo de Nómina N-1"},
        {11, DocumentNameTable::Cfdi32, "", "", 6094, "Recibo de Nómina ID6094"},
        {11, DocumentNameTable::Cfdi32, "  ", " ", 6094, "Recibo de Nómina ID6094"},
        {5, DocumentNameTable::Cfdi33And40, "", "1002", 3, "Factura 1002"},
        {5, DocumentNameTable::Cfdi33And40, "A", "", 3, "Factura A"},
        {13, DocumentNameTable::Cfdi32, "R", "4", 9, "Recibo de Arrendamiento R-4"},
        {83, DocumentNameTable::Cfdi33And40, "", "", 15, "Retención ID15"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DocumentName(DocumentKindName(c.type, c.table), c.series, c.folio, c.id), c.name);
        // The document class's name gives the same kind.
        EXPECT_EQ(DocumentKindName(c.type, DocumentTypeName(c.type, c.table)), DocumentKindName(c.type, c.table));
        // A mail names it the same way.
        EXPECT_EQ(c.name, DocumentKindName(c.type, c.table) + " " +
                              MailSeriesFolio(c.series, c.folio, "ID" + std::to_string(c.id)));
    }
}

// The authority's concept complements a document carries are declared with
// their schemas; one declared already, or of another namespace, adds nothing.
TEST(DocumentAction, ConceptComplementsNameTheirSchemas) {
    const std::string iedu = "<iedu:instEducativas xmlns:iedu=\"http://www.sat.gob.mx/iedu\" version=\"1.0\"/>";
    const std::string cars11 = "<ventavehiculos:VentaVehiculos xmlns:ventavehiculos=\"http://www.sat.gob.mx/ventavehiculos\" "
                               "version=\"1.1\"/>";
    const std::string base = "http://www.sat.gob.mx/cfd/3 http://www.sat.gob.mx/sitio_internet/cfd/3/cfdv32.xsd";
    const struct {
        std::string complements, declared, missing;
    } cases[] = {
        {iedu, base, "http://www.sat.gob.mx/iedu http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd"},
        {iedu + iedu, base, "http://www.sat.gob.mx/iedu http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd"},
        {iedu, base + " http://www.sat.gob.mx/iedu http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd", ""},
        {cars11, base,
         "http://www.sat.gob.mx/ventavehiculos http://www.sat.gob.mx/sitio_internet/cfd/ventavehiculos/ventavehiculos11.xsd"},
        {"<x:a xmlns:x=\"urn:host\"/>", base, ""},
        {"", base, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.complements);
        EXPECT_EQ(MissingComplementLocations(c.complements, c.declared), c.missing);
    }
}
