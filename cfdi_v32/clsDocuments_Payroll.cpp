// The 3.2 payroll loader (Nómina 1.1): one receipt per row of the host's view
// vwCFDPayroll with the issuer of vwCFDDatosEmisor, its employee and period
// data, its single concept and totals, its four kinds of payroll lines, its
// XML and its target name.
#include "cfdi_v32/clsDocuments.h"

#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/load/LoaderSteps.h"
#include "model/clsDeduccionesDocumentItems.h"
#include "model/clsHorasExtrasDocumentItems.h"
#include "model/clsIncapacidadesDocumentItems.h"
#include "model/clsPercepcionesDocumentItems.h"
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <exception>

namespace fiscora {

namespace {

// A column that must hold a value: a Null ends the load, naming the column.
std::string PayrollRequired(Recordset& rs, const char* column) {
    const Variant v = rs.Value(column);
    // Only a Null is refused here. An empty text passes the test and goes on to the receipt, so
    // this guards against a missing value, not a blank one.
    if (v.IsNull()) RaiseError(vberr::InvalidUseOfNull, std::string("La columna ") + column + " no tiene valor");
    return Str(v);
}

// A column read straight as a number: Null, empty or not a number ends the load.
double PayrollDirect(Recordset& rs, const char* column) {
    const Variant v = rs.Value(column);
    // The text is tested before CDbl so that the error can name the column and quote what it held.
    // A text that needs NormalizeNumber first belongs in PayrollNormalized instead.
    if (v.IsNull() || Str(v).empty() || !IsNumeric(v))
        RaiseError(vberr::TypeMismatch, std::string("La columna ") + column + " no tiene un número: '" + Str(v) + "'");
    return CDbl(v);
}

// The parameter is const, so NormalizeNumber is handed a copy and the caller's value stays as it
// was.
double PayrollNormalized(const Variant& column) {
    Variant v = column;
    return CDbl(NormalizeNumber(v));
}

// A date column as "YYYY-MM-DD" ("" for a Null).
std::string PayrollDate(const Variant& column) {
    // An empty text counts as no date, like a Null, and is caught before CDate has to read it.
    if (column.IsNull() || Str(column).empty()) return {};
    return FormatDate(CDate(column), "yyyy-mm-dd");
}

// A whole-number code with at least `digits` digits ("" for a Null or an
// empty text; a text that is no number stays as it is).
std::string PayrollCode(const Variant& column, int digits) {
    const std::string text = Str(column);
    if (text.empty()) return {};
    if (!IsNumeric(column)) return text;
    // The mask is a run of zeros: with 3 digits, 2 becomes "002" and 16 becomes "016", while 1234
    // keeps all four of its digits.
    return Format(Variant(CDbl(column)), std::string(static_cast<size_t>(digits), '0'));
}

} // namespace

// Each receipt is added to the collection first and then filled inside loader::LoadOneOfBatch,
// which is handed firstFailure. An exception that reaches the outer catch is shown and ends the
// loop; the receipts added until then stay in the collection.
void clsDocuments::LoadPayroll(std::string& IDs, const Variant&, bool) {
    std::string firstFailure;
    try {
        // A blank list returns before the engine is asked for, and keeps an empty "in()" out of
        // the query.
        if (Trim(IDs).empty()) return;
        auto engine = RequireQuindleLib();
        // The list is checked before it becomes part of the SQL text below. What the check returns
        // is only shown after the loop, so missing ids do not stop the others.
        const std::string missing = loader::CheckIdList(IDs, "vwCFDPayroll", "DocumentID");
        auto dl = engine->DataLayer();
        // The issuer is read once for the whole call. Its recordset is never moved and serves each
        // receipt, so it may be closed only after the loop.
        auto issuer = dl->GetRecordset("SELECT * FROM vwCFDDatosEmisor WHERE IDEmpresa=" +
                                       std::to_string(engine->OwnedBusinessEntityID()));
        RecordsetRef rs = dl->GetRecordset("SELECT * FROM vwCFDPayroll WHERE DocumentID in(" + IDs + ")");
        for (; !rs->Eof(); rs->MoveNext()) {
            // The view gives a receipt once per docDocumentCFD row of it: a
            // receipt with two rows is loaded once, and the check of its rows
            // before sealing refuses it naming each; the rest of the list loads.
            const std::string key = "ID" + Str(rs->Value("DocumentID"));
            if (Item(Variant(key))) continue;
            // The CFD id is read and stored ahead of the guarded steps, so a receipt whose load
            // fails still carries it, and LoadPayrollRow takes it from the document.
            const int32_t cfdId = loader::NormalizedLong(rs->Value("DocumentCFDID"));
            auto current = Add(key);
            current->DocumentCFDID = cfdId;
            // The steps depend on their order: the amounts are checked before any is copied, the
            // row and the lines fill the document, and FinishDocument works on the filled result.
            loader::LoadOneOfBatch(*current, firstFailure, [&] {
                loader::RequireFiniteAmounts(*rs, "del recibo de n\xC3\xB3mina");
                LoadPayrollRow(*engine, *issuer, rs, *current);
                LoadPayrollLines(*engine, *rs, *current);
                FinishDocument(*current);
            });
        }
        rs->Close();
        issuer->Close();
        if (!firstFailure.empty()) MsgBox(firstFailure, vbInformation, "Carga de documentos");
        if (!missing.empty()) MsgBox("No existe el recibo de nómina " + missing, vbInformation, "Carga de documentos");
    } catch (const std::exception& e) {
        MsgBox(e.what(), vbInformation, "Carga de documentos");
    }
}

// The row comes as a RecordsetRef because FieldExists is given the reference itself; the other
// reads go through the plain reference taken from it.
void clsDocuments::LoadPayrollRow(IHostEngine& engine, Recordset& issuer, RecordsetRef& rowRef, clsDocument& doc) {
    Recordset& row = *rowRef;
    const int32_t cfdId = doc.DocumentCFDID;
    doc.DocumentType = 11;
    doc.TipoDeComprobante = "RECIBO_DE_NOMINA";
    doc.DocumentID = CLng(row.Value("DocumentID"));
    // Hosts that share one CFD numbering keep their payroll ids in a range of millions.
    const double range = PayrollNormalized(GetEngineParameter("CFDDocumentIDRange"));
    // With a range of 3, id 125 becomes 3000125. The sum is made in double, so the multiplication
    // cannot overflow an integer, but the result must still fit what CLng returns.
    if (range > 0) doc.DocumentID = CLng(Variant(static_cast<double>(doc.DocumentID) + range * 1000000.0));
    doc.DocumentCFDID = cfdId;
    doc.EmployeeID = loader::NormalizedLong(row.Value("EmployeeID"));
    // The three names are the payroll view's columns for cancelled status, series and folio, which
    // the shared header step takes as parameters.
    LoadReceiptHeader(row, issuer, doc, ReceiptColumns{"CFDStatusCancelledID", "Serie", "Folio"});
    doc.NumeroInterno = std::to_string(doc.DocumentCFDID);
    // An account already on the document is kept. Otherwise the host's setting is used, and the
    // fixed text only when that setting is empty too.
    if (doc.NumCtaPago.empty()) {
        doc.NumCtaPago = Str(engine.GetDefaultValue("MetodoDePagoNoIdentificado"));
        if (doc.NumCtaPago.empty()) doc.NumCtaPago = "No Identificado";
    }
    // The pointers stand in column order, so index 0 is Custom1 and index 9 is Custom10. The loop
    // below relies on this and on the array's length of ten.
    std::string* customs[] = {&doc.Custom1, &doc.Custom2, &doc.Custom3, &doc.Custom4, &doc.Custom5,
                              &doc.Custom6, &doc.Custom7, &doc.Custom8, &doc.Custom9, &doc.Custom10};
    for (int i = 0; i < 10; ++i) {
        const std::string column = "Custom" + std::to_string(i + 1);
        // The custom columns are optional in the view: one that does not exist is skipped and
        // leaves its field untouched.
        if (engine.FieldExists(column, rowRef)) *customs[i] = Str(row.Value(column));
    }

    doc.EmisorRegistroPatronal = Str(issuer.Value("EmisorRegistroPatronal"));

    // The employee as receiver.
    LoadReceiptReceiver(row, doc);
    doc.MetodoDePago = Str(row.Value("MetodoDePago"));
    // A Null exchange rate ends this receipt's load, whereas the neighbouring columns read with
    // Str may be empty.
    doc.TipoDeCambio = PayrollRequired(row, "TipoDeCambio");
    doc.ReceptorNumEmpleado = Str(row.Value("ReceptorNumEmpleado"));
    doc.ReceptorCURP = Str(row.Value("ReceptorCURP"));
    doc.ReceptorTipoRegimen = Str(row.Value("ReceptorTipoRegimen"));
    doc.ReceptorNumSeguridadSocial = Str(row.Value("ReceptorNumSeguridadSocial"));
    doc.FechaPago = PayrollRequired(row, "FechaPago");
    doc.FechaInicial = PayrollDate(row.Value("FechaInicial"));
    doc.FechaFinal = PayrollDate(row.Value("FechaFinal"));
    // The days pass through a number and back to text, so the receipt gets the number's own form
    // and not the column's formatting.
    doc.NumDiasPagados = Str(Variant(PayrollNormalized(row.Value("NumDiasPagados"))));
    doc.Departamento = Str(row.Value("Departamento"));
    doc.CLABE = Str(row.Value("CLABE"));
    // Bank codes are padded to three digits: 72 becomes "072".
    doc.Banco = PayrollCode(row.Value("Banco"), 3);
    doc.FechaIngreso = PayrollDate(row.Value("FechaIngreso"));
    doc.Antiguedad = Str(row.Value("Antiguedad"));
    doc.Puesto = Str(row.Value("Puesto"));
    doc.TipoContrato = Str(row.Value("TipoContrato"));
    doc.TipoJornada = Str(row.Value("TipoJornada"));
    doc.PeriodicidadPago = Str(row.Value("PeriodicidadPago"));
    doc.SalarioBaseCotApor = Str(row.Value("SalarioBaseCotApor"));
    doc.RiesgoPuesto = Str(row.Value("RiesgoPuesto"));
    doc.SalarioDiarioIntegrado = Str(row.Value("SalarioDiarioIntegrado"));

    // The receipt's single concept and its totals.
    doc.ConceptoCantidad = PayrollRequired(row, "ConceptoCantidad");
    doc.ConceptoUnidadDeMedida = PayrollRequired(row, "ConceptoUnidadDeMedida");
    doc.ConceptoCodigo = PayrollRequired(row, "ConceptoCodigo");
    doc.ConceptoDescription = PayrollRequired(row, "ConceptoDescription");
    doc.Moneda = Str(row.Value("Moneda"));
    doc.SubTotal = Str(row.Value("SubTotal"));
    doc.Total = Str(row.Value("Total"));
    doc.TotalPercepcionesGravado = Str(row.Value("TotalPercepcionesGravado"));
    doc.TotalPercepcionesExento = Str(row.Value("TotalPercepcionesExento"));
    doc.TotalDeduccionesGravado = Str(row.Value("TotalDeduccionesGravado"));
    doc.TotalDeduccionesExento = Str(row.Value("TotalDeduccionesExento"));
    doc.TotalIncapacidades = PayrollRequired(row, "TotalIncapacidades");
    doc.TotalHorasExtras = PayrollRequired(row, "TotalHorasExtras");
    doc.Descuento = Str(row.Value("Descuento"));
    doc.TotalRetencionesFederales = PayrollDirect(row, "TotalRetencionesFederales");
    // The sum reads back the texts stored above, so it must follow those assignments. Taxed 5000,
    // exempt 300 and overtime 450 give 5750; TotalIncapacidades takes no part, and nothing is
    // rounded here.
    const double perceptions = (PayrollNormalized(Variant(doc.TotalPercepcionesGravado)) +
                                PayrollNormalized(Variant(doc.TotalPercepcionesExento))) +
                               PayrollNormalized(Variant(doc.TotalHorasExtras));
    doc.TotalPercepciones = Str(Variant(perceptions));
}

// The four kinds of lines are read one after another through the same recordset variable, each
// closed before the next query. An exception in any line leaves the method, so the later kinds are
// not read.
void clsDocuments::LoadPayrollLines(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    auto dl = engine.DataLayer();
    // The id is taken from the row and not from doc.DocumentID, which may already be shifted by
    // the range; the line views would find nothing under the shifted id.
    const std::string id = Str(row.Value("DocumentID"));
    // Each line view must have the columns DocumentID and LineNumber; the latter fixes the order
    // in which lines enter the document.
    auto query = [&](const char* view) {
        return dl->GetRecordset(std::string("SELECT * FROM ") + view + " WHERE DocumentID = " + id +
                                " ORDER BY LineNumber");
    };
    auto key = [](Recordset& rs) { return "ID" + Str(rs.Value("DocumentItemID")); };

    auto rs = query("vwCFDPayrollItemPercepciones");
    for (; !rs->Eof(); rs->MoveNext()) {
        // The check runs before Add, so a line with an amount that is not finite never enters the
        // collection.
        loader::RequireFiniteAmounts(*rs, "de la percepci\xC3\xB3n '" + Str(rs->Value("Concepto")) + "'");
        // Perceptions are filed without a collection key: one id may repeat.
        auto line = doc.PercepcionesDocumentItems()->Add(key(*rs), std::string());
        line->TipoPercepcion = PayrollCode(rs->Value("TipoPercepcion"), 3);
        line->Clave = Str(rs->Value("Clave"));
        // A line without its own key gets the type's code in four digits: type 1 gives
        // TipoPercepcion "001" and Clave "0001".
        if (line->Clave.empty()) line->Clave = PayrollCode(rs->Value("TipoPercepcion"), 4);
        line->Concepto = Str(rs->Value("Concepto"));
        line->Exento = PayrollNormalized(rs->Value("Exento"));
        line->Gravado = PayrollNormalized(rs->Value("Gravado"));
    }
    rs->Close();

    rs = query("vwCFDPayrollItemDeducciones");
    for (; !rs->Eof(); rs->MoveNext()) {
        loader::RequireFiniteAmounts(*rs, "de la deducci\xC3\xB3n '" + Str(rs->Value("Concepto")) + "'");
        // Here the item id is the collection key, as for the incapacity and overtime lines below;
        // only the perceptions go without one.
        auto line = doc.DeduccionesDocumentItems()->Add(key(*rs));
        line->TipoDeduccion = PayrollCode(rs->Value("TipoDeduccion"), 3);
        line->Clave = Str(rs->Value("Clave"));
        // The same substitute as for the perceptions: type 2 without a key gives Clave "0002".
        if (line->Clave.empty()) line->Clave = PayrollCode(rs->Value("TipoDeduccion"), 4);
        line->Concepto = Str(rs->Value("Concepto"));
        line->Exento = PayrollNormalized(rs->Value("Exento"));
        line->Gravado = PayrollNormalized(rs->Value("Gravado"));
    }
    rs->Close();

    rs = query("vwCFDPayrollItemIncapacidades");
    for (; !rs->Eof(); rs->MoveNext()) {
        loader::RequireFiniteAmounts(*rs, "de la incapacidad de tipo " + Str(rs->Value("TipoIncapacidad")));
        auto line = doc.IncapacidadesDocumentItems()->Add(key(*rs));
        line->TipoIncapacidad = PayrollCode(rs->Value("TipoIncapacidad"), 3);
        line->Dias = Str(rs->Value("Dias"));
        // The discount is read strictly: a Null or a text that is no number ends the receipt's
        // load, while Dias above is copied as text.
        line->Descuento = PayrollDirect(*rs, "Descuento");
    }
    rs->Close();

    rs = query("vwCFDPayrollItemHorasExtras");
    for (; !rs->Eof(); rs->MoveNext()) {
        loader::RequireFiniteAmounts(*rs, "de las horas extra de tipo " + Str(rs->Value("TipoHoras")));
        auto line = doc.HorasExtrasDocumentItems()->Add(key(*rs));
        line->TipoHoras = PayrollCode(rs->Value("TipoHoras"), 3);
        // The days are normalized first, but the hours and the amount below are read directly and
        // must already be numbers.
        line->Dias = static_cast<float>(PayrollNormalized(rs->Value("Dias")));
        line->Horas = static_cast<float>(PayrollDirect(*rs, "Horas"));
        // The paid amount comes from the view's column Total, not from one of the same name.
        line->ImportePagado = PayrollDirect(*rs, "Total");
    }
    rs->Close();
}

} // namespace fiscora
