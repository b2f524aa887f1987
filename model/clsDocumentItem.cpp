/*
 * Gives a document line access to its fields by position number or name, through one table that
 * pairs each column with a pointer to the member. Value and SetValue both look the column up with
 * FindColumn and then work on the line they are called for, so a field of a type already in use
 * needs only a new table row to be read and written. The unit coefficient and the expanded
 * complement are instead worked out by shared helpers from the line's ids and unit.
 */
#include "model/clsDocumentItem.h"

#include "model/FieldLookup.h"
#include "model/LineComplement.h"
#include "model/UnitCoefficient.h"

#include <variant>

namespace fiscora {

namespace {

using TextField = std::string clsDocumentItem::*;
using NumberField = double clsDocumentItem::*;
using IntegerField = int16_t clsDocumentItem::*;

// One row of the table: the number and the name are two ways to the same field, so both must be
// unique or the earlier row hides the later one.
struct ColumnEntry {
    int number;
    const char* name;
    // Holds a pointer to a member and not a value, so one constant table serves all lines. A new
    // field type also needs a branch in SetValue, which would otherwise ignore the write without
    // an error.
    std::variant<TextField, NumberField, IntegerField> field;
};

// The fields reachable through Value, in position-number order. A number is
// tested before a name; the first match decides.
const ColumnEntry kColumns[] = {
    {1, "Cliente", &clsDocumentItem::Cliente},
    {2, "ConceptoCantidad", &clsDocumentItem::ConceptoCantidad},
    {3, "ConceptoUnidadDeMedida", &clsDocumentItem::ConceptoUnidadDeMedida},
    {4, "ConceptoCodigo", &clsDocumentItem::ConceptoCodigo},
    {5, "ConceptoDescription", &clsDocumentItem::ConceptoDescription},
    {6, "ConceptoValorUnitario", &clsDocumentItem::ConceptoValorUnitario},
    {7, "ConceptoImporte", &clsDocumentItem::ConceptoImporte},
    {8, "ConceptoNumeroDePedimento", &clsDocumentItem::ConceptoNumeroDePedimento},
    {9, "ConceptoFechaDePedimento", &clsDocumentItem::ConceptoFechaDePedimento},
    {10, "ConceptoNombreDeAduana", &clsDocumentItem::ConceptoNombreDeAduana},
    {11, "ConceptoExPrecioLista", &clsDocumentItem::ConceptoExPrecioLista},
    {12, "ConceptoExImporteLista", &clsDocumentItem::ConceptoExImporteLista},
    {13, "ConceptoExDescuentoBase", &clsDocumentItem::ConceptoExDescuentoBase},
    {14, "ConceptoExDescuentoTasa", &clsDocumentItem::ConceptoExDescuentoTasa},
    {15, "ConceptoExDescuentoMonto", &clsDocumentItem::ConceptoExDescuentoMonto},
    {16, "ConceptoExCodigoEAN", &clsDocumentItem::ConceptoExCodigoEAN},
    {17, "ConceptoExComments", &clsDocumentItem::ConceptoExComments},
    {18, "ConceptoExImpuestoBase", &clsDocumentItem::ConceptoExImpuestoBase},
    {19, "ConceptoExImpuestoTasa", &clsDocumentItem::ConceptoExImpuestoTasa},
    {20, "ConceptoExImpuestoMonto", &clsDocumentItem::ConceptoExImpuestoMonto},
    {21, "ConceptoExRetencionIVABase", &clsDocumentItem::ConceptoExRetencionIVABase},
    {22, "ConceptoExRetencionIVATasa", &clsDocumentItem::ConceptoExRetencionIVATasa},
    {23, "ConceptoExRetencionIVAMonto", &clsDocumentItem::ConceptoExRetencionIVAMonto},
    {24, "ConceptoExRetencionISRBase", &clsDocumentItem::ConceptoExRetencionISRBase},
    {25, "ConceptoExRetencionISRTasa", &clsDocumentItem::ConceptoExRetencionISRTasa},
    {26, "ConceptoExRetencionISRMonto", &clsDocumentItem::ConceptoExRetencionISRMonto},
    {27, "ConceptoExIEPSBase", &clsDocumentItem::ConceptoExIEPSBase},
    {28, "ConceptoExIEPSTasa", &clsDocumentItem::ConceptoExIEPSTasa},
    {29, "ConceptoExIEPSMonto", &clsDocumentItem::ConceptoExIEPSMonto},
    {30, "ConceptoExImpuestoRetenidoLocalBase", &clsDocumentItem::ConceptoExImpuestoRetenidoLocalBase},
    {31, "ConceptoExImpuestoRetenidoLocalTasa", &clsDocumentItem::ConceptoExImpuestoRetenidoLocalTasa},
    {32, "ConceptoExImpuestoRetenidoLocalMonto", &clsDocumentItem::ConceptoExImpuestoRetenidoLocalMonto},
    {33, "ConceptoExImpuestoTrasladoLocalBase", &clsDocumentItem::ConceptoExImpuestoTrasladoLocalBase},
    {34, "ConceptoExImpuestoTrasladoLocalTasa", &clsDocumentItem::ConceptoExImpuestoTrasladoLocalTasa},
    {35, "ConceptoExImpuestoTrasladoLocalMonto", &clsDocumentItem::ConceptoExImpuestoTrasladoLocalMonto},
    {36, "ConceptoExLineaDeOrdenDeCompra", &clsDocumentItem::ConceptoExLineaDeOrdenDeCompra},
    {37, "ConceptoExNumeroOrdenDeCompra", &clsDocumentItem::ConceptoExNumeroOrdenDeCompra},
    {38, "ConceptoExDescuentoServicio1", &clsDocumentItem::ConceptoExDescuentoServicio1},
    {39, "ConceptoExDescuentoTasa1", &clsDocumentItem::ConceptoExDescuentoTasa1},
    {40, "ConceptoExDescuentoMonto1", &clsDocumentItem::ConceptoExDescuentoMonto1},
    {41, "ConceptoExDescuentoServicio2", &clsDocumentItem::ConceptoExDescuentoServicio2},
    {42, "ConceptoExDescuentoTasa2", &clsDocumentItem::ConceptoExDescuentoTasa2},
    {43, "ConceptoExDescuentoMonto2", &clsDocumentItem::ConceptoExDescuentoMonto2},
    {44, "ConceptoExDescuentoServicio3", &clsDocumentItem::ConceptoExDescuentoServicio3},
    {45, "ConceptoExDescuentoTasa3", &clsDocumentItem::ConceptoExDescuentoTasa3},
    {46, "ConceptoExDescuentoMonto3", &clsDocumentItem::ConceptoExDescuentoMonto3},
    {47, "ConceptoExDescuentoServicio4", &clsDocumentItem::ConceptoExDescuentoServicio4},
    {48, "ConceptoExDescuentoTasa4", &clsDocumentItem::ConceptoExDescuentoTasa4},
    {49, "ConceptoExDescuentoMonto4", &clsDocumentItem::ConceptoExDescuentoMonto4},
    {50, "ConceptoOpcionesCuentaPredial", &clsDocumentItem::ConceptoOpcionesCuentaPredial},
    {51, "ConceptoCustom1", &clsDocumentItem::ConceptoCustom1},
    {52, "ConceptoCustom2", &clsDocumentItem::ConceptoCustom2},
    {53, "ConceptoCustom3", &clsDocumentItem::ConceptoCustom3},
    {54, "ConceptoCustom4", &clsDocumentItem::ConceptoCustom4},
    {55, "ConceptoCustom5", &clsDocumentItem::ConceptoCustom5},
    {56, "ConceptoCustom6", &clsDocumentItem::ConceptoCustom6},
    {57, "ConceptoCustom7", &clsDocumentItem::ConceptoCustom7},
    {58, "ConceptoCustom8", &clsDocumentItem::ConceptoCustom8},
    {59, "ConceptoCustom9", &clsDocumentItem::ConceptoCustom9},
    {60, "ConceptoCustom10", &clsDocumentItem::ConceptoCustom10},
    {61, "ComplementoConcepto", &clsDocumentItem::ComplementoConcepto},
    {62, "CoefUnit", &clsDocumentItem::CoefUnit},
};

// Finds the row for a number or a name and returns nullptr when there is none, which callers must
// test. The pointer leads into the static table, so it stays valid after the call.
const ColumnEntry* FindColumn(const Variant& colIndex) {
    // A Boolean is kept out so that True or False is not taken for a position.
    const bool byNumber = colIndex.IsNumber() && !colIndex.IsBoolean();
    const double number = byNumber ? CDbl(colIndex) : 0.0;
    // A text is compared with names only: "2" does not find column 2.
    const std::string name = colIndex.IsString() ? colIndex.AsString() : std::string();
    for (const auto& c : kColumns) {
        // The comparison is exact, without rounding: 2.0 finds ConceptoCantidad, while 2.5 finds
        // nothing.
        if (byNumber && number == c.number) return &c;
        if (colIndex.IsString() && SameFieldName(name, c.name)) return &c;
    }
    return nullptr;
}

} // namespace

Variant clsDocumentItem::Value(const Variant& ColIndex) const {
    const ColumnEntry* c = FindColumn(ColIndex);
    if (!c) {
        // An unknown column is reported when read, whereas SetValue skips it silently.
        ReportFieldNotFound(Str(ColIndex));
        return Variant();
    }
    // The visit picks the member type held by the row, so the Variant is built from a text, a
    // double or a 16-bit integer as the field requires.
    return std::visit([this](auto member) { return Variant(this->*member); }, c->field);
}

void clsDocumentItem::SetValue(const Variant& ColIndex, const Variant& value) {
    const ColumnEntry* c = FindColumn(ColIndex);
    if (!c) return;
    // Convert first: a value that does not convert raises and leaves the field.
    if (auto p = std::get_if<TextField>(&c->field)) {
        std::string text = CStr(value);
        // Here p points to the member pointer in the table: *p fetches it and ->* applies it to
        // this line.
        this->**p = std::move(text);
    } else if (auto p = std::get_if<NumberField>(&c->field)) {
        this->**p = CDbl(value);
    } else if (auto p = std::get_if<IntegerField>(&c->field)) {
        this->**p = CInt(value);
    }
}

// Works from the current product and unit at each call and neither reads nor updates CoefUnit, so
// column 62 shows only what was stored there. Without a matching conversion the result is 1, which
// leaves a multiplied quantity unchanged.
double clsDocumentItem::GetCoefUnit() const { return UnitCoefficient(ProductID, ConceptoUnidadDeMedida); }

// The helper knows the line only by the ids passed here, so DocumentItemID and ProductID must be
// set first. The result goes to the caller and is not stored in ComplementoConcepto.
std::string clsDocumentItem::GetComplementoConcepto(int32_t AddendaDefinicionID, const std::string& xmlDoc) const {
    return ExpandLineComplement(AddendaDefinicionID, xmlDoc, DocumentItemID, ProductID);
}

} // namespace fiscora
