/*
 * Loads a fixed SQL script of customers, taxes and products into the demo database, then builds
 * four invoices on top of it. Each invoice is written as a document row, then as lines copied from
 * the product catalogue, and is priced last, because the pricing reads the lines. The script has
 * to run first: the lines take their key, description, unit and quota from orgProduct.
 */
#include "host/HostDemoOld32.h"

#include "host/HostDemoDocuments.h"
#include "platform/db/Sql.h"
#include "platform/runtime/Variant.h"

#include <vector>

namespace fiscora {

namespace {

// The ids are fixed because the invoices below name them. The tax types also link to tax items 1,
// 3, 5 and 8, which this script does not insert, so the database must already hold them.
const char* kDemoOld32Data = R"SQL(
-- Two shops: one breaks IEPS out, the other has it inside its prices.
INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName, CountryID, CompanyTypeName) VALUES
 (3210, 'ABARROTES LA ESQUINA', 412, '601 General de Ley Personas Morales'),
 (3211, 'DULCERIA EL PORVENIR', 412, '601 General de Ley Personas Morales');
INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName, RegimenFiscal,
 AddressFiscalStreet, AddressFiscalExtNumber, AddressFiscalCity, AddressFiscalMunicipality, AddressFiscalState,
 AddressFiscalZipCode, AddressFiscalCountryCode) VALUES
 (3210, 'AES-010203-AB4', 'ABARROTES LA ESQUINA', '601', 'Calle Allende', '8', 'Centro', 'Pachuca de Soto', 'Hidalgo',
  '42000', 'MEX'),
 (3211, 'DPO 990101 XY2', 'DULCERIA EL PORVENIR', '601', 'Av. Madero', '41', 'Centro', 'Puebla', 'Puebla', '72000',
  'MEX');
INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey, UsoCFDI, AddendaDefinicionID,
 DesglosarIEPS) VALUES (3210, 1, 'C3210', 'G01', 0, 1), (3211, 1, 'C3211', 'G01', 0, 0);

INSERT INTO engTaxItem (TaxItemID, TaxID, TaxItemName, TipoFactor, TaxPerc, TaxAmount, Retention, IVASobreIEPS,
 RegionalTaxID, ShowTaxID) VALUES
 (41, 3, 'IEPS 8% desglosado', 'Tasa', 8, 0, 0, 1, 0, 1),
 (42, 3, 'IEPS cuota fija', 'Cuota', 0, 3, 0, 1, 0, 0);
INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES
 (41, 'IVA Exento'), (42, 'IEPS 8% desglosado e IVA 16%'), (43, 'IEPS cuota fija e IVA 16%'),
 (44, 'IVA 16% y retención ISR 10%'), (45, 'IVA 16% e ISH 3%');
INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES
 (41, 3), (42, 1), (42, 41), (43, 1), (43, 42), (44, 1), (44, 5), (45, 1), (45, 8);

INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit, UnitFiscal, ClaveProdServ, ObjetoImp,
 UnitPrice, TaxTypeID, Cuota, CuotaIVAsIEPS) VALUES
 (41, 'BEB-600', 'Bebida saborizada 600 ml', 1, 'Pieza', 'H87', '50202300', '02', 12, 3, 1.5, 1),
 (42, 'BOT-45', 'Botana 45 g', 1, 'Pieza', 'H87', '50192100', '02', 25, 43, 0, 0),
 (43, 'DUL-01', 'Dulce de leche', 1, 'Pieza', 'H87', '50161800', '02', 100, 5, 0, 0);
UPDATE orgProduct SET ClaveUnidad = UnitFiscal WHERE ProductID IN (41, 42, 43);
)SQL";

struct OldDemoLine {
    int32_t product;
    // The discount is a fraction (0.10 takes 10 % off); the price is per unit, before discount and
    // taxes.
    double quantity, price, discount;
    // Stored on the line in place of the product's own type: product 41 has type 3 in the
    // catalogue but is sold under type 42 in V-2.
    int32_t taxType;
    bool applyGlobal;
};

} // namespace

std::map<std::string, int32_t> HostDemoOld32::Add(HostEngine& engine) {
    auto dl = engine.DataLayer();
    engine.Data()->Connection()->RunScript(kDemoOld32Data);
    std::map<std::string, int32_t> ids;

    auto invoice = [&](const std::string& folio, int32_t customer, double globalDiscount,
                       const std::vector<OldDemoLine>& lines) {
        dl->ExecuteNonQuery(
            "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, DocumentTypeID, FolioPrefix, Folio, "
            "DateDocument, CurrencyID, Rate, PaymentTermID, DiscountGlobalPerc, DepotID, Comments) "
            "VALUES (1, " + std::to_string(customer) + ", 5, 'V', " + SqlQuote(folio) +
            ", '2024-06-20 10:30:00', 3, 1, 1, " + DoubleToText(globalDiscount) + ", 1, 'Factura de mostrador')");
        // Read before the lines go in, since each inserted line changes last_insert_rowid().
        const int32_t id = CLng(dl->ExecuteScalar("SELECT last_insert_rowid()"));
        int n = 0;
        for (const auto& l : lines) {
            // INSERT ... SELECT writes no row and raises no error when the ProductID is missing,
            // so the product must exist. Total is quantity by price, before discount.
            dl->ExecuteNonQuery(
                "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
                "UnitPrice, DiscountPerc, TaxTypeID, ApplyGlobalDiscount, Total, IEPSAmount) SELECT " +
                std::to_string(id) + ", " + std::to_string(++n) + ", ProductID, ProductKey, Description, Unit, " +
                DoubleToText(l.quantity) + ", " + DoubleToText(l.price) + ", " + DoubleToText(l.discount) + ", " +
                std::to_string(l.taxType) + ", " + (l.applyGlobal ? "1" : "0") + ", " +
                DoubleToText(l.quantity * l.price) + ", Cuota FROM orgProduct WHERE ProductID = " +
                std::to_string(l.product));
        }
        // The stored amounts are the host's own calculation of these lines
        // (the product's IEPS quota on the line as the host's form puts it).
        HostDemoDocuments::PriceDocument(engine, id);
        ids["V-" + folio] = id;
    };

    // On the first line the two discounts compound to 1 - 0.90 * 0.95 = 0.145, so 29.00 comes off
    // 200.00; the third line stays out of the global 5 %.
    invoice("1", 3211, 0.05,
            {{43, 2, 100, 0.10, 5, true}, {41, 10, 12, 0, 3, true}, {2, 3, 320, 0, 2, false}, {10, 1, 3200, 0, 41, true}});
    invoice("2", 3210, 0, {{43, 2, 100, 0, 42, true}, {41, 10, 12, 0, 42, true}, {3, 1, 180, 0, 3, true}});
    // The fee of 1,000.00 bears 160.00 of IVA less 100.00 of ISR, and the 3,000.00 line bears
    // 480.00 of IVA and 90.00 of regional tax: 4,630.00 in all.
    invoice("3", 3211, 0, {{13, 1, 1000, 0, 44, true}, {9, 2, 1500, 0, 45, true}});
    invoice("4", 3211, 0, {{42, 4, 25, 0, 43, true}, {41, 6, 12, 0.05, 3, true}});
    return ids;
}

} // namespace fiscora
