// Field access by name (and by position for the 3.2 line) of the line and
// detail classes, with the "Campo '...' no encontrado" message for unknown
// names.
#include "model/clsBankAccount.h"
#include "model/clsDeduccionesDocumentItem.h"
#include "model/clsDocumentDiscount.h"
#include "model/clsDocumentItem.h"
#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"
#include "model/clsDocumentTaxDetail.h"
#include "model/clsHorasExtrasDocumentItem.h"
#include "model/clsIncapacidadesDocumentItem.h"
#include "model/clsPago10.h"
#include "model/clsPercepcionesDocumentItem.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/UserInterface.h"
#include "tests/support/ErrOf.h"

#include <gtest/gtest.h>

#include <functional>

namespace fiscora {
namespace {

using fiscora::test::ErrOf;

// Reads and writes the fields of line and detail classes through Value and SetValue and compares
// the result with the members themselves, without a database. The scripted user interface records
// message boxes instead of showing them. Reading an unknown field gives Empty and one message, and
// writing one in the 3.2 line changes nothing and stays silent. Messages hands over the recorded
// texts and clears them, so each call covers what happened since the previous one, and an empty
// list proves that the names read before it were all found.
class ValueTest : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedUserInterface> ui = std::make_shared<ScriptedUserInterface>();
    // This member is built from ui and members are initialised in the order of their declaration,
    // so it has to stay below ui.
    ScopedUserInterface scope{ui};

    // The texts of the message boxes shown so far (and forget them).
    std::vector<std::string> Messages() {
        std::vector<std::string> out;
        for (const auto& c : ui->CallsOf("MsgBox")) {
            // Checking the buttons and the title here applies the rule to each message that a test
            // collects, not only to its text.
            EXPECT_EQ(c.buttons, vbOKOnly);
            EXPECT_EQ(c.title, "");
            out.push_back(c.text);
        }
        // Without clearing, the texts of one check would turn up again in the next and break its
        // exact comparison.
        ui->ClearCalls();
        return out;
    }
};

// A Variant holds the expected value, so text and numbers can share one table of cases.
struct NameCase {
    const char* name;
    Variant expected;
};

// ---- Discounts, bank accounts and payroll lines --------------------------------

TEST_F(ValueTest, DetailClassesAnswerTheirTemplateNames) {
    clsDocumentDiscount disc;
    disc.Cliente = "ACME";
    disc.TotalDescuentoServicio = "Pronto pago";
    disc.TotalDescuentoBase = 100;
    disc.TotalDescuentoTasa = 5;
    disc.TotalDescuentoMonto = 5.5;
    // The names are written in different cases on purpose, because these lookups ignore case. The
    // tax detail line, in contrast, compares names exactly.
    for (const auto& c : std::vector<NameCase>{{"cliente", Variant("ACME")},
                                               {"TOTALDESCUENTOSERVICIO", Variant("Pronto pago")},
                                               {"TotalDescuentoBase", Variant(100.0)},
                                               {"TotalDescuentoTasa", Variant(5.0)},
                                               {"totaldescuentomonto", Variant(5.5)}})
        EXPECT_EQ(disc.Value(c.name), c.expected) << c.name;

    clsBankAccount acct;
    acct.AccountID = 7;
    acct.CLABE = "002180700000000000";
    EXPECT_EQ(acct.Value("AccountID"), Variant(int32_t{7}));
    EXPECT_EQ(acct.Value("clabe"), Variant("002180700000000000"));

    clsPercepcionesDocumentItem per;
    per.Clave = "001";
    per.Concepto = "Sueldo";
    per.Gravado = 1000;
    per.Exento = 20;
    // The layout names differ from the member names: Clave is read as ClavePercepcion, and Gravado
    // as ImporteGravadoPercepcion.
    EXPECT_EQ(per.Value("clavepercepcion"), Variant("001"));
    EXPECT_EQ(per.Value("ConceptoPercepcion"), Variant("Sueldo"));
    EXPECT_EQ(per.Value("ImporteGravadoPercepcion"), Variant(1000.0));
    EXPECT_EQ(per.Value("ImporteExentoPercepcion"), Variant(20.0));

    clsDeduccionesDocumentItem ded;
    ded.TipoDeduccion = "002";
    ded.Gravado = 3;
    EXPECT_EQ(ded.Value("TipoDeduccion"), Variant("002"));
    // The deduction line has the same member Gravado as the perception line but offers it under a
    // name of its own.
    EXPECT_EQ(ded.Value("ImporteGravadoDeduccion"), Variant(3.0));

    clsIncapacidadesDocumentItem inc;
    inc.Dias = "3";
    inc.Descuento = 150;
    EXPECT_EQ(inc.Value("DiasIncapacidad"), Variant("3")) << "days come back as text";
    EXPECT_EQ(inc.Value("Descuento"), Variant(150.0));

    clsHorasExtrasDocumentItem hor;
    // Dias is a number in this class and text in the one above, so the same member name does not
    // promise the same type. 2.5 has an exact binary form and survives the step from Single to
    // Double unchanged.
    hor.Dias = 2.5f;
    hor.Horas = 4;
    EXPECT_EQ(hor.Value("DiasHorasExtras"), Variant(2.5));
    EXPECT_EQ(hor.Value("HorasExtra"), Variant(4.0));
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ValueTest, SingleFieldsReadBackAsTheyWereStored) {
    // Single fields once came back as 1.10000002384186 and 0.159999996423721.
    struct Case { double stored; const char* text; const char* twoDecimals; };
    // 0.265 is the telling case for rounding. As a Single it is about 0.26499999, so widening it
    // directly would print 0.26 where 0.27 is expected.
    const Case cases[] = {{0.16, "0.16", "0.16"}, {1.1, "1.1", "1.10"}, {0.265, "0.265", "0.27"}};
    for (const auto& c : cases) {
        clsHorasExtrasDocumentItem hor;
        // CSng narrows the value first, so the member really holds the inexact Single and Value
        // has to recover the short decimal from it.
        hor.Dias = CSng(Variant(c.stored));
        hor.Horas = CSng(Variant(c.stored));
        clsDocumentTaxDetail tax;
        tax.Tasa = CSng(Variant(c.stored));
        for (const Variant& v : {hor.Value("DiasHorasExtras"), hor.Value("HorasExtra"),
                                 tax.Value(Variant("ImpuestoTrasladadoTasa"))}) {
            // Equality with the Double is the strict check: 0.16 widened from a Single is
            // 0.159999996..., which differs. The two text checks cover what a reader of the
            // document would see.
            EXPECT_EQ(v, Variant(c.stored)) << c.stored;
            EXPECT_EQ(CStr(v), c.text);
            EXPECT_EQ(Format(v, "0.00"), c.twoDecimals);
        }
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ValueTest, DetailClassesRejectFieldNamesThatAreNotTemplateNames) {
    clsPercepcionesDocumentItem per;
    clsBankAccount acct;
    clsHorasExtrasDocumentItem hor;
    // Clave is a real member, but the field answers only to its layout name. Asking for the member
    // name counts as unknown.
    EXPECT_TRUE(per.Value("Clave").IsEmpty());
    EXPECT_TRUE(per.Value("LineNumber").IsEmpty());
    EXPECT_TRUE(acct.Value("Key").IsEmpty());
    EXPECT_TRUE(acct.Value("Titular ").IsEmpty()) << "no trimming";
    EXPECT_TRUE(hor.Value("Dias").IsEmpty());
    // Comparing the whole list also fixes the order and the number: each failed read leaves
    // exactly one message. The blank after Titular is kept in the text.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Campo 'Clave' no encontrado", "Campo 'LineNumber' no encontrado",
                                                    "Campo 'Key' no encontrado", "Campo 'Titular ' no encontrado",
                                                    "Campo 'Dias' no encontrado"}));
}

// ---- 3.3 and 4.0 lines ------------------------------------------------------------

TEST_F(ValueTest, Lines33And40) {
    clsDocumentItem33 l33;
    clsDocumentItem40 l40;
    l33.Concepto_Importe = 12.5;
    l33.Concepto_ClaveProdServ = "01010101";
    l40.Concepto_Importe = 12.5;
    l40.Concepto_ObjetoImpuesto = "02";
    l40.IVAImport = 2;
    l40.IVAImportModified = true;

    // These names have underscores, and they too are found whatever their case.
    EXPECT_EQ(l33.Value("concepto_importe"), Variant(12.5));
    EXPECT_EQ(l33.Value("CONCEPTO_CLAVEPRODSERV"), Variant("01010101"));
    EXPECT_EQ(l40.Value("Concepto_Importe"), Variant(12.5));
    EXPECT_EQ(l40.Value("Concepto_ObjetoImpuesto"), Variant("02"));
    EXPECT_EQ(l40.Value("ivaimport"), Variant(2.0));
    // A flag comes back as a Boolean, not as a number or text.
    EXPECT_EQ(l40.Value("IVAImportModified"), Variant(true));
    EXPECT_TRUE(Messages().empty());

    // The 4.0 line has just answered this name, but the 3.3 line does not know it. Code that
    // serves both versions must not assume one set of names.
    EXPECT_TRUE(l33.Value("Concepto_ObjetoImpuesto").IsEmpty());
    EXPECT_TRUE(l33.Value("Key").IsEmpty());
    EXPECT_TRUE(l40.Value("Key").IsEmpty());
    // CoefUnit can be read by name from the 3.2 line, but not from a 4.0 line.
    EXPECT_TRUE(l40.Value("CoefUnit").IsEmpty());
    EXPECT_EQ(Messages(),
              (std::vector<std::string>{"Campo 'Concepto_ObjetoImpuesto' no encontrado", "Campo 'Key' no encontrado",
                                        "Campo 'Key' no encontrado", "Campo 'CoefUnit' no encontrado"}));
}

TEST_F(ValueTest, SelfCreatingFieldsKeepTheirObject) {
    clsDocumentItems40 lines;
    // The line is created through its collection, as in normal use, and nothing is assigned to it
    // before the first read.
    auto line = lines.Add("L1");
    auto partes = line->Partes();
    EXPECT_EQ(partes->Count(), 0);
    // The second read must return the same object. If each call made a new one, whatever a caller
    // added to the first would be lost.
    EXPECT_EQ(line->Partes(), partes);
    EXPECT_EQ(line->ImpuestosTrasladados()->Count(), 0) << "a payment line offers an empty tax collection";
    EXPECT_EQ(line->ImpuestosTrasladados(), line->ImpuestosTrasladados());
    // Both tax collections are created on demand, but they must be separate objects, or withheld
    // taxes would mix with transferred ones.
    EXPECT_NE(line->ImpuestosTrasladados(), line->ImpuestosRetenidos());
    auto third = line->InformacionTerceros();
    EXPECT_EQ(third->RfcACuentaTerceros, "");
    EXPECT_EQ(third->DomicilioFiscalACuentaTerceros, "");

    // Assigning replaces; assigning Nothing makes the next read create anew.
    auto own = NewDocTaxes();
    // One entry makes this collection different from a freshly created empty one, so the count of
    // 1 below proves that the assigned object is in use.
    own->Add("IVA");
    line->SetImpuestosTrasladados(own);
    EXPECT_EQ(line->ImpuestosTrasladados()->Count(), 1);
    // Null is not kept as the value: the next read gives an empty collection, so callers need no
    // null check after a reset.
    line->SetImpuestosTrasladados(nullptr);
    EXPECT_EQ(line->ImpuestosTrasladados()->Count(), 0);

    clsPago10 pago;
    // The payment class follows the same pattern: it creates the list at the first read and hands
    // out the same one afterwards.
    auto docs = pago.DoctoRelacionados();
    EXPECT_EQ(docs->Count(), 0);
    EXPECT_EQ(pago.DoctoRelacionados(), docs);
}

// ---- The 3.2 line -----------------------------------------------------------------

TEST_F(ValueTest, Line32ByNameAndPosition) {
    clsDocumentItem line;
    line.Cliente = "ACME";
    line.ConceptoCantidad = 3;
    line.ConceptoExLineaDeOrdenDeCompra = 9;
    line.ConceptoExImpuestoBase = 100;
    line.ConceptoCustom10 = "ten";
    line.ComplementoConcepto = "<x/>";
    line.CoefUnit = 1.5;
    // The index is a Variant as well, because its type decides the lookup: text is taken as a name
    // and a number as a position.
    struct Case {
        Variant index;
        Variant expected;
    };
    // Positions are accepted as 16-bit, 32-bit or floating-point numbers. The last case reads a
    // field that was not set, which gives 0 and not Null or Empty.
    for (const auto& c : std::vector<Case>{{Variant("cliente"), Variant("ACME")},
                                           {Variant("CLIENTE"), Variant("ACME")},
                                           {Variant(int16_t{1}), Variant("ACME")},
                                           {Variant(2.0), Variant(3.0)},
                                           {Variant("ConceptoCantidad"), Variant(3.0)},
                                           {Variant(int32_t{36}), Variant(int16_t{9})},
                                           {Variant(int32_t{18}), Variant(100.0)},
                                           {Variant(int32_t{60}), Variant("ten")},
                                           {Variant(int32_t{61}), Variant("<x/>")},
                                           {Variant(int32_t{62}), Variant(1.5)},
                                           {Variant("ConceptoImporte"), Variant(0.0)}})
        EXPECT_EQ(line.Value(c.index), c.expected) << c.index.TypeName() << " " << Str(c.index);
    EXPECT_TRUE(Messages().empty());

    EXPECT_TRUE(line.Value("Quantity").IsEmpty());
    EXPECT_TRUE(line.Value("Key").IsEmpty());
    // The positions end at 62, so 63 is the first one past the end. It is handled like an unknown
    // name, not as an error.
    EXPECT_TRUE(line.Value(int32_t{63}).IsEmpty());
    EXPECT_TRUE(line.Value("1").IsEmpty()) << "a text of digits is a name, not a position";
    // The message quotes the index as it was passed in, so a position appears as its digits.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Campo 'Quantity' no encontrado", "Campo 'Key' no encontrado",
                                                    "Campo '63' no encontrado", "Campo '1' no encontrado"}));
}

// Every position number reaches the field the layout templates know under it,
// and the field's name reaches the same field.
TEST_F(ValueTest, Line32EveryPositionNumber) {
    clsDocumentItem line;
    // Each field receives its own position number, as text or as a number. Two positions exchanged
    // by mistake would then both return the wrong number.
    line.Cliente = "1"; line.ConceptoCantidad = 2; line.ConceptoUnidadDeMedida = "3";
    line.ConceptoCodigo = "4"; line.ConceptoDescription = "5"; line.ConceptoValorUnitario = 6;
    line.ConceptoImporte = 7; line.ConceptoNumeroDePedimento = "8"; line.ConceptoFechaDePedimento = "9";
    line.ConceptoNombreDeAduana = "10"; line.ConceptoExPrecioLista = "11"; line.ConceptoExImporteLista = "12";
    line.ConceptoExDescuentoBase = 13; line.ConceptoExDescuentoTasa = 14; line.ConceptoExDescuentoMonto = 15;
    line.ConceptoExCodigoEAN = "16"; line.ConceptoExComments = "17"; line.ConceptoExImpuestoBase = 18;
    line.ConceptoExImpuestoTasa = 19; line.ConceptoExImpuestoMonto = 20; line.ConceptoExRetencionIVABase = 21;
    line.ConceptoExRetencionIVATasa = 22; line.ConceptoExRetencionIVAMonto = 23; line.ConceptoExRetencionISRBase = 24;
    line.ConceptoExRetencionISRTasa = 25; line.ConceptoExRetencionISRMonto = 26; line.ConceptoExIEPSBase = 27;
    line.ConceptoExIEPSTasa = 28; line.ConceptoExIEPSMonto = 29; line.ConceptoExImpuestoRetenidoLocalBase = 30;
    line.ConceptoExImpuestoRetenidoLocalTasa = 31; line.ConceptoExImpuestoRetenidoLocalMonto = 32; line.ConceptoExImpuestoTrasladoLocalBase = 33;
    line.ConceptoExImpuestoTrasladoLocalTasa = 34; line.ConceptoExImpuestoTrasladoLocalMonto = 35; line.ConceptoExLineaDeOrdenDeCompra = 36;
    line.ConceptoExNumeroOrdenDeCompra = "37"; line.ConceptoExDescuentoServicio1 = "38"; line.ConceptoExDescuentoTasa1 = 39;
    line.ConceptoExDescuentoMonto1 = 40; line.ConceptoExDescuentoServicio2 = "41"; line.ConceptoExDescuentoTasa2 = 42;
    line.ConceptoExDescuentoMonto2 = 43; line.ConceptoExDescuentoServicio3 = "44"; line.ConceptoExDescuentoTasa3 = 45;
    line.ConceptoExDescuentoMonto3 = 46; line.ConceptoExDescuentoServicio4 = "47"; line.ConceptoExDescuentoTasa4 = 48;
    line.ConceptoExDescuentoMonto4 = 49; line.ConceptoOpcionesCuentaPredial = "50"; line.ConceptoCustom1 = "51";
    line.ConceptoCustom2 = "52"; line.ConceptoCustom3 = "53"; line.ConceptoCustom4 = "54";
    line.ConceptoCustom5 = "55"; line.ConceptoCustom6 = "56"; line.ConceptoCustom7 = "57";
    line.ConceptoCustom8 = "58"; line.ConceptoCustom9 = "59"; line.ConceptoCustom10 = "60";
    line.ComplementoConcepto = "61"; line.CoefUnit = 62;
    // The order of this list matters: the name for position n stands at index n - 1, so
    // ConceptoImporte, position 7, is at index 6.
    const char* names[] = {
        "Cliente", "ConceptoCantidad", "ConceptoUnidadDeMedida", "ConceptoCodigo",
        "ConceptoDescription", "ConceptoValorUnitario", "ConceptoImporte", "ConceptoNumeroDePedimento",
        "ConceptoFechaDePedimento", "ConceptoNombreDeAduana", "ConceptoExPrecioLista", "ConceptoExImporteLista",
        "ConceptoExDescuentoBase", "ConceptoExDescuentoTasa", "ConceptoExDescuentoMonto", "ConceptoExCodigoEAN",
        "ConceptoExComments", "ConceptoExImpuestoBase", "ConceptoExImpuestoTasa", "ConceptoExImpuestoMonto",
        "ConceptoExRetencionIVABase", "ConceptoExRetencionIVATasa", "ConceptoExRetencionIVAMonto", "ConceptoExRetencionISRBase",
        "ConceptoExRetencionISRTasa", "ConceptoExRetencionISRMonto", "ConceptoExIEPSBase", "ConceptoExIEPSTasa",
        "ConceptoExIEPSMonto", "ConceptoExImpuestoRetenidoLocalBase", "ConceptoExImpuestoRetenidoLocalTasa", "ConceptoExImpuestoRetenidoLocalMonto",
        "ConceptoExImpuestoTrasladoLocalBase", "ConceptoExImpuestoTrasladoLocalTasa", "ConceptoExImpuestoTrasladoLocalMonto", "ConceptoExLineaDeOrdenDeCompra",
        "ConceptoExNumeroOrdenDeCompra", "ConceptoExDescuentoServicio1", "ConceptoExDescuentoTasa1", "ConceptoExDescuentoMonto1",
        "ConceptoExDescuentoServicio2", "ConceptoExDescuentoTasa2", "ConceptoExDescuentoMonto2", "ConceptoExDescuentoServicio3",
        "ConceptoExDescuentoTasa3", "ConceptoExDescuentoMonto3", "ConceptoExDescuentoServicio4", "ConceptoExDescuentoTasa4",
        "ConceptoExDescuentoMonto4", "ConceptoOpcionesCuentaPredial", "ConceptoCustom1", "ConceptoCustom2",
        "ConceptoCustom3", "ConceptoCustom4", "ConceptoCustom5", "ConceptoCustom6",
        "ConceptoCustom7", "ConceptoCustom8", "ConceptoCustom9", "ConceptoCustom10",
        "ComplementoConcepto", "CoefUnit",
    };
    // The assignments, the list of names and this limit belong together. A new position needs an
    // entry in all three, and a limit raised alone would read past the end of the array.
    for (int n = 1; n <= 62; ++n) {
        // Str puts text and number fields into the same form, so "8" and 13 can be checked by one
        // comparison.
        EXPECT_EQ(Str(line.Value(Variant(int32_t{n}))), std::to_string(n)) << "position " << n;
        EXPECT_EQ(Str(line.Value(names[n - 1])), std::to_string(n)) << names[n - 1];
    }
    EXPECT_TRUE(Messages().empty());
}

TEST_F(ValueTest, Line32Writes) {
    clsDocumentItem line;
    // 2.5 and 3.5 are both needed to pin down the rounding. Rounding up would give 3 and 4,
    // cutting off would give 2 and 3, and only rounding to even gives 2 and 4.
    line.SetValue("ConceptoExLineaDeOrdenDeCompra", 2.5);
    EXPECT_EQ(line.ConceptoExLineaDeOrdenDeCompra, 2);
    line.SetValue("conceptoexlineadeordendecompra", 3.5);
    EXPECT_EQ(line.ConceptoExLineaDeOrdenDeCompra, 4) << "halves go to the even neighbour";
    // 40000 does not fit into a 16-bit integer. The write fails and the 4 from the previous write
    // remains.
    EXPECT_EQ(ErrOf([&] { line.SetValue("ConceptoExLineaDeOrdenDeCompra", 40000); }), vberr::Overflow);
    EXPECT_EQ(line.ConceptoExLineaDeOrdenDeCompra, 4);

    // Numeric text is converted on the way in. Text that is no number and Null fail with different
    // errors, and neither attempt changes the 1.5.
    line.SetValue("coefunit", "1.5");
    EXPECT_EQ(line.CoefUnit, 1.5);
    EXPECT_EQ(ErrOf([&] { line.SetValue("CoefUnit", "abc"); }), vberr::TypeMismatch);
    EXPECT_EQ(ErrOf([&] { line.SetValue("CoefUnit", Variant::Null()); }), vberr::InvalidUseOfNull);
    EXPECT_EQ(line.CoefUnit, 1.5);

    // Position 1 is Cliente, a text field, so the number 42 is stored as "42".
    line.SetValue(int32_t{1}, 42);
    EXPECT_EQ(line.Cliente, "42") << "numbers arrive in their text form";
    // Null is refused and not turned into an empty text, although a line can be asked for fields
    // that were not set. A caller with a NULL column has to convert it first.
    EXPECT_EQ(ErrOf([&] { line.SetValue("Cliente", Variant::Null()); }), vberr::InvalidUseOfNull);
    EXPECT_EQ(line.Cliente, "42");

    // Unknown names change nothing and show nothing.
    line.SetValue("ProductID", 5);
    // ProductID is a member of the line but not one of its named fields, so SetValue does not
    // reach it. Reading an unknown name would leave a message, but writing one does not.
    EXPECT_EQ(line.ProductID, 0);
    EXPECT_TRUE(Messages().empty());
    // Unlike the 4.0 line, which creates its tax collection at the first read, this one is a plain
    // pointer that stays null until it is assigned. Callers must test it before use.
    EXPECT_EQ(line.ImpuestosTrasladados, nullptr) << "a new 3.2 line holds no tax objects";
}

} // namespace
} // namespace fiscora
