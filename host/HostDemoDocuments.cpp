/*
 * Adds sales documents, a transfer with its waybill, generated invoices and invoices for earlier
 * CFDI versions to a demo database. Documents are described in memory as a Doc with its Line
 * entries, Insert writes them with provisional totals, and PriceDocument replaces the document's
 * totals with those of the calculation library. Rows that influence the price, such as local taxes
 * or a changed tax type, must therefore be in place before PriceDocument runs. Each public Add
 * method works in one transaction, so a failure undoes its whole batch and the exception goes on
 * to the caller.
 */
#include "host/HostDemoDocuments.h"

#include "platform/db/Sql.h"
#include "platform/engine/DocCalc.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <cmath>

namespace fiscora {

namespace {

// Catalogues, parties, products, depots and terms the loader reads.
const char* kLoaderData = R"SQL(
INSERT OR REPLACE INTO engDefaultValue (DefaultKey, DefaultValue) VALUES ('DecimalsOtherAmount', '2');
INSERT OR IGNORE INTO engCurrency (CurrencyID, Code, Name) VALUES (9, 'XXX', 'Sin moneda');
INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID, DefaultAddendaID) VALUES (3, 0, 0);

INSERT INTO vwcboAnexo20v33_RegimenFiscal (ID, Clave, "Value") VALUES
 (1, '601', '601 General de Ley Personas Morales'),
 (2, '603', '603 Personas Morales con Fines no Lucrativos'),
 (3, '612', '612 Personas Físicas con Actividades Empresariales y Profesionales'),
 (4, '616', '616 Sin obligaciones fiscales'),
 (5, '626', '626 Régimen Simplificado de Confianza');

INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName, CountryID) VALUES
 (5, 'GLOBAL IMPORTS LLC', 840), (6, 'JUAN PEREZ PEREZ', 412);
INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName, BusinessEntityEmail, RegimenFiscal,
 AddressFiscalStreet, AddressFiscalZipCode, AddressFiscalCity, AddressFiscalState, AddressFiscalCountryCode, NumRegIdTrib) VALUES
 (5, 'XEXX010101000', 'GLOBAL IMPORTS LLC', 'purchasing@example.com', '616', '100 Main St', '78701', 'Austin', 'TX', 'USA', '123456789'),
 (6, 'PEPJ800101AB1', 'JUAN PEREZ PEREZ', NULL, '612', 'Calle 5 de Mayo 12', '42501', 'Pachuca', 'Hidalgo', 'MEX', NULL);
UPDATE orgBusinessEntity SET CompanyTypeName = '601 General de Ley Personas Morales' WHERE BusinessEntityID IN (1, 2, 4);
UPDATE orgBusinessEntity SET CompanyTypeName = '616 Sin obligaciones fiscales' WHERE BusinessEntityID IN (3, 5);
UPDATE orgBusinessEntity SET CompanyTypeName = '612 Personas Físicas con Actividades Empresariales y Profesionales' WHERE BusinessEntityID = 6;
INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey, UsoCFDI, AddendaDefinicionID) VALUES
 (5, 1, 'C0005', 'S01', 9999);

INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit, UnitFiscal, ClaveProdServ, ObjetoImp, UnitPrice, TaxTypeID, DesglosarPartesEnXML) VALUES
 (5, 'GAS-MAG', 'Gasolina magna', 1, 'Litro', 'LTR', '15101514', '02', 24.5, 3, 0),
 (6, 'KIT-ESC', 'Kit escolar', 1, 'Kit', 'KT', '44121700', '02', 700, 3, 1),
 (7, 'LAP-01', 'Computadora portátil', 1, 'Pieza', 'H87', '43211503', '02', 15000, 3, 0),
 (8, 'IMP-01', 'Impresora importada', 1, 'Pieza', 'H87', '43212105', '02', 2500, 3, 0),
 (9, 'HOSP', 'Hospedaje', 2, 'Noche', 'E48', '90111800', '02', 1500, 3, 0),
 (10, 'COLEG', 'Colegiatura', 2, 'Servicio', 'E48', '86121700', '02', 3200, 1, 0),
 (11, 'BEB-EN', 'Bebida energizante', 1, 'Pieza', 'H87', '50202300', '02', 35, 5, 0),
 (12, 'FRONT', 'Servicio en zona fronteriza', 2, 'Servicio', 'E48', '80101500', '02', 1200, 6, 0),
 (13, 'HON', 'Honorarios profesionales', 2, 'Servicio', 'E48', '80101500', '02', 15000, 4, 0);
-- For the loaders that price lines from the tax catalogue: an IEPS a
-- customer that breaks IEPS out sees apart (ShowTaxID), an IEPS by a fixed
-- amount per unit, and a soft drink with a quota per unit that bears IVA.
INSERT INTO engTaxItem (TaxItemID, TaxID, TaxItemName, TipoFactor, TaxPerc, TaxAmount, Retention, IVASobreIEPS,
 RegionalTaxID, ShowTaxID) VALUES
 (51, 3, 'IEPS 8% a la vista', 'Tasa', 8, 0, 0, 1, 0, 1),
 (52, 3, 'IEPS cuota por pieza', 'Cuota', 0, 0.5, 0, 0, 0, 0);
INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES (51, 'IEPS 8% a la vista e IVA 16%'), (52, 'IEPS cuota e IVA 16%');
INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES (51, 51), (51, 1), (52, 52), (52, 1);
INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit, UnitFiscal, ClaveProdServ, ObjetoImp, UnitPrice, TaxTypeID, DesglosarPartesEnXML, Cuota, CuotaIVAsIEPS) VALUES
 (51, 'REF-600', 'Refresco 600 ml', 1, 'Pieza', 'H87', '50202306', '02', 15, 51, 0, 1.2, 1);
UPDATE orgProduct SET ClaveUnidad = UnitFiscal;
INSERT INTO orgProductComponent (ProductID, ComponentProductID, Quantity, Unit, Description, UnitPrice) VALUES
 (6, 2, 2, 'Pieza', 'Libro de texto', 320), (6, 3, 1, 'Caja', 'Marcadores (caja con 12)', 180);

INSERT INTO orgAddressDetail (AddressDetailID, Street, City, State, ZipCode) VALUES
 (1, 'Av. Gregorio Méndez 200', 'Villahermosa', 'Tabasco', '86000');
INSERT INTO orgDepot (DepotID, DepotName, AddressDetailID) VALUES (1, 'Sucursal Villahermosa', 1), (2, 'Bodega sin domicilio', 0);
INSERT INTO orgDepot (DepotID, DepotName, AddressDetailID, DeletedOn) VALUES (3, 'Sucursal cerrada', 1, '2024-01-31 00:00:00');
INSERT INTO engPaymentTerm (PaymentTermID, PaymentTermName, Days) VALUES (1, 'Contado', 0), (2, 'Crédito 30 días', 30);

INSERT INTO docProductImport (ProductImportID, ProductImportNumber, ClavePedimento, DateImport, Customs) VALUES
 (1, 'IMP-2024-001', '24 47 3807 4001234', '2024-04-10 00:00:00', 'Nuevo Laredo'),
 (2, 'IMP-2024-002', '244738074001235', '2024-04-22 00:00:00', 'Nuevo Laredo');

UPDATE engAddendaDefinicion SET
 xsi = 'http://www.sat.gob.mx/ComercioExterior20 http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior20/ComercioExterior20.xsd',
 xmlns = 'xmlns:cce20="http://www.sat.gob.mx/ComercioExterior20"'
 WHERE AddendaDefinicionID = 2;
UPDATE engAddendaDefinicion SET
 xsi = 'http://www.sat.gob.mx/iedu http://www.sat.gob.mx/sitio_internet/cfd/iedu/iedu.xsd',
 xmlns = 'xmlns:iedu="http://www.sat.gob.mx/iedu"'
 WHERE AddendaDefinicionID = 3;

-- The host's own demo invoices get the CFDI data a load reads.
INSERT INTO docDocumentCFD (DocumentID, ReceptorUsoCFDI, MetodoPago, FormaPago)
SELECT DocumentID, UsoCFDI, MetodoPago, FormaPago FROM docDocument
WHERE DocumentID NOT IN (SELECT DocumentID FROM docDocumentCFD);
)SQL";

// One document line. The constructor lets the document lists name just the leading values: {1, 8,
// 850} is 8 units of product 1 at 850, with no discount and the product's own tax type. Key,
// description and unit are not held here, because Insert copies them from the product's row.
struct Line {
    Line(int product_, double qty_, double price_, double discount_ = 0, int taxType_ = -1, double iepsQuota_ = 0,
         int thirdParty_ = 0, std::string predial_ = {}, std::string objeto_ = "02")
        : product(product_), qty(qty_), price(price_), discount(discount_), taxType(taxType_), iepsQuota(iepsQuota_),
          thirdParty(thirdParty_), predial(std::move(predial_)), objeto(std::move(objeto_)) {}
    int product;
    double qty;
    double price;
    double discount;     // a fraction (0.1 for 10 %), as the host stores it
    // Any negative value makes Insert take the product's tax type. Zero is not a default: it is
    // stored as 0, which the transfer's lines use.
    int taxType;         // -1: the product's
    double iepsQuota;    // IEPS per unit
    int thirdParty;
    std::string predial;
    std::string objeto;
};

// What a document needs beyond its lines. The defaults describe a peso invoice (type 5, module 1)
// to customer 4, paid at once, so the callers set just what differs. The owning company is not a
// field: Insert writes entity 1 for each document.
struct Doc {
    std::string name;
    int type = 5;
    int module = 1;
    int customer = 4;
    std::string series, folio, date;
    int currency = 3;  // the peso
    double rate = 1;
    std::string forma = "03", metodo = "PUE", uso = "G03";
    double globalDiscount = 0;  // a fraction
    int depot = 0;
    int term = 0;
    std::string exportId = "01";
    std::vector<Line> lines;
};

std::string DemoDocNum(double d) { return DoubleToText(d); }
std::string DemoDocId(int32_t n) { return std::to_string(n); }

// The rowid of the connection's latest insert, so call it before any other insert. It reports the
// earlier row's id when the last statement inserted nothing.
int32_t LastId(IDataLayer& dl) { return CLng(dl.ExecuteScalar("SELECT last_insert_rowid()")); }

// The document, its lines (line totals as the host's document form leaves
// them; the document's totals come from PriceDocument) and its CFDI row; the
// line ids in `items`.
int32_t Insert(IDataLayer& dl, const Doc& d, std::vector<int32_t>& items) {
    // A provisional sum, not rounded and without the global discount, stored as both SubTotal and
    // Total. For B-2001 it is 22,259, although the document has a global discount of 5 %.
    // PriceDocument overwrites both, so a document that skips it keeps these figures.
    double subTotal = 0;
    for (const auto& l : d.lines) subTotal += l.qty * l.price * (1 - l.discount);
    dl.ExecuteNonQuery(
        "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, Folio, "
        "DateDocument, CurrencyID, Rate, PaymentTermID, FormaPago, MetodoPago, UsoCFDI, ExportID, DiscountGlobalPerc, "
        "DepotID, SubTotal, Total) VALUES (1, " + DemoDocId(d.customer) + ", " + DemoDocId(d.module) + ", " + DemoDocId(d.type) + ", " +
        SqlQuote(d.series) + ", " + SqlQuote(d.folio) + ", " + SqlQuote(d.date) + ", " + DemoDocId(d.currency) + ", " +
        DemoDocNum(d.rate) + ", " + DemoDocId(d.term) + ", " + SqlQuote(d.forma) + ", " + SqlQuote(d.metodo) + ", " +
        SqlQuote(d.uso) + ", " + SqlQuote(d.exportId) + ", " + DemoDocNum(d.globalDiscount) + ", " + DemoDocId(d.depot) + ", " +
        DemoDocNum(subTotal) + ", " + DemoDocNum(subTotal) + ")");
    // Taken before the lines go in, since their inserts change what LastId returns.
    const int32_t docId = LastId(dl);
    int lineNo = 0;
    // The callers pass the same vector for document after document. Clearing it makes items[0] the
    // first line of the document just inserted, so line ids have to be used before the next
    // Insert.
    items.clear();
    for (const auto& l : d.lines) {
        const std::string p = DemoDocId(l.product);
        // Line totals are rounded to cents one by one, after the line's discount: 12 units at 180
        // less 10 % give 1944. PriceDocument leaves out lines whose Total is 0, so this value also
        // decides whether a line is priced.
        const double total = std::round(l.qty * l.price * (1 - l.discount) * 100) / 100;
        // The row is built by a SELECT on orgProduct, which supplies key, description, unit and,
        // for a negative taxType, the tax type. The product has to exist: for an unknown id the
        // SELECT yields no row, nothing is inserted and no error is raised, and the id pushed
        // below would be that of an earlier insert.
        dl.ExecuteNonQuery(
            "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
            "UnitPrice, DiscountPerc, TaxTypeID, IEPSAmount, ThirdPartyInformation, CuentaPredial, ObjetoImpuesto, Total) "
            "SELECT " + DemoDocId(docId) + ", " + DemoDocId(++lineNo) + ", ProductID, ProductKey, Description, Unit, " + DemoDocNum(l.qty) +
            ", " + DemoDocNum(l.price) + ", " + DemoDocNum(l.discount) + ", " +
            (l.taxType < 0 ? std::string("TaxTypeID") : DemoDocId(l.taxType)) + ", " + DemoDocNum(l.iepsQuota) + ", " +
            DemoDocId(l.thirdParty) + ", " + (l.predial.empty() ? std::string("NULL") : SqlQuote(l.predial)) + ", " +
            SqlQuote(l.objeto) + ", " + DemoDocNum(total) + " FROM orgProduct WHERE ProductID = " + p);
        items.push_back(LastId(dl));
    }
    // An empty payment method or form becomes NULL in this row, whereas docDocument above gets the
    // empty text itself. The transfer relies on this, as it has neither.
    dl.ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, ReceptorUsoCFDI, MetodoPago, FormaPago) VALUES (" +
                       DemoDocId(docId) + ", " + SqlQuote(d.uso) + ", " + (d.metodo.empty() ? "NULL" : SqlQuote(d.metodo)) +
                       ", " + (d.forma.empty() ? "NULL" : SqlQuote(d.forma)) + ")");
    return docId;
}

// The per-line complement of the customers whose definition is one: every
// line gets the student's data it asks for.
void FillLineComplementValues(IDataLayer& dl) {
    // The cross join gives three rows per line, for items 9, 10 and 11. The query goes over the
    // lines of all documents, not just the new ones, and OR IGNORE passes over rows that would
    // break a unique key. The ID column of orgAddendaValor depends on the item: here it is the
    // document line, for items 1, 5 and 6 the document, and for items 7, 8 and 441 the product.
    dl.ExecuteNonQuery(
        "INSERT OR IGNORE INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) "
        "SELECT i.DocumentItemID, v.ItemID, v.Valor FROM docDocumentItem i "
        "INNER JOIN docDocument d ON d.DocumentID = i.DocumentID "
        "INNER JOIN orgCustomer c ON c.BusinessEntityID = d.BusinessEntityID AND c.OwnedBusinessEntityID = "
        "d.OwnedBusinessEntityID AND c.AddendaDefinicionID = 3 "
        "CROSS JOIN (SELECT 9 AS ItemID, 'María Pérez López' AS Valor UNION ALL SELECT 10, 'PELM050101MHGRPRA1' "
        "UNION ALL SELECT 11, 'Primaria') v");
}

} // namespace

// The totals the host's document form stores: the host's calculation library
// prices the lines (global discount, line discounts, taxes by tax type, IEPS
// by rate or quota) and the document's local taxes, as a load hands them to
// it, so the row's Total is the Total of the CFDI stamped from it.
void HostDemoDocuments::PriceDocument(HostEngine& engine, int32_t docId) {
    // Works from the database alone, not from the Doc, so it prices the rows as they stand at the
    // time of the call, including changes made to them after Insert. The lines' own totals are
    // read but not changed.
    auto dl = engine.DataLayer();
    const std::string id = DemoDocId(docId);
    auto head = dl->GetRecordset("SELECT BusinessEntityID, CurrencyID, DiscountGlobalPerc FROM docDocument WHERE "
                                 "DocumentID = " + id);
    // An id without a document is passed over quietly: nothing is calculated or written.
    if (head->Eof()) {
        dl->Dispose(head);
        return;
    }
    auto ctx = engine.CreateDocContext();
    // shared_from_this needs an engine that a shared_ptr already owns; an engine on the stack
    // would make this throw.
    ctx->SetEngine(engine.shared_from_this());
    ctx->SetSwitch(true);
    auto calc = ctx->NewCalculator();
    // The customer, the global discount and the currency are copied out of the header before its
    // recordset is disposed of.
    calc->SetBusinessEntityID(CLng(head->Value("BusinessEntityID")));
    calc->SetDiscountGlobalPerc(engine.GetValue(head->Value("DiscountGlobalPerc")));
    calc->SetCurrencyID(CLng(Variant(engine.GetValue(head->Value("CurrencyID")))));
    dl->Dispose(head);
    // The version handed over is 4.0 for each document, also for the 3.3 and 3.2 invoices of
    // AddEarlierVersionInvoices.
    calc->Load("4.0", 1, docId);

    // Deleted lines, consignment-note lines and lines with a zero quantity or total stay out of
    // the calculation. The transfer's lines have a price of 0 and so a Total of 0: the calculator
    // gets none of them and the document is totalled from an empty set.
    auto lines = dl->GetRecordset("SELECT * FROM docDocumentItem WHERE DeletedOn IS NULL AND Total <> 0 AND "
                                  "Quantity <> 0 AND IsConsignmentNote = 0 AND DocumentID = " + id +
                                  " ORDER BY LineNumber");
    for (; !lines->Eof(); lines->MoveNext()) {
        // The key is built from the line's id, so two lines of the same product, such as product 3
        // in B-2001, stay separate items.
        auto item = calc->Items()->Add("ID" + Str(lines->Value("DocumentItemID")));
        for (const char* f : {"Quantity", "UnitPrice", "DiscountPerc", "IEPSAmount", "IEPSPerc"})
            item->Set(f, Variant(engine.GetValue(lines->Value(f))));
        // Insert does not write this column, so the lines made here carry the value the table
        // gives them. It is passed per line, next to the document's global discount set above.
        item->Set("ApplyGlobalDiscount", Variant(CBool(lines->Value("ApplyGlobalDiscount"))));
        item->Set("TaxTypeID", Variant(CLng(Variant(engine.GetValue(lines->Value("TaxTypeID"))))));
        item->Set("ProductID", Variant(CLng(Variant(engine.GetValue(lines->Value("ProductID"))))));
        item->Set("Unit", Variant(Str(lines->Value("Unit"))));
    }
    dl->Dispose(lines);

    // Local taxes belong to the document as a whole and are handed over in their TaxOrder. Their
    // rows have to exist by now, or the total would lack them without any error.
    auto local = dl->GetRecordset("SELECT * FROM docDocumentTaxLocal WHERE DocumentID = " + id + " ORDER BY TaxOrder");
    long localCount = 0;
    for (; !local->Eof(); local->MoveNext(), ++localCount) {
        auto tax = calc->LocalTaxes()->Add("L" + Str(local->Value("ID")));
        tax->Set("TaxName", Variant(Str(local->Value("TaxName"))));
        tax->Set("TaxPerc", Variant(engine.GetValue(local->Value("TaxPerc"))));
        tax->Set("TaxTypeTRID", Variant(CLng(local->Value("TaxTypeTRID"))));
    }
    dl->Dispose(local);

    // The argument is true just when the loop above added no local tax. For H-1, which has two, it
    // is false.
    calc->Calculate(localCount == 0);
    // Withheld taxes count against the transferred ones, so TotalTax is a net figure and turns
    // negative when the withholdings are the larger part.
    const double taxes = calc->TransferredTaxes()->TotalAmount() - calc->WithheldTaxes()->TotalAmount();
    dl->ExecuteNonQuery("UPDATE docDocument SET SubTotal = " + DemoDocNum(calc->SubTotal()) + ", TotalDiscount = " +
                        DemoDocNum(calc->Discount()) + ", TotalTax = " + DemoDocNum(taxes) + ", Total = " + DemoDocNum(calc->Total()) +
                        " WHERE DocumentID = " + id);
}

namespace {

// The transfers' module and the waybill (Carta Porte) their CFDI carries:
// the module's default complement, one definition per version (3.1 for CFDI
// 4.0, 2.0 for a 3.3 issuer). The route goes from the Villahermosa depot,
// where a transfer is issued, to the company's address in Pachuca; the goods
// are the transfer's lines (key, description, quantity, unit, and weight from
// each product's captured unit weight); the vehicle's plate and its driver
// are the transfer's transport.
constexpr int32_t kTransferModule = 44;
// The transfer script repeats 44 and 441 as literals, so changing these constants means changing
// the script too. There 441 is also the id of the unit weight's item, which the weight queries use
// for both waybill versions.
constexpr int32_t kWaybill31 = 441;
constexpr int32_t kWaybill20 = 442;

std::string TransferWaybillTemplate(bool v31) {
    const std::string p = v31 ? "cartaporte31" : "cartaporte20";
    const std::string ns = v31 ? "http://www.sat.gob.mx/CartaPorte31" : "http://www.sat.gob.mx/CartaPorte20";
    // Each line is resolved on its own; the root's empty IdCCP stays on a
    // line without field keys, so that the document gives it its identifier.
    const std::vector<std::string> lines = {
        "<" + p + ":CartaPorte xmlns:" + p + "=\"" + ns + "\" Version=\"" + (v31 ? "3.1\" IdCCP=\"\"" : "2.0\"") +
            " TranspInternac=\"No\" TotalDistRec=\"768\">",
        "<" + p + ":Ubicaciones>",
        "<" + p + ":Ubicacion TipoUbicacion=\"Origen\" IDUbicacion=\"OR000001\" RFCRemitenteDestinatario=\"EKU9003173C9\" "
            "FechaHoraSalidaLlegada=\"{SalidaTraslado}\">",
        "<" + p + ":Domicilio Calle=\"Av. Gregorio Méndez\" NumeroExterior=\"200\" Estado=\"TAB\" Pais=\"MEX\" "
            "CodigoPostal=\"86000\"/>",
        "</" + p + ":Ubicacion>",
        "<" + p + ":Ubicacion TipoUbicacion=\"Destino\" IDUbicacion=\"DE000002\" RFCRemitenteDestinatario=\"EKU9003173C9\" "
            "FechaHoraSalidaLlegada=\"{LlegadaTraslado}\" DistanciaRecorrida=\"768\">",
        "<" + p + ":Domicilio Calle=\"Av. Juárez\" NumeroExterior=\"100\" Estado=\"HGO\" Pais=\"MEX\" CodigoPostal=\"42501\"/>",
        "</" + p + ":Ubicacion>",
        "</" + p + ":Ubicaciones>",
        "<" + p + ":Mercancias PesoBrutoTotal=\"{PesoTraslado}\" UnidadPeso=\"KGM\" NumTotalMercancias=\"{MercanciasTraslado}\">",
        "<DETAIL>",
        "<" + p + ":Mercancia BienesTransp=\"{ClaveProdServLinea}\" Descripcion=\"{DescripcionLinea}\" "
            "Cantidad=\"{Format(CantidadLinea,0.00)}\" ClaveUnidad=\"{ClaveUnidadLinea}\" PesoEnKg=\"{PesoLinea}\"/>",
        "</DETAIL>",
        "<" + p + ":Autotransporte PermSCT=\"TPAF01\" NumPermisoSCT=\"SCT-HGO-2019-0457\">",
        "<" + p + ":IdentificacionVehicular ConfigVehicular=\"C2\"" + (v31 ? " PesoBrutoVehicular=\"7.50\"" : "") +
            " PlacaVM=\"{PlacaTraslado}\" AnioModeloVM=\"2021\"/>",
        "<" + p + ":Seguros AseguraRespCivil=\"Seguros del Centro\" PolizaRespCivil=\"RC-2024-0457\"/>",
        "</" + p + ":Autotransporte>",
        "</" + p + ":Mercancias>",
        "<" + p + ":FiguraTransporte>",
        "<" + p + ":TiposFigura TipoFigura=\"01\" RFCFigura=\"RUPP850412KT3\" NumLicencia=\"HGO0457812\" "
            "NombreFigura=\"{ChoferTraslado}\"/>",
        "</" + p + ":FiguraTransporte>",
        "</" + p + ":CartaPorte>",
    };
    std::string text;
    // Joins the lines with CR LF between them and none at the ends. The breaks matter because the
    // text is resolved line by line.
    for (const auto& l : lines) text += (text.empty() ? "" : "\r\n") + l;
    return text;
}

const char* kTransferData = R"SQL(
INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, DocumentTypeID) VALUES (44, 'Traslados', 1, 44);
INSERT INTO engModuleParameter (ModuleID, Section, ParameterKey, "Value")
SELECT 44, Section, ParameterKey, "Value" FROM engModuleParameter WHERE ModuleID = 1;
INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) VALUES
 (44, 'Traslado 4.0', 'Template_CFDI_40.html', 1);
INSERT INTO engEmailTemplate (ModuleID, BusinessEntityID, MailSubject, MailBody, MailCC, MailBCC, MailBodyPreview) VALUES
 (44, 0, 'Traslado [FolioPrefix]-[Folio]',
  'Adjuntamos el CFDI de traslado [FolioPrefix]-[Folio] con su complemento Carta Porte, para el vehículo que lleva la mercancía.',
  '', '', 0);
-- The goods' unit weights, captured per product.
INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, ModuleTypeID, CampoExistente,
 FormatoCampo) VALUES (441, 441, 'PesoUnitarioKg', 3, NULL, NULL);
INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES
 (2, 441, '0.45'), (3, 441, '0.3'), (5, 441, '0.75'), (6, 441, '1.2'), (7, 441, '2.1'), (8, 441, '6.5'), (11, 441, '0.6'),
 (51, 441, '0.65');
INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES
 ('SalidaTraslado', 'SELECT strftime(''%Y-%m-%dT%H:%M:%S'', DateDocument) FROM docDocument WHERE DocumentID = {DOCUMENTID}'),
 ('LlegadaTraslado', 'SELECT strftime(''%Y-%m-%dT%H:%M:%S'', DateDocument, ''+11 hours'') FROM docDocument WHERE DocumentID = {DOCUMENTID}'),
 ('PlacaTraslado', 'SELECT VehiclePlate FROM docTransport WHERE DeletedOn IS NULL AND DocumentID = {DOCUMENTID}'),
 ('ChoferTraslado', 'SELECT DriverName FROM docTransport WHERE DeletedOn IS NULL AND DocumentID = {DOCUMENTID}'),
 ('MercanciasTraslado', 'SELECT Count(*) FROM docDocumentItem WHERE DeletedOn IS NULL AND DocumentID = {DOCUMENTID}'),
 ('PesoTraslado', 'SELECT round(Sum(i.Quantity * CAST(v.Valor AS REAL)), 3) FROM docDocumentItem i INNER JOIN orgAddendaValor v ON v.ID = i.ProductID AND v.AddendaDefinicionItemID = 441 WHERE i.DeletedOn IS NULL AND i.DocumentID = {DOCUMENTID}'),
 ('PesoLinea', 'SELECT round(i.Quantity * CAST(v.Valor AS REAL), 3) FROM docDocumentItem i INNER JOIN orgAddendaValor v ON v.ID = i.ProductID AND v.AddendaDefinicionItemID = 441 WHERE i.DocumentItemID = {DOCUMENTITEMID}'),
 ('ClaveProdServLinea', 'SELECT p.ClaveProdServ FROM docDocumentItem i INNER JOIN orgProduct p ON p.ProductID = i.ProductID WHERE i.DocumentItemID = {DOCUMENTITEMID}'),
 ('ClaveUnidadLinea', 'SELECT p.UnitFiscal FROM docDocumentItem i INNER JOIN orgProduct p ON p.ProductID = i.ProductID WHERE i.DocumentItemID = {DOCUMENTITEMID}'),
 ('DescripcionLinea', 'SELECT Description FROM docDocumentItem WHERE DocumentItemID = {DOCUMENTITEMID}');
)SQL";

// The module, its waybill definitions and the field keys they read; the
// module's complement is the version's the host issues ("CFDIAnexo20").
void AddTransferModule(HostEngine& engine) {
    // The script comes first and creates module 44 and the field keys; the definitions and the
    // module's default complement follow. It opens no transaction of its own and relies on the one
    // AddSalesDocuments has begun.
    auto dl = engine.DataLayer();
    engine.Data()->Connection()->RunScript(kTransferData);
    const struct {
        int32_t id;
        const char* name;
        bool v31;
        const char* xsi;
        const char* xmlns;
    } waybills[] = {
        {kWaybill31, "Carta Porte 3.1 de traslados", true,
         "http://www.sat.gob.mx/CartaPorte31 http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte31.xsd",
         "xmlns:cartaporte31=\"http://www.sat.gob.mx/CartaPorte31\""},
        {kWaybill20, "Carta Porte 2.0 de traslados", false,
         "http://www.sat.gob.mx/CartaPorte20 http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte20.xsd",
         "xmlns:cartaporte20=\"http://www.sat.gob.mx/CartaPorte20\""},
    };
    // Both definitions are stored whatever version the host issues; the version just decides which
    // one becomes the module's default.
    for (const auto& w : waybills)
        dl->ExecuteNonQuery("INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML, "
                            "xsi, xmlns) VALUES (" + DemoDocId(w.id) + ", " + SqlQuote(w.name) + ", 2, 1, " +
                            SqlQuote(TransferWaybillTemplate(w.v31)) + ", " + SqlQuote(w.xsi) + ", " + SqlQuote(w.xmlns) + ")");
    // Read at the moment the module is added, so the setting has to be in place before. Any value
    // other than 3.3, an empty one included, selects the 3.1 waybill.
    const bool issues33 = Str(engine.GetDefaultValue("CFDIAnexo20")) == "3.3";
    dl->ExecuteNonQuery("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID, DefaultAddendaID) VALUES (" +
                        DemoDocId(kTransferModule) + ", " + DemoDocId(issues33 ? kWaybill20 : kWaybill31) + ", 0)");
}

} // namespace

// The returned map holds two kinds of names: documents that were there before under series and
// folio, such as "A-1001", and those added here under a plain word, such as "multi". The steps
// between depend on their order, since later documents refer to earlier ones by the ids in this
// map.
std::map<std::string, int32_t> HostDemoDocuments::AddSalesDocuments(HostEngine& engine) {
    auto cn = engine.Data()->Connection();
    auto dl = engine.DataLayer();
    std::map<std::string, int32_t> ids;
    // The transaction starts before the script, so the catalogue rows, products and customers are
    // undone together with the documents if a later step fails.
    cn->BeginTrans();
    try {
        cn->RunScript(kLoaderData);
        // Run before the first Insert, so that it lists just the documents already present. The
        // new ones would otherwise appear a second time under their series and folio.
        auto rs = dl->GetRecordset("SELECT DocumentID, FolioPrefix, Folio FROM docDocument ORDER BY DocumentID");
        for (; !rs->Eof(); rs->MoveNext())
            ids[Str(rs->Value("FolioPrefix")) + "-" + Str(rs->Value("Folio"))] = CLng(rs->Value("DocumentID"));
        dl->Dispose(rs);

        std::vector<int32_t> items;
        Doc multi;
        multi.name = "multi";
        multi.series = "B";
        multi.folio = "2001";
        multi.date = "2024-06-03 09:30:00";
        multi.globalDiscount = 0.05;
        multi.depot = 1;
        multi.term = 2;
        // PPD, payment in instalments or deferred, goes with the payment form 99 (to be defined),
        // as the actual form is not known when the invoice is issued. AddGeneratedInvoices sets
        // the same pair.
        multi.metodo = "PPD";
        multi.forma = "99";
        // Mixes what the calculation has to combine: several tax types, line discounts of 10 % and
        // 15 % under a global one of 5 %, a fractional quantity, and product 3 on two lines with
        // different terms.
        multi.lines = {{1, 8, 850}, {3, 12, 180, 0.10}, {2, 5, 320}, {10, 1, 3200}, {11, 24, 35, 0},
                       {12, 3, 1200},  {4, 1, 4500, 0.15}, {3, 2.5, 180}};
        ids["multi"] = Insert(*dl, multi, items);

        Doc withholdings;
        withholdings.series = "B";
        withholdings.folio = "2002";
        withholdings.date = "2024-06-04 11:00:00";
        withholdings.term = 1;
        // The fees use product 13's own tax type. The fuel line names tax type 3 and adds a quota
        // of 6.2 per unit, so 40 units bear 40 x 6.2 = 248 of IEPS on a line total of 980. The
        // script in HostDemo32.cpp finds this invoice by B and 2002, so its series and folio must
        // stay.
        withholdings.lines = {{13, 1, 15000}, {5, 40, 24.5, 0, 3, 6.2}};
        ids["withholdings"] = Insert(*dl, withholdings, items);

        Doc usd;
        usd.series = "B";
        usd.folio = "2003";
        usd.date = "2024-06-05 16:20:00";
        usd.currency = 2;
        usd.rate = 17.0201;
        // Prices are in the document's currency and are not converted: the provisional total is 3
        // x 95.5 + 260 = 546.5, and the rate is stored beside it.
        usd.lines = {{1, 3, 95.5}, {4, 1, 260}};
        ids["usd"] = Insert(*dl, usd, items);

        Doc stamped;
        stamped.customer = 2;
        stamped.series = "B";
        stamped.folio = "2000";
        stamped.date = "2024-06-01 10:00:00";
        stamped.lines = {{1, 2, 850}};
        ids["stamped"] = Insert(*dl, stamped, items);
        // No stamping takes place here: the stamp's fields are written straight into the CFDI row,
        // so that the credit note below has an invoice with a fiscal folio to refer to.
        dl->ExecuteNonQuery(
            "UPDATE docDocumentCFD SET CFDStatusID = 3, CFDDocumentID = 5001, "
            "CFDIFolioFiscal = '6f1a2b3c-4d5e-4f60-8a7b-9c0d1e2f3a4b', CFDIFechaCertificacion = '2024-06-01T10:01:12', "
            "CFDINumSerieCertificadoSAT = '30001000000500003456', CFDISelloDigitalSAT = 'c2VsbG8gU0FU', "
            "CFDFileXML = '<?xml version=\"1.0\" encoding=\"UTF-8\"?><cfdi:Comprobante xmlns:cfdi=\"http://www.sat.gob.mx/cfd/4\" Version=\"4.0\" Serie=\"B\" Folio=\"2000\"/>' "
            "WHERE DocumentID = " + DemoDocId(ids["stamped"]));

        Doc credit;
        credit.type = 6;
        credit.module = 3;
        credit.customer = 2;
        credit.series = "NC";
        credit.folio = "1";
        credit.date = "2024-06-10 12:00:00";
        credit.uso = "G02";
        // Credits one of the two units that B-2000 sold, to the same customer 2. The relation row
        // below needs both ids, so the stamped invoice has to be inserted first.
        credit.lines = {{1, 1, 850}};
        ids["credit"] = Insert(*dl, credit, items);
        dl->ExecuteNonQuery("INSERT INTO docDocumentCFDIRelacionados (DocumentID, SourceDocumentID, CFDTipoRelacion) VALUES (" +
                            DemoDocId(ids["credit"]) + ", " + DemoDocId(ids["stamped"]) + ", '01')");
        // 3.3 keeps one relation type per document, on its own CFDI row.
        dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDTipoRelacion = '01' WHERE DocumentID = " + DemoDocId(ids["credit"]));

        // A transfer of the company's own goods: its receiver is the company
        // itself (no customer's addenda), its module gives it the waybill.
        AddTransferModule(engine);
        // The module has to exist before this document is inserted, as its waybill definition and
        // print format hang on module 44. Receiver 1 is the same entity that Insert writes as the
        // owner.
        Doc transfer;
        transfer.type = 44;
        transfer.module = kTransferModule;
        transfer.customer = 1;
        transfer.series = "T";
        transfer.folio = "1";
        transfer.date = "2024-06-11 07:45:00";
        transfer.currency = 9;  // XXX: a transfer carries no currency
        transfer.forma = "";
        transfer.metodo = "";
        transfer.uso = "S01";
        transfer.depot = 1;
        // The goods change place, not owner, so the price is 0 and the tax object is "01", not
        // subject to tax. The eighth and ninth values have to be written out to reach the tax
        // object. Both products have a unit weight in the transfer script, which the waybill's
        // weight queries need.
        transfer.lines = {{3, 20, 0, 0, 0, 0, 0, "", "01"}, {2, 50, 0, 0, 0, 0, 0, "", "01"}};
        ids["transfer"] = Insert(*dl, transfer, items);
        // The waybill's plate and driver keys read this row by DocumentID; without it they would
        // find no value.
        dl->ExecuteNonQuery("INSERT INTO docTransport (DocumentID, VehiclePlate, DriverName) VALUES (" +
                            DemoDocId(ids["transfer"]) + ", 'HGO1234', 'Pedro Ruiz Pérez')");

        Doc local;
        local.series = "H";
        local.folio = "1";
        local.date = "2024-06-12 13:10:00";
        local.lines = {{9, 3, 1500}};
        ids["localtaxes"] = Insert(*dl, local, items);
        // The amounts are written out, not calculated: 3 nights at 1500 make the base of 4500, 3 %
        // of it is 135 and 0.5 % is 22.5. Changing the line means changing these figures here and
        // in the tax detail rows below. TaxTypeTRID is 1 for the transferred tax and 2 for the
        // withheld one, matching Retention 0 and 1 there.
        dl->ExecuteNonQuery(
            "INSERT INTO docDocumentTaxLocal (DocumentID, TaxTypeTRID, TaxName, TaxPerc, BaseAmountConceptID, BaseAmount, "
            "TaxAmount, TaxOrder) VALUES (" + DemoDocId(ids["localtaxes"]) + ", 1, 'ISH', 3, 1, 4500, 135, 1), (" +
            DemoDocId(ids["localtaxes"]) + ", 2, 'Retencion 5 al millar', 0.5, 1, 4500, 22.5, 2)");
        // The same local taxes as the host's tax lines of the document.
        dl->ExecuteNonQuery(
            "INSERT INTO docDocumentTaxDetail (ID, DocumentID, DocumentItemID, TaxItemID, TaxName, Amount, Retention, "
            "TaxBase, TaxTypeID, RegionalTaxID) VALUES (" + DemoDocId(ids["localtaxes"]) + ", " +
            DemoDocId(ids["localtaxes"]) + ", " + DemoDocId(items[0]) + ", 8, 'ISH', 135, 0, 4500, 3, 1), (" +
            DemoDocId(ids["localtaxes"]) + ", " + DemoDocId(ids["localtaxes"]) + ", " + DemoDocId(items[0]) +
            ", 0, 'Retencion 5 al millar', 22.5, 1, 4500, 3, 1)");

        Doc third;
        third.series = "C";
        third.folio = "3001";
        third.date = "2024-06-13 10:40:00";
        // Each line shows another feature, and the inserts below address them by position:
        // items[2] is the computer with a serial number for each of its 2 units, items[3] the
        // printers. Line one carries third party 6 and a property account, line two the kit with
        // components. Inserting a line in between would shift these positions.
        third.lines = {{1, 4, 850, 0, -1, 0, 6, "1234567890"}, {6, 2, 700}, {7, 2, 15000}, {8, 10, 2500}};
        ids["thirdparty"] = Insert(*dl, third, items);
        dl->ExecuteNonQuery("INSERT INTO docDocumentSerialNumber (DocumentID, DocumentItemID, SerialNumber) VALUES (" +
                            DemoDocId(ids["thirdparty"]) + ", " + DemoDocId(items[2]) + ", 'SN-0001'), (" + DemoDocId(ids["thirdparty"]) +
                            ", " + DemoDocId(items[2]) + ", 'SN-0002')");
        // The 10 printers come from two imports, 3 from the first and 7 from the second. The parts
        // have to add up to the line's quantity.
        dl->ExecuteNonQuery(
            "INSERT INTO docProductImportDocumentDetail (ProductImportID, DocumentItemID, Quantity) VALUES (1, " +
            DemoDocId(items[3]) + ", 3), (2, " + DemoDocId(items[3]) + ", 7)");

        Doc foreign;
        foreign.customer = 5;
        foreign.series = "E";
        foreign.folio = "1";
        foreign.date = "2024-06-14 15:00:00";
        foreign.currency = 2;
        // The same rate is written again as text for item 6 of the foreign-trade complement below;
        // keep the two equal.
        foreign.rate = 16.979;
        foreign.exportId = "02";
        foreign.uso = "S01";
        foreign.lines = {{2, 100, 18.75}, {3, 40, 10.5}};
        ids["foreigntrade"] = Insert(*dl, foreign, items);
        // Exported goods: zero-rated and declared to customs in their invoiced quantity.
        dl->ExecuteNonQuery("UPDATE docDocumentItem SET TaxTypeID = 2, CantidadAduana = Quantity WHERE DocumentID = " +
                            DemoDocId(ids["foreigntrade"]));
        // The foreign-trade complement's captured values: per document and per product.
        dl->ExecuteNonQuery("INSERT OR IGNORE INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (" +
                            DemoDocId(ids["foreigntrade"]) + ", 5, 'FOB'), (" + DemoDocId(ids["foreigntrade"]) +
                            ", 6, '16.979'), (3, 7, 'CAJA-12'), (3, 8, '9608200100')");

        FillLineComplementValues(*dl);
        // Pricing comes after all the inserts, since local taxes and the export's tax type are
        // added after their documents. A hyphen marks the documents that were there before, whose
        // totals stay untouched, so a new document's name must not contain one or it would keep
        // its provisional totals.
        for (const auto& [name, docId] : ids)
            if (name.find('-') == std::string::npos) PriceDocument(engine, docId);
        cn->CommitTrans();
    } catch (...) {
        // Undoes the catalogue rows and the transfer module as well, and passes the same exception
        // on, so no partly filled map is returned.
        cn->RollbackTrans();
        throw;
    }
    return ids;
}

std::vector<int32_t> HostDemoDocuments::AddGeneratedInvoices(HostEngine& engine, int count, unsigned seed) {
    auto cn = engine.Data()->Connection();
    auto dl = engine.DataLayer();
    // A small linear congruential generator: the same seed, the same invoices.
    uint32_t state = seed * 2654435761u + 1u;
    // Gives a number from 0 to n - 1; n must not be 0. The state wraps at 32 bits, which is well
    // defined for unsigned values, and the low 8 bits are dropped because in such a generator they
    // repeat after a short period. Each call moves the state on, so adding, removing or reordering
    // a draw changes all invoices after it for the same seed.
    auto next = [&](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    // Products and prices are read with the same index: entry 4 is product 5 at 24.5. Both need as
    // many entries as the bound in next(10), and the forms as many as next(4).
    static const int products[] = {1, 2, 3, 4, 5, 9, 10, 11, 12, 13};
    static const double prices[] = {850, 320, 180, 4500, 24.5, 1500, 3200, 35, 1200, 15000};
    static const char* forms[] = {"01", "03", "04", "28"};
    std::vector<int32_t> out;
    cn->BeginTrans();
    try {
        // Folios go on from the number of G documents present: with 5 of them the next is G-6.
        // This keeps them distinct as long as G rows are not removed from the table.
        const int32_t first = CLng(Variant(engine.GetValue(dl->ExecuteScalar(
                                  "SELECT Count(*) FROM docDocument WHERE FolioPrefix = 'G'")))) + 1;
        for (int n = 0; n < count; ++n) {
            Doc d;
            d.customer = next(3) == 0 ? 2 : 4;
            d.series = "G";
            d.folio = std::to_string(first + n);
            // The date follows from the position in the batch, without a draw. Days run from 1 to
            // 28, hours from 8 to 17: n = 30 gives 2024-07-03 08:30:00. A second batch starts
            // again at July 1, although its folios go on.
            d.date = "2024-07-" + Format(Variant(int32_t(1 + n % 28)), "00") + " " +
                     Format(Variant(int32_t(8 + n % 10)), "00") + ":" + Format(Variant(int32_t(n % 60)), "00") + ":00";
            d.forma = forms[next(4)];
            // About one invoice in four is on credit. The form drawn above is then replaced by 99,
            // but its draw has already moved the state on, so both cases consume the same number
            // of draws.
            if (next(4) == 0) {
                d.metodo = "PPD";
                d.forma = "99";
                d.term = 2;
            }
            d.globalDiscount = next(5) == 0 ? 0.03 : 0;
            const int lines = 1 + static_cast<int>(next(6));
            for (int k = 0; k < lines; ++k) {
                // An index into both tables, not a product id; the id is products[p].
                const uint32_t p = next(10);
                // Drawn one after the other: as arguments of one call their
                // order would be the compiler's (gcc and clang differ).
                const uint32_t priceShare = 90 + next(21);
                // From 1 to 20 units. The price share drawn before it runs from 90 to 110 percent
                // of the list price.
                const uint32_t quantity = 1 + next(20);
                Line l(products[p], quantity, prices[p] * priceShare / 100.0);
                // Brings the price to whole cents: 24.5 at a share of 91 percent is 22.295, and
                // that third decimal must not reach the invoice.
                l.price = std::round(l.price * 100) / 100;
                // Product 5 is the fuel: it gets a new quantity of 10 to 59 in place of the one
                // drawn above, and the same quota of 6.2 per unit as B-2002.
                if (products[p] == 5) {
                    l.qty = 10 + next(50);
                    l.iepsQuota = 6.2;
                }
                // One line in four, on average, gets a discount of 5, 10 or 15 %, held as a
                // fraction.
                if (next(4) == 0) l.discount = 0.05 * (1 + next(3));
                d.lines.push_back(l);
            }
            std::vector<int32_t> items;
            out.push_back(Insert(*dl, d, items));
            // Can be priced at once, unlike in AddSalesDocuments, because nothing that affects the
            // price is added to the invoice afterwards.
            PriceDocument(engine, out.back());
        }
        // One pass after the loop covers the lines of the whole batch.
        FillLineComplementValues(*dl);
        cn->CommitTrans();
    } catch (...) {
        cn->RollbackTrans();
        throw;
    }
    return out;
}

// The issue date comes from the caller and is stored as given for both invoices. The returned map
// is keyed by the version, "3.3" and "3.2".
std::map<std::string, int32_t> HostDemoDocuments::AddEarlierVersionInvoices(HostEngine& engine,
                                                                           const std::string& issued) {
    auto cn = engine.Data()->Connection();
    auto dl = engine.DataLayer();
    std::map<std::string, int32_t> ids;
    cn->BeginTrans();
    try {
        // Each version's invoices keep a module of their own, whose one print
        // format is that version's template: neither batch asks for a format.
        struct Earlier {
            const char* version;
            int module;
            const char* moduleName;
            const char* formatName;
            const char* templateFile;
            std::vector<Line> lines;
        };
        const std::vector<Earlier> earlier = {
            {"3.3", 33, "Facturas CFDI 3.3", "Factura 3.3", "Template_CFDI_33.html", {{1, 2, 850}, {3, 5, 180, 0.10}}},
            // Under 1,000 pesos: its cancellation needs no answer from the receiver.
            {"3.2", 32, "Facturas CFDI 3.2", "Factura 3.2", "Template_CFDI_32.html", {{2, 2, 320}, {3, 1, 180}}},
        };
        // Each pass builds the module before its invoice. Parameters and mail texts are copied
        // from module 1 as it is at this moment, so later changes to module 1 do not reach modules
        // 33 and 32.
        for (const auto& e : earlier) {
            const std::string module = DemoDocId(e.module);
            dl->ExecuteNonQuery("INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, DocumentTypeID) VALUES (" +
                                module + ", " + SqlQuote(e.moduleName) + ", 1, 5)");
            dl->ExecuteNonQuery("INSERT INTO engModuleParameter (ModuleID, Section, ParameterKey, \"Value\") SELECT " +
                                module + ", Section, ParameterKey, \"Value\" FROM engModuleParameter WHERE ModuleID = 1");
            dl->ExecuteNonQuery("INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID) VALUES (" + module +
                                ", 0)");
            // Mailed as the invoices of the first module are.
            dl->ExecuteNonQuery("INSERT INTO engEmailTemplate (ModuleID, BusinessEntityID, MailSubject, MailBody, MailCC, "
                                "MailBCC, MailBodyPreview) SELECT " + module + ", BusinessEntityID, MailSubject, MailBody, "
                                "MailCC, MailBCC, MailBodyPreview FROM engEmailTemplate WHERE ModuleID = 1");
            dl->ExecuteNonQuery("INSERT INTO engModulePrintFormat (ModuleID, FormatName, FileName, FormatIsDefault) "
                                "VALUES (" + module + ", " + SqlQuote(e.formatName) + ", " + SqlQuote(e.templateFile) +
                                ", 1)");
            Doc d;
            d.module = e.module;
            // The series is V with the version's digits, so 3.3 gives V33 with folio 1, and the
            // order number below becomes PO-V3301. The customer stays the default 4.
            d.series = "V" + Replace(e.version, ".", "");
            d.folio = "1";
            d.date = issued;
            d.uso = "G01";
            d.lines = e.lines;
            std::vector<int32_t> items;
            ids[e.version] = Insert(*dl, d, items);
            // Priced before the order number is stored, which is no part of the calculation.
            // Before tax, the 3.3 invoice comes to 1700 + 810 = 2510 and the 3.2 one to 640 + 180
            // = 820.
            PriceDocument(engine, ids[e.version]);
            // The customer's addenda asks for the order number of each invoice.
            dl->ExecuteNonQuery("INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES (" +
                                DemoDocId(ids[e.version]) + ", 1, " + SqlQuote("PO-" + d.series + "01") + ")");
        }
        cn->CommitTrans();
    } catch (...) {
        // Both versions share one transaction, so a failure on the second also removes the module
        // and the invoice of the first.
        cn->RollbackTrans();
        throw;
    }
    return ids;
}

} // namespace fiscora
