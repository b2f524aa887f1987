/*
 * Builds a demo company in a new SQLite database and reports what it holds. Creation checks its
 * inputs, copies the certificate files, then writes schema, seed data, priced invoices and
 * payments in one transaction, and deletes the database again if a step inside it fails. Invoice
 * amounts come from the host's calculator, whose results are copied back into the document, line
 * and tax rows. The seed is written for CFDI 4.0, and a later pass rewrites rows in place when 3.3
 * is asked for. A separate loader adds global invoices and retention documents with amounts it
 * multiplies out itself. Many rows refer to one another by fixed ids, so the SQL text and the C++
 * tables have to agree.
 */
#include "host/HostDemo.h"

#include "host/HostDemoPayments.h"
#include "host/HostDocCalc.h"
#include "platform/db/Sql.h"
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Strings.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fiscora {

namespace {

// Raised for the two refusals of Create, an unsupported CFDI version and a database that already
// exists, so a caller can tell them from the FileNotFound error of an absent certificate file.
constexpr long kDemoError = vberr::ObjectErrorBase + 0x1501;

// The fixed part of the demo data.
const char* kDemoData = R"SQL(
INSERT INTO engDefaultValue (DefaultKey, DefaultValue) VALUES
 ('CFDIAnexo20', '4.0'), ('CFDIVerAnexo20', '4.0'), ('CFDILogActivated', '1'), ('CFDNameUseUUID', '0'),
 ('CFDIExecuteFunctionAfterProcess', ''), ('Cancelacion', 'PAC'), ('URLImages', ''),
 ('CFDConcatDescriptionAndComments', '0'), ('DocSalesUnitPriceDecimals', '2'), ('MetodoDePagoNoIdentificado', 'PPD'),
 ('UrlStampingService', 'http://127.0.0.1:8780/'), ('UrlBlobsService', 'http://127.0.0.1:8780/blobs/'),
 ('UrlTokenService', 'http://127.0.0.1:8780/token'), ('SerialNumber', 'DEMO-0001');

INSERT INTO engParameter ("Key", "Value") VALUES
 ('CFDIVigenciaCertificado', '30'), ('CFDSendMail', '0'), ('FoliosConsecutivos', '1'),
 ('FormatInvoiceNbr', ''), ('SameNumberForInvoiceAndNotes', '0'), ('CFDDocumentIDRange', '');
INSERT INTO engParameters ("Key", "Value") VALUES ('CFDIVigenciaCertificado', '30'), ('CFDSendMail', '0');

INSERT INTO engModule (ModuleID, ModuleName, ModuleTypeID, PrintQuery) VALUES
 (1, 'Facturas', 1, NULL), (2, 'Cobros', 2, NULL), (3, 'Notas de crédito', 1, NULL);
UPDATE engModule SET DocumentTypeID = CASE ModuleID WHEN 1 THEN 5 WHEN 2 THEN 31 ELSE 6 END;
INSERT INTO engModuleParameter (ModuleID, Section, ParameterKey, "Value") VALUES
 (1, 'Componentes', 'ShowPaymentTerms', '1'), (1, 'Componentes', 'TruncateIVAImport', '0'),
 (2, 'Componentes', 'ShowPaymentTerms', '0'), (2, 'Componentes', 'TruncateIVAImport', '0'),
 (3, 'Componentes', 'ShowPaymentTerms', '0'), (3, 'Componentes', 'TruncateIVAImport', '0');
INSERT INTO engModulePrintFormat (PrintFormatID, ModuleID, FormatName, FileName, PrintQuery, FormatIsDefault) VALUES
 (1, 1, 'Factura 4.0', 'Template_CFDI_40.html', NULL, 1), (2, 2, 'Recibo de pago', 'Template_Pago_20.html', NULL, 1),
 (3, 3, 'Nota de crédito 4.0', 'Template_CFDI_40.html', NULL, 1);
INSERT INTO engMailParameter (Condition, Subject, Body) VALUES
 ('CFDMailDocumentPaid', 'Factura [Serie][Folio]', 'Le enviamos la factura [Serie][Folio].'),
 ('CFDMailDocumentCredit', 'Nota de crédito [Serie][Folio]', 'Le enviamos la nota de crédito [Serie][Folio].');
-- The mails of each module: invoices, payment receipts and credit notes.
INSERT INTO engEmailTemplate (ModuleID, BusinessEntityID, MailSubject, MailBody, MailCC, MailBCC, MailBodyPreview) VALUES
 (1, 0, 'CFDI [FolioPrefix]-[Folio]', 'Estimado cliente: adjuntamos el CFDI [FolioPrefix]-[Folio].', '', '', 0),
 (2, 0, 'Cobro Cliente [Serie]-[Folio]',
  'Estimado cliente: adjuntamos el recibo electrónico de pago [Serie]-[Folio] (CFDI con complemento de pagos).',
  '', '', 0),
 (3, 0, 'Nota de crédito [FolioPrefix]-[Folio]',
  'Estimado cliente: adjuntamos la nota de crédito [FolioPrefix]-[Folio] (CFDI de egreso).', '', '', 0);
INSERT INTO engDRLGridProperties (ModuleID, DefaultComplementoID) VALUES (1, 0), (2, 0);
INSERT INTO engRefCountry (CountryID, Name, CountryCode, ISO3, Agrupacion) VALUES
 (412, 'México', 'MEX', 'MEX', ''), (840, 'Estados Unidos', 'USA', 'USA', 'TLCAN'),
 (724, 'España', 'ESP', 'ESP', 'Unión Europea');

INSERT INTO engCurrency (CurrencyID, Code, Name) VALUES (1, 'EUR', 'Euro'), (2, 'USD', 'Dólar americano'),
 (3, 'MXN', 'Peso mexicano');
INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Nombre, Decimales) VALUES
 (1, 'MXN', 'Peso Mexicano', 2), (2, 'USD', 'Dolar americano', 2), (3, 'EUR', 'Euro', 2), (4, 'XXX', 'Sin moneda', 0);
INSERT INTO engCurrencyRate (CurrencyID, RateDate, Rate) VALUES
 (2, '2024-05-02 00:00:00', 16.9533), (2, '2024-05-03 00:00:00', 17.0201), (2, '2024-05-06 00:00:00', 16.9790),
 (1, '2024-05-02 00:00:00', 18.1852), (1, '2024-05-03 00:00:00', 18.3015), (1, '2024-05-06 00:00:00', 18.2744);
INSERT INTO catFormaPago (FormaPagoID, Clave, Descripcion) VALUES
 (1, '01', 'Efectivo'), (2, '02', 'Cheque nominativo'), (3, '03', 'Transferencia electrónica de fondos'),
 (4, '04', 'Tarjeta de crédito'), (28, '28', 'Tarjeta de débito'), (99, '99', 'Por definir');

INSERT INTO engTax (TaxID, TaxName, TipoImpuestoSAT) VALUES
 (1, 'ISR', '001'), (2, 'IVA', '002'), (3, 'IEPS', '003'), (4, 'ISH', NULL);
INSERT INTO engTaxItem (TaxItemID, TaxID, TaxItemName, TipoFactor, TaxPerc, TaxAmount, Retention, IVASobreIEPS, RegionalTaxID) VALUES
 (1, 2, 'IVA 16%', 'Tasa', 16, 0, 0, 0, 0),
 (2, 2, 'IVA 0%', 'Tasa', 0, 0, 0, 0, 0),
 (3, 2, 'IVA Exento', 'Exento', 0, 0, 0, 0, 0),
 (4, 2, 'IVA 8% frontera', 'Tasa', 8, 0, 0, 0, 0),
 (5, 1, 'Retención ISR 10%', 'Tasa', 10, 0, 1, 0, 0),
 (6, 2, 'Retención IVA 2/3', 'Tasa', 10.6667, 0, 1, 0, 0),
 (7, 3, 'IEPS 8%', 'Tasa', 8, 0, 0, 1, 0),
 (8, 4, 'ISH 3%', 'Tasa', 3, 0, 0, 0, 1);
INSERT INTO engTaxType (TaxTypeID, TaxTypeName) VALUES
 (1, 'Exento'), (2, 'IVA 0%'), (3, 'IVA 16%'), (4, 'IVA 16% con retenciones'), (5, 'IEPS 8% e IVA 16%'), (6, 'IVA 8% frontera');
INSERT INTO engTaxTypeItem (TaxTypeID, TaxItemID) VALUES
 (1, 3), (2, 2), (3, 1), (4, 1), (4, 5), (4, 6), (5, 7), (5, 1), (6, 4);

-- The issuing company (the public test certificate's taxpayer) and customers.
INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName, CountryID) VALUES
 (1, 'ESCUELA KEMPER URGATE', 412),
 (2, 'UNIVERSIDAD ROBOTICA ESPAÑOLA', 412),
 (3, 'PUBLICO EN GENERAL', 412),
 (4, 'INDUSTRIAS DEL NORTE', 412),
 (7, 'LONE STAR BOOKS INC', 840),
 (901, 'COMERCIAL DEL PACIFICO', 412);
INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName, BusinessEntityEmail, RegimenFiscal,
 AddressFiscalStreet, AddressFiscalZipCode, AddressFiscalCity, AddressFiscalState, AddressFiscalCountryCode) VALUES
 (1, 'EKU9003173C9', 'ESCUELA KEMPER URGATE', 'facturacion@example.com', '601', 'Av. Juárez 100', '42501', 'Pachuca', 'Hidalgo', 'MEX'),
 (2, 'URE180429TM6', 'UNIVERSIDAD ROBOTICA ESPAÑOLA', 'compras@example.org', '601', 'Calle Reforma 20', '86991', 'Tabasco', 'Tabasco', 'MEX'),
 (3, 'XAXX010101000', 'PUBLICO EN GENERAL', 'mostrador@example.com', '616', NULL, '42501', NULL, NULL, 'MEX'),
 (4, 'IIA040805DZ4', 'INDUSTRIAS DEL NORTE', 'pagos@example.net', '601', 'Blvd. Industrial 5', '64000', 'Monterrey', 'Nuevo León', 'MEX'),
 (7, 'XEXX010101000', 'LONE STAR BOOKS INC', 'orders@example.com', '616', '500 Travis St', '77002', 'Houston', 'TX', 'USA'),
 (901, 'CPA100101AB1', 'COMERCIAL DEL PACIFICO', 'cuentas@example.com', '601', 'Malecón 12', '82000', 'Mazatlán', 'Sinaloa', 'MEX');
-- The export customer: a foreign receiver with its country's tax id, as the
-- foreign-trade complement asks (its invoices are exports, "02").
UPDATE orgBusinessEntityMainInfo SET NumRegIdTrib = '456789123' WHERE BusinessEntityID = 7;
UPDATE orgBusinessEntity SET CompanyTypeName = '616 Sin obligaciones fiscales' WHERE BusinessEntityID = 7;
INSERT INTO orgCustomer (BusinessEntityID, OwnedBusinessEntityID, CustomerKey, UsoCFDI, AddendaDefinicionID) VALUES
 (2, 1, 'C0002', 'G03', 0), (3, 1, 'C0003', 'S01', 0), (4, 1, 'C0004', 'G01', 0), (7, 1, 'C0007', 'S01', 0),
 (901, 1, 'C0005', 'G03', 0);
INSERT INTO orgContact (BusinessEntityID, Name, Email) VALUES (2, 'Ana López', 'ana.lopez@example.org');

INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit, UnitFiscal, ClaveProdServ, ObjetoImp, UnitPrice, TaxTypeID) VALUES
 (1, 'SERV-CONS', 'Servicio de consultoría', 2, 'Hora', 'HUR', '80101500', '02', 850, 3),
 (2, 'LIB-001', 'Libro de texto', 1, 'Pieza', 'H87', '55101500', '02', 320, 2),
 (3, 'CAJA-12', 'Marcadores (caja con 12)', 1, 'Caja', 'XBX', '44121708', '02', 180, 3),
 (4, 'CURSO-01', 'Curso de capacitación', 2, 'Servicio', 'E48', '86101700', '02', 4500, 3);
INSERT INTO orgProductUnitConversion (ProductID, Unit1, UnitQty1, Unit2, UnitQty2) VALUES (3, 'Pieza', 12, 'Caja', 1);
-- Tariff fractions of the exported goods (Comercio Exterior).
INSERT INTO orgProductExt (IDExtra, FraccionArancelaria) VALUES (2, '4901999900'), (3, '9608200100');

-- Addenda and complement definitions (lines end in CR LF).
-- 1: the retail addenda of INDUSTRIAS DEL NORTE: order number captured per
--    document, supplier number per customer, article code per product and a
--    repeated block per invoice line.
-- 2: the Comercio Exterior 2.0 complement; customers whose definition is
--    the reserved pair 9999 get it (and "Carta Porte v3.1" when defined),
--    with its references declared under 9999.
-- 3: a per-line complement (instEducativas) for UNIVERSIDAD ROBOTICA ESPAÑOLA.
-- 320: COMERCIAL DEL PACIFICO's own 3.2 layout template (XMLModelo), whose
--    addenda is filled from the document's extended fields.
INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML, XMLModelo) VALUES
 (320, 'Modelo 3.2 Comercial del Pacífico', 1, 1, '', 'XMLSAT.Modelo.Demo.xml');
-- 4, 5: the Comercio Exterior 1.1 and Carta Porte 2.0 complements of CFDI 3.3
--    customers (no demo customer has them yet), each naming its schema's location.
INSERT INTO engAddendaDefinicion (AddendaDefinicionID, NombreModelo, TipoModeloID, Activado, XML) VALUES
 (1, 'Addenda Industrias del Norte', 1, 1,
  '<in:Pedido xmlns:in="http://www.example.com/addenda/industriasnorte" numero="[NumeroPedido]" proveedor="[NumeroProveedor]" fecha="{Format(FechaDocumento,yyyy-mm-dd)}">' || char(13, 10) ||
  '<DETAIL>' || char(13, 10) ||
  char(9) || '<in:Partida linea="{LineaDocumento}" articulo="[CodigoArticulo]" cantidad="{Format(CantidadLinea,0.00)}" lote="#[LoteLinea]"/>' || char(13, 10) ||
  '</DETAIL>' || char(13, 10) ||
  '<in:Total importe="{Format(TotalDocumento,0.00)}"/>' || char(13, 10) ||
  '</in:Pedido>'),
 (2, 'Comercio Exterior 2.0', 2, 1,
  '<cce20:ComercioExterior xmlns:cce20="http://www.sat.gob.mx/ComercioExterior20" Version="2.0" ClaveDePedimento="A1" CertificadoOrigen="0" Incoterm="[Incoterm]" TipoCambioUSD="[TipoCambioUSD]" TotalUSD="{Format(TotalDocumento,0.00)}">' || char(13, 10) ||
  '<cce20:Mercancias>' || char(13, 10) ||
  '<DETAIL>' || char(13, 10) ||
  '<cce20:Mercancia NoIdentificacion="[CodigoArticulo]" FraccionArancelaria="[FraccionArancelaria]" ValorDolares="{Format(ImporteLinea,0.00)}"/>' || char(13, 10) ||
  '</DETAIL>' || char(13, 10) ||
  '</cce20:Mercancias>' || char(13, 10) ||
  '</cce20:ComercioExterior>'),
 (9999, 'Comercio Exterior 2.0 y Carta Porte v3.1', 2, 1, ''),
 (4, 'Comercio Exterior 1.1', 2, 1,
  '<cce11:ComercioExterior xmlns:cce11="http://www.sat.gob.mx/ComercioExterior11" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.sat.gob.mx/ComercioExterior11 http://www.sat.gob.mx/sitio_internet/cfd/ComercioExterior11/ComercioExterior11.xsd" Version="1.1" TipoOperacion="2" ClaveDePedimento="A1" CertificadoOrigen="0" Incoterm="[Incoterm]" Subdivision="0" TipoCambioUSD="[TipoCambioUSD]" TotalUSD="{Format(TotalDocumento,0.00)}">' || char(13, 10) ||
  '<cce11:Mercancias>' || char(13, 10) ||
  '<DETAIL>' || char(13, 10) ||
  '<cce11:Mercancia NoIdentificacion="[CodigoArticulo]" FraccionArancelaria="[FraccionArancelaria]" ValorDolares="{Format(ImporteLinea,0.00)}"/>' || char(13, 10) ||
  '</DETAIL>' || char(13, 10) ||
  '</cce11:Mercancias>' || char(13, 10) ||
  '</cce11:ComercioExterior>'),
 (5, 'Carta Porte 2.0', 2, 1,
  '<cartaporte20:CartaPorte xmlns:cartaporte20="http://www.sat.gob.mx/CartaPorte20" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://www.sat.gob.mx/CartaPorte20 http://www.sat.gob.mx/sitio_internet/cfd/CartaPorte/CartaPorte20.xsd" Version="2.0" TranspInternac="No" TotalDistRec="100">' ||
  '<cartaporte20:Ubicaciones><cartaporte20:Ubicacion TipoUbicacion="Origen" IDUbicacion="OR000001" RFCRemitenteDestinatario="EKU9003173C9" FechaHoraSalidaLlegada="2021-06-15T08:00:00">' ||
  '<cartaporte20:Domicilio Estado="SON" Pais="MEX" CodigoPostal="86000"/></cartaporte20:Ubicacion>' ||
  '<cartaporte20:Ubicacion TipoUbicacion="Destino" IDUbicacion="DE000002" RFCRemitenteDestinatario="EKU9003173C9" FechaHoraSalidaLlegada="2021-06-15T08:00:00" DistanciaRecorrida="100">' ||
  '<cartaporte20:Domicilio Estado="SON" Pais="MEX" CodigoPostal="86000"/></cartaporte20:Ubicacion></cartaporte20:Ubicaciones>' ||
  '<cartaporte20:Mercancias PesoBrutoTotal="10.000" UnidadPeso="KGM" NumTotalMercancias="1">' ||
  '<cartaporte20:Mercancia BienesTransp="24112700" Descripcion="Cajas" Cantidad="1" ClaveUnidad="H87" PesoEnKg="10"/>' ||
  '<cartaporte20:Autotransporte PermSCT="TPAF01" NumPermisoSCT="0X2XTXZ0X5X0X3X2X1X0">' ||
  '<cartaporte20:IdentificacionVehicular ConfigVehicular="VL" PlacaVM="ABC1234" AnioModeloVM="2020"/>' ||
  '<cartaporte20:Seguros AseguraRespCivil="ASEG" PolizaRespCivil="123456"/></cartaporte20:Autotransporte></cartaporte20:Mercancias>' ||
  '<cartaporte20:FiguraTransporte><cartaporte20:TiposFigura TipoFigura="01" RFCFigura="EKU9003173C9" NumLicencia="A1234567"/></cartaporte20:FiguraTransporte>' ||
  '</cartaporte20:CartaPorte>'),
 (3, 'Instituciones educativas', 4, 1,
  '<iedu:instEducativas xmlns:iedu="http://www.sat.gob.mx/iedu" version="1.0" nombreAlumno="[NombreAlumno]" CURP="[CURPAlumno]" nivelEducativo="[NivelEducativo]" autRVOE="[AutRVOE]"/>');
INSERT INTO engAddendaDefinicionItem (AddendaDefinicionItemID, AddendaDefinicionID, Referencia, ModuleTypeID, CampoExistente, FormatoCampo) VALUES
 (1, 1, 'NumeroPedido', 2, NULL, NULL),
 (2, 1, 'NumeroProveedor', 1, NULL, NULL),
 (3, 1, 'CodigoArticulo', 3, NULL, NULL),
 (4, 1, 'LoteLinea', 4, NULL, NULL),
 (5, 9999, 'Incoterm', 2, NULL, NULL),
 (6, 9999, 'TipoCambioUSD', 2, NULL, NULL),
 (7, 9999, 'CodigoArticulo', 3, NULL, NULL),
 (8, 9999, 'FraccionArancelaria', 3, NULL, NULL),
 (9, 3, 'NombreAlumno', 4, NULL, NULL),
 (10, 3, 'CURPAlumno', 4, NULL, NULL),
 (11, 3, 'NivelEducativo', 4, NULL, NULL),
 (12, 3, 'AutRVOE', 5, NULL, NULL),
 (13, 4, 'Incoterm', 2, NULL, NULL),
 (14, 4, 'TipoCambioUSD', 2, NULL, NULL),
 (15, 4, 'CodigoArticulo', 3, NULL, NULL),
 (16, 4, 'FraccionArancelaria', 3, NULL, NULL);
INSERT INTO engAddendaFieldRef (FieldRefKey, SQL) VALUES
 ('FechaDocumento', 'SELECT DateDocument FROM docDocument WHERE DocumentID = {DOCUMENTID}'),
 ('TotalDocumento', 'SELECT Total FROM docDocument WHERE DocumentID = {DOCUMENTID}'),
 ('LineaDocumento', 'SELECT LineNumber FROM docDocumentItem WHERE DocumentItemID = {DOCUMENTITEMID}'),
 ('CantidadLinea', 'SELECT Quantity FROM docDocumentItem WHERE DocumentItemID = {DOCUMENTITEMID}'),
 ('ImporteLinea', 'SELECT Total FROM docDocumentItem WHERE DocumentItemID = {DOCUMENTITEMID}');
-- Captured values: ID is the customer, document, product or line the value belongs to.
INSERT INTO orgAddendaValor (ID, AddendaDefinicionItemID, Valor) VALUES
 (2, 1, 'PO-88231'), (4, 2, 'PRV-0457'), (4, 3, 'IN-CUR-01'), (2, 3, 'IN-LIB-01'),
 (3, 5, 'FOB'), (3, 6, '16.979'), (2, 7, 'LIB-001'), (2, 8, '4901990100'),
 (1, 12, '20231234');
UPDATE orgCustomer SET AddendaDefinicionID = 1 WHERE BusinessEntityID = 4;
UPDATE orgCustomer SET AddendaDefinicionID = 3 WHERE BusinessEntityID = 2;
UPDATE orgCustomer SET AddendaDefinicionID = 9999 WHERE BusinessEntityID = 7;
UPDATE orgCustomer SET AddendaDefinicionID = 320 WHERE BusinessEntityID = 901;

-- CFDI the company received (downloaded from the authority) whose issuers asked to cancel
-- them: the requests wait for the company's answer.
INSERT INTO docDocumentCFDISAT (OwnedBusinessEntityID, UUID, FechaCertificacion, RFCEmisor, RFCReceptor, TipoComprobante, Total) VALUES
 (1, '6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61', '2024-05-07T10:12:45', 'IIA040805DZ4', 'EKU9003173C9', 'I', 4640),
 (1, '8A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C82', '2024-05-08T16:40:02', 'URE180429TM6', 'EKU9003173C9', 'I', 12180.5),
 (1, '0D9E8F7A-6B5C-4D3E-A2F1-0E9D8C7B6A93', '2024-05-09T09:05:30', 'IIA040805DZ4', 'EKU9003173C9', 'I', 2320);
INSERT INTO orgCFDIToConfirmCancellation (OwnedBusinessEntityID, UUID, RfcEmisor, RfcReceptor, Total, RequestedOn, ResponseStatusID) VALUES
 (1, '6F1D2C3B-4A59-4E8D-9C7B-2A1E3F4D5C61', 'IIA040805DZ4', 'EKU9003173C9', 4640, '2024-05-10 08:15:00', 1),
 (1, '8A2B3C4D-5E6F-4A1B-8C2D-3E4F5A6B7C82', 'URE180429TM6', 'EKU9003173C9', 12180.5, '2024-05-10 11:02:00', 1),
 (1, '0D9E8F7A-6B5C-4D3E-A2F1-0E9D8C7B6A93', 'IIA040805DZ4', 'EKU9003173C9', 2320, '2024-05-11 17:45:00', 1);
)SQL";

// One line of a demo invoice. Create stores it as a docDocumentItem row and also hands the same
// numbers to the calculator.
struct DemoLine {
    // A ProductID of the orgProduct seed (1 to 4). Key, description, unit and tax type are read
    // from that row, so the product has to exist before the invoices are built.
    int product;
    double qty;
    // Unit price in the invoice's currency, used instead of the product's own UnitPrice: A-1003
    // sells product 2 at 20 in USD while the catalogue row says 320.
    double price;
    double discountPerc;  // a fraction (0.1 for 10 %)
};
// A demo invoice of company 1. The amounts are left out on purpose of this table: Create gets them
// from the calculator and writes them to the row afterwards.
struct DemoInvoice {
    int customer;
    const char* series;
    // The payment step of Create finds its invoice by the texts 'A' and '1002', and the lookup
    // after it uses the folio alone. Folios therefore have to stay unique among the documents
    // present at that point.
    const char* folio;
    const char* date;
    // An id of engCurrency: 1 is EUR, 2 is USD, 3 is MXN. The vwcboAnexo20v33_Moneda rows number
    // the same currencies differently (1 is MXN there), so the two kinds of id can't be exchanged.
    int currency;
    // Pesos for one unit of the currency, hence 1.0 for MXN. The 16.979 of A-1003 equals the
    // engCurrencyRate row for USD on that invoice's date, 2024-05-06; change both together.
    double rate;
    // A Clave of catFormaPago, kept as text because of the leading zero. A-1002 pairs '99' (Por
    // definir) with the method PPD, since it is paid after it is issued; the other two are PUE and
    // name a real form of payment.
    const char* formaPago;
    const char* metodoPago;
    const char* uso;
    std::vector<DemoLine> lines;
    const char* exportKey = nullptr;  // "02" a definitive export; none: the host's default ("01")
};

// Returns the whole file as bytes. Binary mode keeps line ends as they are on disk, which is why
// the caller strips CR as well as LF. An empty file gives an empty string, and a file that can't
// be opened raises FileNotFound with its path.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) RaiseError(vberr::FileNotFound, "No se puede leer " + p.string());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes a number for use inside SQL text, where it stands unquoted between commas. It has to come
// out with a decimal point: a discount of 0.1 written as "0,1" would be read as two values and
// shift the columns after it.
std::string DemoNum(double d) { return DoubleToText(d); }

} // namespace

// Opens no transaction of its own. Create calls it inside the one it has begun, so a later failure
// takes the tables away together with the data.
void HostDemo::CreateSchema(SqliteConnection& cn) { cn.RunScript(SchemaSql()); }

// Builds the demo in the given folder and returns the same summary Describe gives for an existing
// one. Arguments and certificate files are checked before the database is opened. Once the
// transaction has begun, any exception rolls it back, removes the database file and goes on to the
// caller; the folders and the copied certificate files stay.
DemoSummary HostDemo::Create(const std::string& folder, const std::string& csdFolder, const std::string& databaseName,
                             const std::string& cfdiVersion) {
    // Tested first, so that a wrong version leaves nothing on disk. UseCfdiVersion acts on "3.3"
    // alone and would let any other text pass as 4.0.
    if (cfdiVersion != "4.0" && cfdiVersion != "3.3")
        RaiseError(kDemoError, "La demostraci\xC3\xB3n emite CFDI 4.0 o 3.3, no '" + cfdiVersion + "'");
    // An empty folder means the current directory. Parent folders are created as needed, and a
    // folder that already exists is no error.
    fs::path dir(folder.empty() ? std::string(".") : folder);
    fs::create_directories(dir);
    fs::path db = dir / databaseName;
    // An existing database is refused, never overwritten. The error handler below depends on this:
    // it deletes the file at this path, which is right only because the file wasn't there when the
    // call began.
    if (fs::exists(db)) RaiseError(kDemoError, "La base de datos " + db.string() + " ya existe");

    // The certificate files travel with the demo folder.
    fs::path csdSource(csdFolder);
    fs::path csdTarget = dir / "csd";
    fs::create_directories(csdTarget);
    // Both files are needed. The copies, not the sources, are what the orgBusinessEntityCFD row
    // points to later, so the demo keeps working if the source folder goes away. Overwriting lets
    // a second database be created in a folder that already holds the copies.
    for (const char* ext : {".cer", ".key"}) {
        fs::path src = csdSource / (std::string(kCompanyRfc) + ext);
        if (!fs::exists(src)) RaiseError(vberr::FileNotFound, "Falta el archivo de certificado de prueba " + src.string());
        fs::copy_file(src, csdTarget / src.filename(), fs::copy_options::overwrite_existing);
    }
    // The password is read from the source folder and its file isn't copied along. The loop after
    // it drops the line end that text editors add, since a trailing CR or LF would be enciphered
    // as part of the password and the key would no longer open.
    std::string password = ReadFile(csdSource / (std::string(kCompanyRfc) + ".password"));
    while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) password.pop_back();

    HostOptions options;
    options.databasePath = db.string();
    options.hostFolder = dir.string();
    options.createKey = true;
    // Opened ahead of the try block because the handler needs the connection to roll back and
    // close.
    auto engine = HostEngine::Open(options);
    auto cn = engine->Data()->Connection();
    try {
        // One transaction covers everything up to the commit. SQLite also rolls back CREATE TABLE,
        // so schema and rows vanish together, and the many single inserts below don't each pay for
        // a commit of their own.
        cn->BeginTrans();
        CreateSchema(*cn);
        // The seed needs the tables just created, and everything after it needs the seed: company
        // 1, the customers, the products and the tax types are referred to by the ids given there.
        cn->RunScript(kDemoData);

        // Just this enciphered text reaches the database, in CSDPassword. It is made with the
        // cipher of the engine opened above, so the row belongs with this demo's own engine and
        // key.
        std::string enciphered = engine->Cipher().Encrypt(password);
        std::fill(password.begin(), password.end(), '\0');
        // The company's folder: every command writes its documents' files
        // there unless told another (`--out`), and finds them where their
        // rows say.
        fs::path cfdFolder = dir / "documents";
        fs::create_directories(cfdFolder);
        auto dl = engine->DataLayer();
        // The company mails each stamped document to its customer (or
        // employee) right after stamping, with the stamped XML and the PDF.
        dl->ExecuteNonQuery(
            "INSERT INTO orgBusinessEntityCFD (BusinessEntityID, CFDIBusinessEntityID, CSDFileCER, CSDFileKEY, CSDPassword, "
            "CSDnoCertificado, CSDFechaVigencia, CSDAvisarVigencia, CFDDocumentsPath, OnTest, EmailCC, EmailBCC, "
            "ActionAfterProcessOpenFilesID, ActionAfterProcessEmailFilesID, ActionAfterProcessEmailPDF, "
            "ActionAfterProcessEmailXML) VALUES (1, 1, " +
            SqlQuote((csdTarget / (std::string(kCompanyRfc) + ".cer")).string()) + ", " +
            SqlQuote((csdTarget / (std::string(kCompanyRfc) + ".key")).string()) + ", " + SqlQuote(enciphered) +
            ", '30001000000500003416', '2027-05-18 00:00:00', 1, " + SqlQuote(cfdFolder.string() + "/") +
            ", 1, '', '', 0, 2, 1, 1)");
        // The same documents folder, with the same closing slash, is stored in the company's row
        // above and in this parameter. Change both together.
        dl->ExecuteNonQuery("INSERT INTO engParameter (\"Key\", \"Value\") VALUES ('CFDDocumentsPath', " +
                            SqlQuote(cfdFolder.string() + "/") + ")");

        // Invoices, priced by the host's calculation library.
        const std::vector<DemoInvoice> invoices = {
            {2, "A", "1001", "2024-05-02 10:15:00", 3, 1.0, "03", "PUE", "G03", {{1, 8, 850, 0}, {3, 5, 180, 0.10}}},
            {4, "A", "1002", "2024-05-03 12:40:00", 3, 1.0, "99", "PPD", "G01", {{4, 2, 4500, 0}, {2, 10, 320, 0}}},
            {7, "A", "1003", "2024-05-06 09:05:00", 2, 16.979, "01", "PUE", "S01", {{2, 3, 20, 0}}, "02"},
        };
        // One context serves all the invoices, and it is given its engine before the first
        // calculator is asked of it. Each invoice then takes a calculator of its own, so no lines
        // or totals carry over from the one before.
        auto ctx = engine->CreateDocContext();
        ctx->SetEngine(engine);
        ctx->SetSwitch(true);
        for (const auto& inv : invoices) {
            // No row has the id 0, so this opens an empty recordset that still knows the table's
            // columns, ready for AddNew.
            auto rs = dl->GetRecordset("SELECT * FROM docDocument WHERE DocumentID = 0", Variant(false));
            rs->AddNew();
            rs->SetValue("OwnedBusinessEntityID", Variant(int32_t{1}));
            rs->SetValue("BusinessEntityID", Variant(int32_t{inv.customer}));
            rs->SetValue("ModuleID", Variant(int32_t{1}));
            rs->SetValue("DocumentTypeID", Variant(int32_t{5}));
            rs->SetValue("FolioPrefix", Variant(inv.series));
            rs->SetValue("Folio", Variant(inv.folio));
            rs->SetValue("DateDocument", Variant(inv.date));
            rs->SetValue("CurrencyID", Variant(int32_t{inv.currency}));
            rs->SetValue("Rate", Variant(inv.rate));
            rs->SetValue("FormaPago", Variant(inv.formaPago));
            rs->SetValue("MetodoPago", Variant(inv.metodoPago));
            rs->SetValue("UsoCFDI", Variant(inv.uso));
            rs->SetValue("LugarExpedicion", Variant("42501"));
            // Without a key the column is left untouched, which leaves the choice to the host's
            // default. The test also keeps a null pointer from being turned into a Variant.
            if (inv.exportKey) rs->SetValue("ExportID", Variant(inv.exportKey));
            rs->Update();
            // The database assigns the id, so it can be read only after Update, and it must be
            // read before the recordset is disposed of. Lines, taxes and totals below all hang on
            // it.
            int32_t docId = CLng(rs->Value("DocumentID"));
            dl->Dispose(rs);

            // The order is customer and currency first, then Load, then the lines, then Calculate.
            // The results are read after that.
            auto calc = ctx->NewCalculator();
            calc->SetBusinessEntityID(inv.customer);
            calc->SetCurrencyID(inv.currency);
            // The invoices are priced as 4.0 documents whichever version the demo is for; the 3.3
            // changes are made afterwards by UseCfdiVersion.
            calc->Load("4.0", 1, docId);
            int lineNo = 0;
            // Keeps the line ids in the order the lines are added. The loop that stores the
            // results pairs the k-th id with the k-th calculator item, so both lists have to grow
            // together.
            std::vector<int32_t> itemIds;
            for (const auto& l : inv.lines) {
                ++lineNo;
                auto p = dl->GetRecordset("SELECT * FROM orgProduct WHERE ProductID = " + std::to_string(l.product));
                // The line is stored with no Total yet, as that is known only after the
                // calculation. Texts go through SqlQuote, because a description may contain an
                // apostrophe, while numbers are spliced in as they are.
                dl->ExecuteNonQuery(
                    "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
                    "UnitPrice, DiscountPerc, TaxTypeID) VALUES (" + std::to_string(docId) + ", " + std::to_string(lineNo) +
                    ", " + std::to_string(l.product) + ", " + SqlQuote(Str(p->Value("ProductKey"))) + ", " +
                    SqlQuote(Str(p->Value("Description"))) + ", " + SqlQuote(Str(p->Value("Unit"))) + ", " + DemoNum(l.qty) +
                    ", " + DemoNum(l.price) + ", " + DemoNum(l.discountPerc) + ", " + Str(p->Value("TaxTypeID")) + ")");
                // Has to follow the insert directly: another insert on this connection would
                // change the value, and the line's taxes and total would land on the wrong row.
                int32_t itemId = CLng(dl->ExecuteScalar("SELECT last_insert_rowid()"));
                itemIds.push_back(itemId);
                // The item is keyed by its row id and filled with the values just stored, so the
                // calculator works on what the database holds. TaxTypeID comes from the product,
                // and decides which taxes apply: type 3 is IVA 16%, type 2 is IVA 0%.
                auto item = calc->Items()->Add("ID" + std::to_string(itemId));
                item->Set("DocumentItemID", Variant(itemId));
                item->Set("ProductID", Variant(int32_t{l.product}));
                item->Set("Quantity", Variant(l.qty));
                item->Set("UnitPrice", Variant(l.price));
                item->Set("DiscountPerc", Variant(l.discountPerc));
                item->Set("TaxTypeID", p->Value("TaxTypeID"));
                item->Set("Unit", p->Value("Unit"));
            }
            // Runs once all the lines are in, since the document's totals depend on every one of
            // them.
            calc->Calculate(true);
            for (std::size_t k = 0; k < itemIds.size(); ++k) {
                auto item = calc->Items()->All()[k];
                std::string id = std::to_string(itemIds[k]);
                // A line's Total is net of its discount and before tax. The second line of A-1001,
                // 5 at 180 with 0.10 off, is 900 less 90, so 810.
                dl->ExecuteNonQuery("UPDATE docDocumentItem SET Total = " + DemoNum(item->Amount - item->DiscountAmount) +
                                    " WHERE DocumentItemID = " + id);
                // Walks the transferred taxes and then the withheld ones with the same insert. The
                // loop variable is the address of the item's member, so comparing it with the
                // address of WithheldTaxes tells which of the two is being written, and that sets
                // Retention to 1 or 0.
                for (auto* taxes : {&item->TransferredTaxes, &item->WithheldTaxes})
                    for (auto tax : **taxes)
                        dl->ExecuteNonQuery(
                            "INSERT INTO docDocumentTaxDetail (ID, DocumentID, DocumentItemID, TaxItemID, TaxName, Amount, "
                            "Retention, TaxBase, TaxTypeID, RegionalTaxID) VALUES (" + std::to_string(docId) + ", " +
                            std::to_string(docId) + ", " + id + ", " + Str(tax->Value("TaxItemID")) + ", " +
                            SqlQuote(tax->TaxName()) + ", " + DemoNum(tax->Importe()) + ", " +
                            (taxes == &item->WithheldTaxes ? "1" : "0") + ", " + DemoNum(tax->Base()) + ", " +
                            std::to_string(item->Int("TaxTypeID")) + ", " + std::to_string(tax->RegionalTaxID()) + ")");
            }
            // Withheld taxes lower what the customer pays, so TotalTax is the net of both kinds.
            // The products on these invoices use tax types 2 and 3, neither of which has a
            // retention item, so here nothing is subtracted.
            double taxTotal = calc->TransferredTaxes()->TotalAmount() - calc->WithheldTaxes()->TotalAmount();
            // Completes the header inserted above without amounts. The payment below takes its
            // balances from this Total, so the totals have to be stored before it.
            dl->ExecuteNonQuery("UPDATE docDocument SET SubTotal = " + DemoNum(calc->SubTotal()) + ", TotalDiscount = " +
                                DemoNum(calc->Discount()) + ", TotalTax = " + DemoNum(taxTotal) + ", Total = " +
                                DemoNum(calc->Total()) + " WHERE DocumentID = " + std::to_string(docId));
            // Goods with a tariff fraction are declared to customs in their invoiced quantity.
            dl->ExecuteNonQuery("UPDATE docDocumentItem SET CantidadAduana = Quantity WHERE DocumentID = " +
                                std::to_string(docId) +
                                " AND ProductID IN (SELECT IDExtra FROM orgProductExt WHERE FraccionArancelaria <> '')");
        }

        // A partial payment of the second invoice: its first part, so the
        // balance before it is the invoice's total.
        dl->ExecuteNonQuery(
            "INSERT INTO docFinancialOperation (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DateOperation, "
            "PaymentMethodID, FormaDePagoP, CurrencyID, Rate, Amount, Reference) VALUES (1, 4, 2, '2024-05-20 11:00:00', "
            "3, '03', 3, 1, 5000, 'SPEI 0045521')");
        // Numbered as the host numbers its payments: its receipt carries that folio.
        dl->ExecuteNonQuery("UPDATE docFinancialOperation SET FolioPrefix = 'P', DocumentNumber = FinancialOperationID "
                            "WHERE FinancialOperationID = last_insert_rowid()");
        // The UPDATE just before doesn't change last_insert_rowid, so it still gives the id of the
        // payment. The balances come from the invoice itself: before the payment the whole Total,
        // after it Total less 5000. The 5000 appears in the payment's Amount and twice here, and
        // the three have to match.
        dl->ExecuteNonQuery(
            "INSERT INTO docDocumentPayment (FinancialOperationID, DocumentID, Amount, PartialityNumber, SaldoAnterior, "
            "SaldoInsoluto) SELECT last_insert_rowid(), DocumentID, 5000, 1, Total, Total - 5000 FROM docDocument WHERE "
            "FolioPrefix = 'A' AND Folio = '1002'");
        // Called after the payment row exists, since the paid state is to reflect it. Describe
        // later reads the Paid and AmountPaid columns of the document.
        engine->UpdateDocumentPaidInfo(CLng(dl->DLookup("DocumentID", "docDocument", "Folio = '1002'")));
        // The payments waiting for their payment receipts.
        HostDemoPayments::Add(*engine);
        // Comes last before the commit because it rewrites rows that are already there; anything
        // inserted after it would keep its 4.0 values.
        UseCfdiVersion(*engine, cfdiVersion);
        cn->CommitTrans();
    } catch (...) {
        // A failing rollback is swallowed here so that the caller sees the first error, the one
        // that explains what went wrong.
        try {
            cn->RollbackTrans();
        } catch (...) {
        }
        // The connection is closed before the file is removed, because Windows won't delete a file
        // that is still open. The removal reports through an error code instead of throwing, again
        // so as not to hide the first error.
        cn->Close();
        std::error_code ec;
        fs::remove(db, ec);
        // With the inner handler finished, this rethrows the exception that started the cleanup,
        // with its type and number unchanged.
        throw;
    }
    // The summary is read back from the committed rows, not collected on the way, so it shows what
    // the database really holds.
    return Describe(*engine);
}

// Turns a 4.0 demo into a 3.3 one by updating the rows present when it is called. Global invoices
// are found by DocumentTypeID 82. Their unstamped lines become one unit each: SQL evaluates the
// right-hand sides with the old values, so 3 at 35 becomes 1 at 105 and the amount is kept, while
// stamped documents (CFDStatusID 3) keep their lines. Customer 7 loses its definition 9999, whose
// name matches the Comercio Exterior 2.0 pattern.
void HostDemo::UseCfdiVersion(HostEngine& engine, const std::string& cfdiVersion) {
    // The seed is already in 4.0 form, so that version needs no work.
    if (cfdiVersion != "3.3") return;
    auto dl = engine.DataLayer();
    // The seed sets both keys to '4.0', so they have to move together; changing one would leave
    // the settings naming two versions.
    for (const char* key : {"CFDIAnexo20", "CFDIVerAnexo20"})
        engine.SaveDefaultValue(key, Variant(cfdiVersion));
    // A 3.3 global invoice declares the use "P01".
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET ReceptorUsoCFDI = 'P01' WHERE ReceptorUsoCFDI = 'S01' AND DocumentID "
                        "IN (SELECT DocumentID FROM docDocument WHERE DocumentTypeID = 82)");
    // A 3.3 global invoice carries one line per ticket: quantity 1, the
    // ticket's amount as its price and the description "Venta".
    dl->ExecuteNonQuery("UPDATE docDocumentItem SET Description = 'Venta', UnitPrice = Quantity * UnitPrice, Quantity = 1 "
                        "WHERE DocumentID IN (SELECT DocumentID FROM docDocument WHERE DocumentTypeID = 82) AND "
                        "DocumentID IN (SELECT DocumentID FROM docDocumentCFD WHERE COALESCE(CFDStatusID, 0) <> 3)");
    // The rows stamped before the demo runs are 3.3 stamps too.
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET Anexo20Ver = '3.3' WHERE Anexo20Ver = '4.0' OR (CFDStatusID = 3 "
                        "AND COALESCE(Anexo20Ver, '') = '')");
    // Swaps the namespace and the Version attribute by plain text replacement, inner call first.
    // The LIKE condition restricts it to stamped rows that really hold an XML document; a NULL or
    // any other text doesn't match and is left as it is.
    dl->ExecuteNonQuery("UPDATE docDocumentCFD SET CFDFileXML = replace(replace(CFDFileXML, "
                        "'http://www.sat.gob.mx/cfd/4', 'http://www.sat.gob.mx/cfd/3'), 'Version=\"4.0\"', "
                        "'Version=\"3.3\"') WHERE CFDStatusID = 3 AND CFDFileXML LIKE '<?xml%'");
    // Rows are chosen by template file, so invoices and credit notes, which share one, change
    // together: 'Factura 4.0' becomes 'Factura 3.3', and the rest of the name is kept.
    dl->ExecuteNonQuery("UPDATE engModulePrintFormat SET FileName = 'Template_CFDI_33.html', FormatName = "
                        "replace(FormatName, '4.0', '3.3') WHERE FileName = 'Template_CFDI_40.html'");
    // Payment receipts have a version of their own, going from 2.0 to 1.0. Their name carries no
    // number to replace, so it is written out whole.
    dl->ExecuteNonQuery("UPDATE engModulePrintFormat SET FileName = 'Template_Pago_10.html', FormatName = "
                        "'Recibo de pago 1.0' WHERE FileName = 'Template_Pago_20.html'");
    // A 3.3 transfer carries the waybill of its version (Carta Porte 2.0).
    dl->ExecuteNonQuery("UPDATE engDRLGridProperties SET DefaultComplementoID = (SELECT AddendaDefinicionID FROM "
                        "engAddendaDefinicion WHERE NombreModelo = 'Carta Porte 2.0 de traslados') WHERE "
                        "DefaultComplementoID IN (SELECT AddendaDefinicionID FROM engAddendaDefinicion WHERE "
                        "NombreModelo = 'Carta Porte 3.1 de traslados')");
    // The foreign-trade 2.0 and waybill 3.1 complements belong to CFDI 4.0:
    // a 3.3 issuer's export customers get plain invoices.
    dl->ExecuteNonQuery("UPDATE orgCustomer SET AddendaDefinicionID = 0 WHERE AddendaDefinicionID IN (SELECT "
                        "AddendaDefinicionID FROM engAddendaDefinicion WHERE NombreModelo LIKE '%Comercio Exterior 2.0%' "
                        "OR NombreModelo LIKE '%Carta Porte v3%')");
}

// Sums up the demo from its database alone. It writes nothing, so it can be called on an engine
// that was opened later as well as at the end of Create.
DemoSummary HostDemo::Describe(HostEngine& engine) {
    DemoSummary s;
    auto dl = engine.DataLayer();
    s.databasePath = engine.Data()->Connection()->Path();
    s.hostFolder = engine.HostFolder();
    // The company's id as text, since it is joined into the conditions and counts below.
    std::string owned = std::to_string(engine.OwnedBusinessEntityID());
    s.companyName = Str(dl->DLookup("OfficialName", "orgBusinessEntityMainInfo", "BusinessEntityID = " + owned));
    s.companyRfc = Str(dl->DLookup("OfficialNumber", "orgBusinessEntityMainInfo", "BusinessEntityID = " + owned));
    s.certificatePath = Str(dl->DLookup("CSDFileCER", "orgBusinessEntityCFD", "BusinessEntityID = " + owned));
    // Runs a counting query and turns its Variant into a long by way of the engine's numeric
    // conversion.
    auto count = [&](const std::string& sql) { return static_cast<long>(engine.GetValue(dl->ExecuteScalar(sql))); };
    // Customers, documents and payments are counted for this company and without deleted rows.
    // Products and taxes are shared catalogues with no company condition.
    s.customers = count("SELECT Count(*) FROM orgCustomer WHERE DeletedOn IS NULL AND OwnedBusinessEntityID = " + owned);
    s.products = count("SELECT Count(*) FROM orgProduct WHERE DeletedOn IS NULL");
    s.taxes = count("SELECT Count(*) FROM engTaxItem");
    // There is no condition on DocumentTypeID, so global invoices and retention documents present
    // in the table are counted too.
    s.invoices = count("SELECT Count(*) FROM docDocument WHERE DeletedOn IS NULL AND OwnedBusinessEntityID = " + owned);
    s.invoiceLines = count("SELECT Count(*) FROM docDocumentItem i INNER JOIN docDocument d ON d.DocumentID = i.DocumentID "
                           "WHERE i.DeletedOn IS NULL AND d.OwnedBusinessEntityID = " + owned);
    s.payments = count("SELECT Count(*) FROM docFinancialOperation WHERE DeletedOn IS NULL AND OwnedBusinessEntityID = " + owned);
    // The inner joins leave out a document whose customer has no main-info row or whose currency
    // is unknown. The brackets around the first join are the form the Jet dialect asks for when
    // joins are chained. Ordering by id lists the documents as they were created.
    auto rs = dl->GetRecordset(
        "SELECT d.FolioPrefix, d.Folio, m.OfficialNumber, d.Total, c.Code, d.Paid, d.AmountPaid FROM (docDocument d "
        "INNER JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.BusinessEntityID) "
        "INNER JOIN engCurrency c ON c.CurrencyID = d.CurrencyID WHERE d.OwnedBusinessEntityID = " + owned +
        " ORDER BY d.DocumentID");
    for (; !rs->Eof(); rs->MoveNext()) {
        double total = engine.GetValue(rs->Value("Total"));
        s.invoicesTotal += total;
        // The Paid flag is tested first and wins. Without it, a positive AmountPaid shows the part
        // received, so 5000 gives "pagado 5,000.00", and anything else reads "por cobrar".
        std::string paid = CBool(rs->Value("Paid")) ? "pagada"
                           : engine.GetValue(rs->Value("AmountPaid")) > 0
                               ? "pagado " + Format(rs->Value("AmountPaid"), "#,##0.00")
                               : "por cobrar";
        // Builds one display line: series and folio, tax number, amount with currency code and the
        // paid state in brackets. A-1002 with a total of 13640 starts "A-1002" and shows
        // "13,640.00 MXN".
        s.invoiceLinesText.push_back(Str(rs->Value("FolioPrefix")) + "-" + Str(rs->Value("Folio")) + "  " +
                                     Str(rs->Value("OfficialNumber")) + "  " + Format(Variant(total), "#,##0.00") + " " +
                                     Str(rs->Value("Code")) + "  (" + paid + ")");
    }
    dl->Dispose(rs);
    return s;
}

// ---- Global invoices and retention documents -------------------------------------------

namespace {

// Catalogues, parties and contacts the global-invoice and retention loaders read.
const char* kGlobalRetentionData = R"SQL(
INSERT OR IGNORE INTO vwcboAnexo20v33_RegimenFiscal (ID, Clave, "Value") VALUES
 (1, '601', '601 General de Ley Personas Morales'),
 (3, '612', '612 Personas Físicas con Actividades Empresariales y Profesionales'),
 (4, '616', '616 Sin obligaciones fiscales');
UPDATE orgBusinessEntity SET CompanyTypeName = '601 General de Ley Personas Morales'
 WHERE BusinessEntityID IN (1, 4) AND CompanyTypeName IS NULL;
UPDATE orgBusinessEntity SET CompanyTypeName = '616 Sin obligaciones fiscales'
 WHERE BusinessEntityID = 3 AND CompanyTypeName IS NULL;
INSERT INTO engRefCombo (CboGroupName, ItemValue, Custom1) VALUES
 ('RetentionTaxType', 'ISR', '001'), ('RetentionTaxType', 'IVA', '002'), ('RetentionTaxType', 'IEPS', '003');
INSERT OR IGNORE INTO vwcboRetentionCountries (ID, ISO2, Name) VALUES (1, 'US', 'Estados Unidos'), (2, 'CA', 'Canadá');
INSERT OR IGNORE INTO vwcboRetentionDividendTypes (ID, Custom1, Name) VALUES
 (1, '01', 'Proviene de CUFIN'), (2, '02', 'No proviene de CUFIN');
INSERT OR IGNORE INTO vwcboRetentionPaymentTypes (ID, "Value") VALUES (1, 'Pago definitivo'), (2, 'Pago provisional');

INSERT INTO orgBusinessEntity (BusinessEntityID, OfficialName, CountryID, CompanyTypeName) VALUES
 (81, 'MARIA GARCIA LOPEZ', 412, '612 Personas Físicas con Actividades Empresariales y Profesionales'),
 (82, 'NORTHERN SHARES INC', 124, '616 Sin obligaciones fiscales');
INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName, BusinessEntityEmail, RegimenFiscal,
 AddressFiscalStreet, AddressFiscalZipCode, AddressFiscalCity, AddressFiscalState, AddressFiscalCountryCode, NumRegIdTrib) VALUES
 (81, 'GALM-800101-AB1', 'MARIA GARCIA LOPEZ', 'maria.garcia@example.org', '612', 'Calle Hidalgo 7', '06000',
  'Ciudad de México', 'CDMX', 'MEX', NULL),
 (82, 'XEXX010101000', 'NORTHERN SHARES INC', 'treasury@example.ca', '616', '200 Bay St', 'M5J 2J2', 'Toronto', 'ON',
  'CAN', '987654321');
INSERT INTO orgContact (BusinessEntityID, Name, Email, CURP) VALUES (81, 'María García López', NULL, 'GALM800101MDFRPR09');
UPDATE orgBusinessEntity SET ContactID = (SELECT ContactID FROM orgContact WHERE CURP = 'GALM800101MDFRPR09')
 WHERE BusinessEntityID = 81;
)SQL";

// A tax on one ticket of a global invoice. It is written straight to docDocumentItemTax, with no
// calculator in between.
struct GlobalTax {
    int taxTypeId;     // 3 IVA 16 %, 2 IVA 0 %, 1 exempt, 5 IEPS, 6 IVA 8 %
    // Mind the scale: here and in that row 16 % is 0.16, while TaxPerc in the engTaxItem seed
    // holds 16.
    double perc;       // a fraction
    bool ivaOverIeps;
    const char* name;
};
// One sale within a global invoice. It becomes a document line whose ProductKey is the ticket
// number and whose ProductID is 0, as no catalogue product stands behind it.
struct GlobalTicket {
    const char* ticket;
    const char* description;
    double qty;
    double price;
    double discountPerc;  // a fraction
    std::vector<GlobalTax> taxes;
};
// A global invoice, made out to customer 3, the general public. The texts periodicity and months
// are stored as given, leading zeros included.
struct GlobalInvoice {
    // The key of this document in the map returned to the caller; it isn't stored in the database.
    const char* name;
    const char* folio;
    const char* date;
    const char* periodicity;
    const char* months;
    int year;
    std::vector<GlobalTicket> tickets;
};

// One withheld tax of a retention document. The codes are text so that the leading zeros survive.
struct RetentionLine {
    const char* tax;       // '001' ISR, '002' IVA
    const char* payment;   // payment type of the withholding
    double base;
    double withheld;
};
// A retention document and, where its key calls for one, its complement. The name serves as the
// key in the returned map, as for global invoices.
struct RetentionDoc {
    const char* name;
    const char* folio;
    // A BusinessEntityID: 4 comes from the main seed, 81 and 82 from the script run at the start
    // of the loader.
    int receiver;
    int key;               // the retention key (CveRetenc)
    double operations, taxed, exempt;
    std::vector<RetentionLine> lines;
    // Must not be null, since its first character is read to see whether there is a complement.
    // The text leaves out the opening and the closing bracket, which the loader supplies.
    const char* complement;  // the docComplementRetention columns and values, "" for none
};

} // namespace

// Adds three global invoices and six retention documents and returns their DocumentIDs by name. It
// relies on rows of the main seed: company 1, customers 3 and 4 and currency 3. The parties 81 and
// 82 are inserted under fixed ids, so it is meant to run once per database. It begins no
// transaction; a caller who wants all or nothing has to open one around it. The global invoices
// are written as 4.0 documents.
std::map<std::string, int32_t> HostDemo::AddGlobalAndRetentionDocuments(HostEngine& engine) {
    std::map<std::string, int32_t> ids;
    auto dl = engine.DataLayer();
    auto cn = engine.Data()->Connection();
    // Comes first because retention documents below name parties 81 and 82 as receivers.
    cn->RunScript(kGlobalRetentionData);
    // Gives the id of the latest insert on this connection, so it has to be called right after the
    // insert whose id is wanted.
    auto lastId = [&] { return CLng(dl->ExecuteScalar("SELECT last_insert_rowid()")); };

    // The ids are those of engTaxType and the rates are fractions. Only ieps sets the flag that is
    // stored as IVASobreIEPS.
    const GlobalTax iva16{3, 0.16, false, "IVA 16%"}, iva0{2, 0.0, false, "IVA 0%"}, exempt{1, 0.0, false, "IVA Exento"},
        iva8{6, 0.08, false, "IVA 8%"}, ieps{5, 0.08, true, "IEPS 8%"};
    // A daily, a weekly and a monthly invoice, which between them use each of the five taxes
    // above, quantities over 1 and one discounted ticket.
    const std::vector<GlobalInvoice> invoices = {
        {"global-daily", "9001", "2024-05-31 21:30:00", "01", "05", 2024,
         {{"T-000101", "Venta ticket 000101", 1, 845.50, 0, {iva16}},
          {"T-000102", "Venta ticket 000102", 1, 312.00, 0, {iva0}},
          {"T-000103", "Venta ticket 000103 (medicinas)", 1, 129.90, 0, {exempt}},
          {"T-000104", "Venta ticket 000104 (bebidas)", 3, 35.00, 0, {ieps}}}},
        {"global-weekly", "9002", "2024-06-09 20:00:00", "02", "06", 2024,
         {{"T-000201", "Venta ticket 000201", 2, 1250.00, 0.05, {iva16}},
          {"T-000202", "Venta ticket 000202", 1, 99.99, 0, {exempt}},
          {"T-000203", "Venta ticket 000203", 1, 480.40, 0, {iva16}}}},
        {"global-monthly", "9003", "2024-07-31 23:00:00", "04", "07", 2024,
         {{"T-000301", "Venta ticket 000301", 1, 5230.75, 0, {iva16}},
          {"T-000302", "Venta ticket 000302 (frontera)", 1, 1800.00, 0, {iva8}},
          {"T-000303", "Venta ticket 000303 (libros)", 4, 215.00, 0, {iva0}},
          {"T-000304", "Venta ticket 000304 (servicios médicos)", 1, 950.00, 0, {exempt}}}},
    };
    // The header carries type 82, which is how UseCfdiVersion recognises a global invoice, and the
    // period it covers.
    for (const auto& g : invoices) {
        dl->ExecuteNonQuery(
            "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, PaymentTermID, PeriodicityGlobalInfoID, MonthGlobalInfoID, "
            "YearGlobalInfo) VALUES (1, 3, 1, 82, 'G', " + SqlQuote(g.folio) + ", " + SqlQuote(g.date) +
            ", 3, 1, 0, " + SqlQuote(g.periodicity) + ", " + SqlQuote(g.months) + ", " + std::to_string(g.year) + ")");
        // Kept before the docDocumentCFD insert below, which would replace the last row id with
        // its own.
        const int32_t docId = lastId();
        ids[g.name] = docId;
        const std::string doc = std::to_string(docId);
        dl->ExecuteNonQuery("INSERT INTO docDocumentCFD (DocumentID, Anexo20Ver, ReceptorUsoCFDI, MetodoPago, FormaPago) "
                            "VALUES (" + doc + ", '4.0', 'S01', 'PUE', '01')");
        int lineNo = 0;
        for (const auto& t : g.tickets) {
            // The ticket's amount after discount and before tax. It serves as the line's Total and
            // as the base of its taxes: 2 at 1250 with 0.05 off is 2375, and IVA at 0.16 on that
            // is 380.
            const double amount = t.qty * t.price * (1 - t.discountPerc);
            // The line's TaxTypeID is 0 because its taxes are given one by one in
            // docDocumentItemTax. Line numbers start at 1 in each invoice.
            dl->ExecuteNonQuery(
                "INSERT INTO docDocumentItem (DocumentID, LineNumber, ProductID, ProductKey, Description, Unit, Quantity, "
                "UnitPrice, DiscountPerc, TaxTypeID, Total, ObjetoImpuesto) VALUES (" + doc + ", " +
                std::to_string(++lineNo) + ", 0, " + SqlQuote(t.ticket) + ", " + SqlQuote(t.description) +
                ", 'Actividad', " + DemoNum(t.qty) + ", " + DemoNum(t.price) + ", " + DemoNum(t.discountPerc) + ", 0, " +
                DemoNum(amount) + ", '02')");
            // Read once before the loop, since each tax insert moves the last row id on.
            const std::string item = std::to_string(lastId());
            for (const auto& x : t.taxes)
                dl->ExecuteNonQuery(
                    "INSERT INTO docDocumentItemTax (DocumentID, DocumentItemID, BaseAmount, IVASobreIEPS, TaxAmount, "
                    "TaxItemName, TaxName, TaxPerc, TaxTypeID) VALUES (" + doc + ", " + item + ", " + DemoNum(amount) +
                    ", " + (x.ivaOverIeps ? "1" : "0") + ", " + DemoNum(amount * x.perc) + ", " + SqlQuote(x.name) + ", " +
                    SqlQuote(x.name) + ", " + DemoNum(x.perc) + ", " + std::to_string(x.taxTypeId) + ")");
        }
    }

    // Each complement's column list and values have to correspond in number and order, as they are
    // pasted into the statement unchecked. The amounts repeat those of the lines where both state
    // them: ret-platforms withholds 240 of IVA and 30 of ISR in its lines, and its complement says
    // the same. The contract text of ret-shares contains an ampersand, which XML output has to
    // escape.
    const std::vector<RetentionDoc> retentions = {
        {"ret-dividends", "101", 4, 14, 50000, 50000, 0, {{"001", "01", 50000, 5000}},
         "DividendTypeID, NationalDividendRetention, SocietyTypeID, NationalCreditableISR, NationalCumulativeDividend, "
         "ShareholdersCommissionPct) VALUES (2, 5000, 0, 1500, 45000, 0.35"},
        {"ret-interest", "102", 81, 16, 18000, 18000, 0, {{"001", "01", 18000, 252}},
         "InterestComeFromFinancialSystem, InterestWithdrawnInPeriod, InterestCorrespondDerivativeFinancialOperations, "
         "TotalNominalInterest, AmountRealInterest, LossFromInterestEarned) VALUES (1, 0, 0, 18000, 9200.5, 0"},
        {"ret-abroad", "103", 82, 18, 120000, 120000, 0, {{"001", "01", 120000, 30000}},
         "IsPaymentBeneficiary, ForeignCountryResidenceID, ForeignTaxpayerTypeID, ForeignPaymentDescription) "
         "VALUES (0, 2, 3, 'Regalías por uso de marca'"},
        {"ret-shares", "104", 81, 6, 250000, 250000, 0, {{"001", "01", 40000, 8000}},
         "ContractDescription, ProfitAmountObtained, LostContractAmount) VALUES ('Contrato de intermediación 2024-A & B', "
         "40000, 0"},
        {"ret-platforms", "105", 81, 26, 3000, 3000, 0, {{"002", "01", 3000, 240}, {"001", "01", 3000, 30}},
         "PeriodicityID, ServiceTypeID, ServicesWithoutVAT, VATTransferred, VATRetained, ISRRetained, "
         "VATDifferenceDelivered, PlatformUse, GovernmentContribution) VALUES (2, 10000, 3000, 480, 240, 30, 240, 150, 20"},
        {"ret-services", "106", 4, 3, 20000, 20000, 0, {{"001", "01", 20000, 2000}, {"002", "01", 20000, 2133.33}}, ""},
    };
    for (const auto& r : retentions) {
        // The document's Total is the sum withheld, not the value of the operations: for
        // ret-platforms 240 plus 30, so 270 on operations of 3000.
        double total = 0;
        for (const auto& l : r.lines) total += l.withheld;
        dl->ExecuteNonQuery(
            "INSERT INTO docDocument (OwnedBusinessEntityID, BusinessEntityID, ModuleID, DocumentTypeID, FolioPrefix, "
            "Folio, DateDocument, CurrencyID, Rate, Total, RetentionComplementTypeID, RetentionStartPeriodID, "
            "RetentionEndPeriodID, RetentionExerciseID, RetentionTotalAmountOperations, RetentionTotalTaxed, "
            "RetentionTotalExempt) VALUES (1, " + std::to_string(r.receiver) + ", 1, 83, 'R', " + SqlQuote(r.folio) +
            ", '2024-08-15 10:00:00', 3, 1, " + DemoNum(total) + ", " + std::to_string(r.key) + ", 1, 12, 2024, " +
            DemoNum(r.operations) + ", " + DemoNum(r.taxed) + ", " + DemoNum(r.exempt) + ")");
        // Taken before the line inserts, which would change the last row id.
        const int32_t docId = lastId();
        ids[r.name] = docId;
        const std::string doc = std::to_string(docId);
        for (const auto& l : r.lines)
            dl->ExecuteNonQuery("INSERT INTO docDocumentItemRetention (DocumentID, RetentionTaxTypeID, "
                                "RetentionPaymentTypeID, BaseTaxAmount, TaxWithheld) VALUES (" + doc + ", " +
                                SqlQuote(l.tax) + ", " + SqlQuote(l.payment) + ", " + DemoNum(l.base) + ", " +
                                DemoNum(l.withheld) + ")");
        // An empty text means the document has no complement, as with ret-services, and then no
        // complement row is written.
        if (*r.complement) {
            // "<columns>) VALUES (<values>": the document's id goes first in both.
            dl->ExecuteNonQuery("INSERT INTO docComplementRetention (DocumentID, " +
                                Replace(std::string(r.complement), ") VALUES (", ") VALUES (" + doc + ", ") + ")");
            // The detail rows below refer to the complement's own id, not to the document's, so it
            // is read directly after that insert.
            const std::string complement = std::to_string(lastId());
            // Key 26 also lists the single services. The two rows add up to the figures in the
            // complement, and have to keep doing so: prices 1800 and 1200 make 3000, VAT 288 and
            // 192 make 480, commissions 90 and 60 make 150, contributions 10 and 10 make 20.
            if (r.key == 26)
                dl->ExecuteNonQuery(
                    "INSERT INTO docComplementRetentionItems (ComplementRetentionID, ServiceDate, ServiceSubTypeID, "
                    "RFCAuthorizedThirdParty, PaymentFormID, PriceExcludingVAT, VATRate, VATAmount, CommissionBase, "
                    "PctComission, CommissionAmount, GovernmentContribution, StateID) VALUES (" + complement +
                    ", '2024-08-02 00:00:00', '100', '', '03', 1800, 0.16, 288, 1800, 0.05, 90, 10, '09'), (" +
                    complement + ", '2024-08-09 00:00:00', '200', '', '04', 1200, 0.16, 192, 1200, 0.05, 60, 10, '15')");
        }
    }
    return ids;
}

} // namespace fiscora
