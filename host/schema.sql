-- Reference host database (SQLite).
--
-- The tables and views the component reads and writes, with the host's
-- column names. Text key columns compare without regard to case, as on the
-- host's own databases. Amounts are REAL (read as Double; REAL, not a
-- numeric type, so that whole amounts are stored as reals and a division of
-- two amounts is never an integer division), flags BIT (read as Boolean),
-- dates DATETIME stored as 'yyyy-mm-dd hh:nn:ss'.

-- ---- Host settings and parameters --------------------------------------------

-- Settings of GetDefaultValue / SaveDefaultValue ("CFDIAnexo20", ...).
CREATE TABLE engDefaultValue (
    DefaultKey   TEXT COLLATE NOCASE PRIMARY KEY,
    DefaultValue TEXT
);

-- Host parameters (software type 10 reads engParameter, others engParameters).
CREATE TABLE engParameter (
    ParameterID INTEGER PRIMARY KEY AUTOINCREMENT,
    "Key"       TEXT COLLATE NOCASE NOT NULL UNIQUE,
    "Value"     TEXT
);
CREATE TABLE engParameters (
    ParameterID INTEGER PRIMARY KEY AUTOINCREMENT,
    "Key"       TEXT COLLATE NOCASE NOT NULL UNIQUE,
    "Value"     TEXT
);

CREATE TABLE engModule (
    ModuleID     INTEGER PRIMARY KEY,
    ModuleName   TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    ModuleTypeID INTEGER NOT NULL DEFAULT 0,
    PrintQuery   TEXT COLLATE NOCASE
);

-- Parameters of a module ("ShowPaymentTerms", "TruncateIVAImport", ...) by section.
CREATE TABLE engModuleParameter (
    ModuleParameterID INTEGER PRIMARY KEY AUTOINCREMENT,
    ModuleID          INTEGER NOT NULL,
    Section           TEXT COLLATE NOCASE NOT NULL DEFAULT 'Componentes',
    ParameterKey      TEXT COLLATE NOCASE NOT NULL,
    "Value"           TEXT
);

CREATE TABLE engModulePrintFormat (
    PrintFormatID INTEGER PRIMARY KEY AUTOINCREMENT,
    ModuleID      INTEGER NOT NULL,
    FormatName    TEXT NOT NULL DEFAULT '',
    FileName      TEXT,
    PrintQuery    TEXT COLLATE NOCASE,
    FormatIsDefault BIT NOT NULL DEFAULT 0,
    DeletedOn     DATETIME
);

CREATE TABLE engMailParameter (
    MailParameterID INTEGER PRIMARY KEY AUTOINCREMENT,
    Condition       TEXT COLLATE NOCASE NOT NULL UNIQUE,
    Subject         TEXT,
    Body            TEXT
);

-- Mail templates (GetEmailTemplateID / GetEmailTemplateParams).
CREATE TABLE engEmailTemplate (
    EmailTemplateID INTEGER PRIMARY KEY AUTOINCREMENT,
    ModuleID        INTEGER NOT NULL DEFAULT 0,
    BusinessEntityID INTEGER NOT NULL DEFAULT 0,
    MailSubject     TEXT NOT NULL DEFAULT '',
    MailBody        TEXT NOT NULL DEFAULT '',
    MailCC          TEXT NOT NULL DEFAULT '',
    MailBCC         TEXT NOT NULL DEFAULT '',
    MailBodyPreview BIT NOT NULL DEFAULT 0
);

CREATE TABLE engDRLGridProperties (
    ModuleID             INTEGER PRIMARY KEY,
    DefaultComplementoID INTEGER NOT NULL DEFAULT 0,
    DefaultAddendaID     INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE engRefCountry (
    CountryID   INTEGER PRIMARY KEY,
    Name        TEXT NOT NULL DEFAULT '',
    CountryCode TEXT COLLATE NOCASE,
    ISO3        TEXT COLLATE NOCASE,      -- three-letter code of the tax authority's catalogue
    Agrupacion  TEXT                      -- grouping ("Unión Europea", ...)
);

-- Exchange rates (getcurrencyRate).
CREATE TABLE engCurrencyRate (
    CurrencyRateID INTEGER PRIMARY KEY AUTOINCREMENT,
    CurrencyID     INTEGER NOT NULL,
    RateDate       DATETIME NOT NULL,
    Rate           REAL NOT NULL
);
CREATE INDEX ixCurrencyRate ON engCurrencyRate (CurrencyID, RateDate);

-- Currencies. Id 3 is the peso: the system takes currency 3 as the national currency.
CREATE TABLE engCurrency (
    CurrencyID INTEGER PRIMARY KEY,
    Code       TEXT COLLATE NOCASE NOT NULL,
    Name       TEXT NOT NULL DEFAULT ''
);

-- ---- Addenda and complement definitions ----------------------------------------

CREATE TABLE engAddendaDefinicion (
    AddendaDefinicionID INTEGER PRIMARY KEY AUTOINCREMENT,
    NombreModelo        TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    TipoModeloID        INTEGER NOT NULL DEFAULT 1,
    XML                 TEXT,
    XMLModelo           TEXT,                    -- 3.2 layout template of the customer (a file beside the component)
    Activado            BIT NOT NULL DEFAULT 1,
    DeletedOn           DATETIME
);

CREATE TABLE engAddendaDefinicionItem (
    AddendaDefinicionItemID INTEGER PRIMARY KEY AUTOINCREMENT,
    AddendaDefinicionID     INTEGER NOT NULL,
    Referencia              TEXT COLLATE NOCASE,
    CampoExistente          TEXT,
    FormatoCampo            TEXT,
    ModuleTypeID            INTEGER NOT NULL DEFAULT 0,
    NombreCampo             TEXT,                    -- name shown when a mandatory item is missing
    CampoObligatorio        BIT NOT NULL DEFAULT 0
);

CREATE TABLE engAddendaEtiquetas (
    EtiquetaAddendaID  INTEGER PRIMARY KEY AUTOINCREMENT,
    EtiquetaAddenda    TEXT COLLATE NOCASE,
    ModuleTypeID       INTEGER NOT NULL DEFAULT 0,
    ReferenciaFisica   TEXT,
    ReferenciaLogica   TEXT
);

CREATE TABLE engAddendaFieldRef (
    AddendaFieldRefID INTEGER PRIMARY KEY AUTOINCREMENT,
    FieldRefKey TEXT COLLATE NOCASE,
    SQL         TEXT,
    DeletedOn   DATETIME
);

-- Value formats of the addenda templates.
CREATE TABLE engAddendaFormatoValores (
    FormatoPelmora TEXT COLLATE NOCASE,
    FormatoBA      TEXT
);

-- Currency codes as the template tags name them.
CREATE VIEW engRefCurrency AS
SELECT CurrencyID, Code AS IntlSymbol, Code AS CurrencyCode, Name AS CurrencyName FROM engCurrency;

CREATE TABLE orgAddendaValor (
    ID                      INTEGER NOT NULL,
    AddendaDefinicionItemID INTEGER NOT NULL,
    Valor                   TEXT,
    PRIMARY KEY (ID, AddendaDefinicionItemID)
);

-- ---- Catalogues of the tax authority ---------------------------------------------

CREATE TABLE vwcboAnexo20v33_Moneda (
    ID        INTEGER PRIMARY KEY,
    Clave     TEXT COLLATE NOCASE NOT NULL UNIQUE,
    Nombre    TEXT NOT NULL DEFAULT '',
    Decimales INTEGER NOT NULL DEFAULT 2
);

CREATE TABLE catFormaPago (
    FormaPagoID INTEGER PRIMARY KEY,
    Clave       TEXT COLLATE NOCASE NOT NULL UNIQUE,
    Descripcion TEXT NOT NULL DEFAULT ''
);

-- The host's tax catalogue: taxes, their items (a rate or a fixed amount,
-- transferred or withheld, federal or regional), and tax types, the sets of
-- items a product or line carries (a line's TaxTypeID).
CREATE TABLE engTax (
    TaxID           INTEGER PRIMARY KEY,
    TaxName         TEXT COLLATE NOCASE NOT NULL,   -- 'IVA', 'ISR', 'IEPS' or a local tax
    TipoImpuestoSAT TEXT COLLATE NOCASE             -- '001', '002', '003'; NULL for a local tax
);

CREATE TABLE engTaxItem (
    TaxItemID     INTEGER PRIMARY KEY,
    TaxID         INTEGER NOT NULL,
    TaxItemName   TEXT NOT NULL DEFAULT '',
    TipoFactor    TEXT NOT NULL DEFAULT 'Tasa',     -- 'Tasa', 'Cuota', 'Exento'
    TaxPerc       REAL NOT NULL DEFAULT 0,          -- per cent (16 for 16 %)
    TaxAmount     REAL NOT NULL DEFAULT 0,          -- fixed amount per unit ('Cuota')
    Retention     BIT NOT NULL DEFAULT 0,
    Recargo       BIT NOT NULL DEFAULT 0,
    IVASobreIEPS  BIT NOT NULL DEFAULT 0,
    RegionalTaxID INTEGER NOT NULL DEFAULT 0,       -- above 0 for a regional (local) tax
    ShowTaxID     INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE engTaxType (
    TaxTypeID   INTEGER PRIMARY KEY,
    TaxTypeName TEXT COLLATE NOCASE NOT NULL
);

CREATE TABLE engTaxTypeItem (
    TaxTypeID INTEGER NOT NULL,
    TaxItemID INTEGER NOT NULL,
    PRIMARY KEY (TaxTypeID, TaxItemID)
);

-- The tax items of each tax type.
CREATE VIEW vwOrvanTaxTypeDetail AS
SELECT tt.TaxTypeID, tt.TaxTypeName, ti.TaxItemID, ti.TaxItemName, t.TaxID, t.TaxName, t.TipoImpuestoSAT,
       ti.TipoFactor, ti.TaxPerc, ti.TaxAmount, ti.Retention, ti.Recargo, ti.IVASobreIEPS, ti.RegionalTaxID,
       ti.ShowTaxID
FROM ((engTaxType tt INNER JOIN engTaxTypeItem tti ON tt.TaxTypeID = tti.TaxTypeID)
      INNER JOIN engTaxItem ti ON tti.TaxItemID = ti.TaxItemID)
      INNER JOIN engTax t ON ti.TaxID = t.TaxID;

-- ---- Business entities ---------------------------------------------------------------

CREATE TABLE orgBusinessEntity (
    BusinessEntityID INTEGER PRIMARY KEY AUTOINCREMENT,
    OfficialName     TEXT NOT NULL DEFAULT '',
    BusinessEntityTypeID INTEGER NOT NULL DEFAULT 0,
    CountryID        INTEGER NOT NULL DEFAULT 412,
    DeletedOn        DATETIME
);

CREATE TABLE orgBusinessEntityMainInfo (
    BusinessEntityID        INTEGER PRIMARY KEY,
    OfficialNumber          TEXT COLLATE NOCASE,      -- RFC
    OfficialName            TEXT,
    BusinessEntityEmail     TEXT,
    RegimenFiscal           TEXT COLLATE NOCASE,
    AddressFiscalStreet     TEXT,
    AddressFiscalZipCode    TEXT COLLATE NOCASE,
    AddressFiscalCity       TEXT,
    AddressFiscalState      TEXT,
    AddressFiscalCountryCode TEXT COLLATE NOCASE DEFAULT 'MEX'
);

-- The CFDI settings of an issuing company.
CREATE TABLE orgBusinessEntityCFD (
    BusinessEntityID               INTEGER PRIMARY KEY,
    CFDIBusinessEntityID           INTEGER NOT NULL DEFAULT 0,
    CSDFileCER                     TEXT,
    CSDFileKEY                     TEXT,
    CSDPassword                    TEXT,       -- enciphered by the host
    CSDnoCertificado               TEXT COLLATE NOCASE,
    CSDFechaVigencia               DATETIME,
    CSDAvisarVigencia              BIT NOT NULL DEFAULT 1,
    CFDDocumentsPath               TEXT,
    Logo                           TEXT,
    OnTest                         BIT NOT NULL DEFAULT 1,
    EmailCC                        TEXT,
    EmailBCC                       TEXT,
    EmailSubject                   TEXT,       -- the 3.2 mail's texts; empty: engMailParameter's
    EmailBody                      TEXT,
    ActionAfterProcessOpenFilesID  INTEGER NOT NULL DEFAULT 0,
    ActionAfterProcessOpenPDF      BIT NOT NULL DEFAULT 0,
    ActionAfterProcessOpenHTML     BIT NOT NULL DEFAULT 0,
    ActionAfterProcessOpenXML      BIT NOT NULL DEFAULT 0,
    ActionAfterProcessEmailFilesID INTEGER NOT NULL DEFAULT 0,
    ActionAfterProcessEmailPDF     BIT NOT NULL DEFAULT 0,
    ActionAfterProcessEmailHTML    BIT NOT NULL DEFAULT 0,
    ActionAfterProcessEmailXML     BIT NOT NULL DEFAULT 0
);

CREATE TABLE orgCustomer (
    BusinessEntityID      INTEGER NOT NULL,
    OwnedBusinessEntityID INTEGER NOT NULL,
    CustomerKey           TEXT COLLATE NOCASE,
    UsoCFDI               TEXT COLLATE NOCASE,
    AddendaDefinicionID   INTEGER NOT NULL DEFAULT 0,
    DeletedOn             DATETIME,
    PRIMARY KEY (BusinessEntityID, OwnedBusinessEntityID)
);

CREATE TABLE orgContact (
    ContactID        INTEGER PRIMARY KEY AUTOINCREMENT,
    BusinessEntityID INTEGER NOT NULL,
    Name             TEXT NOT NULL DEFAULT '',
    Email            TEXT,
    DeletedOn        DATETIME
);

-- ---- Products --------------------------------------------------------------------------

CREATE TABLE orgProduct (
    ProductID     INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductKey    TEXT COLLATE NOCASE NOT NULL,
    Description   TEXT NOT NULL DEFAULT '',
    ProductTypeID INTEGER NOT NULL DEFAULT 1,
    Unit          TEXT COLLATE NOCASE,
    UnitFiscal    TEXT COLLATE NOCASE,      -- unit of the tax authority's catalogue
    ClaveProdServ TEXT COLLATE NOCASE,
    ObjetoImp     TEXT COLLATE NOCASE DEFAULT '02',
    UnitPrice     REAL NOT NULL DEFAULT 0,
    TaxTypeID     INTEGER NOT NULL DEFAULT 0, -- the product's tax type (engTaxType)
    DeletedOn     DATETIME
);

CREATE TABLE orgProductExt (
    IDExtra             INTEGER PRIMARY KEY,      -- the product (orgProduct.ProductID)
    FraccionArancelaria TEXT,
    Marca               TEXT,
    Modelo              TEXT,
    Submodelo           TEXT
);

CREATE TABLE orgProductUnitConversion (
    ProductUnitConversionID INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductID INTEGER,
    Unit1     TEXT COLLATE NOCASE NOT NULL,
    UnitQty1  REAL NOT NULL DEFAULT 0,
    Unit2     TEXT COLLATE NOCASE NOT NULL,
    UnitQty2  REAL NOT NULL DEFAULT 0
);

-- ---- Documents ----------------------------------------------------------------------------

CREATE TABLE docDocument (
    DocumentID            INTEGER PRIMARY KEY AUTOINCREMENT,
    OwnedBusinessEntityID INTEGER NOT NULL,
    BusinessEntityID      INTEGER NOT NULL,     -- the customer
    ModuleID              INTEGER NOT NULL DEFAULT 0,
    DocumentTypeID        INTEGER NOT NULL DEFAULT 5,
    DocRecipientID        INTEGER NOT NULL DEFAULT 1,   -- 1 customer document, 2 supplier document
    FolioPrefix           TEXT COLLATE NOCASE NOT NULL DEFAULT '',   -- series
    Folio                 TEXT COLLATE NOCASE NOT NULL DEFAULT '',
    DateDocument          DATETIME NOT NULL,
    CurrencyID            INTEGER NOT NULL DEFAULT 3,   -- the peso
    Rate                  REAL NOT NULL DEFAULT 1,
    PaymentTermID         INTEGER NOT NULL DEFAULT 0,
    FormaPago             TEXT COLLATE NOCASE,
    MetodoPago            TEXT COLLATE NOCASE,
    UsoCFDI               TEXT COLLATE NOCASE,
    LugarExpedicion       TEXT COLLATE NOCASE,
    ExportID              TEXT COLLATE NOCASE DEFAULT '01',
    DiscountGlobalPerc    REAL NOT NULL DEFAULT 0,  -- a fraction (0.05 for 5 %), as DiscountPerc
    SubTotal              REAL NOT NULL DEFAULT 0,
    TotalDiscount         REAL NOT NULL DEFAULT 0,
    TotalTax              REAL NOT NULL DEFAULT 0,
    Total                 REAL NOT NULL DEFAULT 0,
    Paid                  BIT NOT NULL DEFAULT 0,
    AmountPaid            REAL NOT NULL DEFAULT 0,
    Comments              TEXT,
    CancelledOn           DATETIME,
    CancelledBy           INTEGER,
    DeletedOn             DATETIME
);

CREATE TABLE docDocumentExt (
    IDExtra                   INTEGER PRIMARY KEY,      -- the document (docDocument.DocumentID)
    DestinatarioID1           INTEGER,
    DestinatarioID2           INTEGER,
    DestinatarioID3           INTEGER,
    NumeroExportadorConfiable TEXT,
    TipoCambioUSD             REAL
);

CREATE TABLE docDocumentItem (
    DocumentItemID     INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID         INTEGER NOT NULL,
    LineNumber         INTEGER NOT NULL DEFAULT 0,
    ProductID          INTEGER NOT NULL DEFAULT 0,
    ProductKey         TEXT COLLATE NOCASE,
    Description        TEXT,
    Comments           TEXT,
    Unit               TEXT COLLATE NOCASE,
    Quantity           REAL NOT NULL DEFAULT 0,
    CoefUnit           REAL NOT NULL DEFAULT 1,
    UnitPrice          REAL NOT NULL DEFAULT 0,
    DiscountPerc       REAL NOT NULL DEFAULT 0,  -- a fraction of the line (0.1 for 10 %)
    TaxTypeID          INTEGER NOT NULL DEFAULT 0,
    IVAImport          REAL NOT NULL DEFAULT 0,
    IVAImportModified  BIT NOT NULL DEFAULT 0,
    Total              REAL NOT NULL DEFAULT 0,
    CantidadAduana     REAL,
    CuentaPredial      TEXT,
    ObjetoImpuesto     TEXT COLLATE NOCASE DEFAULT '02',
    IsConsignmentNote  BIT NOT NULL DEFAULT 0,
    DeletedOn          DATETIME
);
CREATE INDEX ixDocumentItemDocument ON docDocumentItem (DocumentID);

-- Document lines with the customs imports that cover them (one row per line
-- and import; the imports' tables are defined further down). Lines of amount 0
-- count only in a transfer.
CREATE VIEW vwCFDCustomDocumentItems AS
SELECT i.*, dd.Quantity AS PedimentoCantidad, pi.ProductImportNumber AS PedimentoNumero, pi.ClavePedimento,
       pi.DateImport AS PedimentoFecha,
       pi.Customs AS PedimentoAduana, p.Cuota, p.CuotaIVAsIEPS
FROM docDocumentItem i
LEFT JOIN docProductImportDocumentDetail dd ON dd.DocumentItemID = i.DocumentItemID
LEFT JOIN docProductImport pi ON pi.ProductImportID = dd.ProductImportID
LEFT JOIN orgProduct p ON p.ProductID = i.ProductID
INNER JOIN docDocument d ON d.DocumentID = i.DocumentID
WHERE i.DeletedOn IS NULL AND i.Quantity <> 0 AND (i.Total <> 0 OR d.DocumentTypeID = 44);

-- The taxes of a document's lines as the host keeps them: one row per line
-- and tax item (ID is the document's id).
CREATE TABLE docDocumentTaxDetail (
    DocumentTaxDetailID INTEGER PRIMARY KEY AUTOINCREMENT,
    ID             INTEGER NOT NULL DEFAULT 0,
    DocumentID     INTEGER NOT NULL DEFAULT 0,
    DocumentItemID INTEGER NOT NULL DEFAULT 0,
    TaxItemID      INTEGER NOT NULL DEFAULT 0,
    TaxName        TEXT,
    Amount         REAL NOT NULL DEFAULT 0,
    Retention      BIT NOT NULL DEFAULT 0,
    TaxBase        REAL NOT NULL DEFAULT 0,
    Recargo        BIT NOT NULL DEFAULT 0,
    TaxTypeID      INTEGER NOT NULL DEFAULT 0,
    RegionalTaxID  INTEGER NOT NULL DEFAULT 0,
    TaxAmount      REAL NOT NULL DEFAULT 0,
    ShowTaxID      INTEGER NOT NULL DEFAULT 0,
    CreatedBy      TEXT
);
CREATE INDEX ixDocumentTaxDetailDocument ON docDocumentTaxDetail (DocumentID);
CREATE INDEX ixDocumentTaxDetailID ON docDocumentTaxDetail (ID);

-- Local taxes of a document.
CREATE TABLE docDocumentTaxLocal (
    ID                  INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID          INTEGER NOT NULL DEFAULT 0,
    TaxTypeTRID         INTEGER NOT NULL DEFAULT 0,
    TaxName             TEXT,
    TaxPerc             REAL NOT NULL DEFAULT 0,
    BaseAmountConceptID INTEGER NOT NULL DEFAULT 0,
    BaseAmount          REAL NOT NULL DEFAULT 0,
    TaxAmount           REAL NOT NULL DEFAULT 0,
    TaxOrder            INTEGER NOT NULL DEFAULT 0,
    TaxItemID           INTEGER NOT NULL DEFAULT 0,
    CreatedBy           TEXT
);
CREATE INDEX ixDocumentTaxLocalDocument ON docDocumentTaxLocal (DocumentID);

-- Withholdings of a retention document and the items of its complement.
CREATE TABLE docDocumentItemRetention (
    DocumentItemRetentionID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID              INTEGER NOT NULL DEFAULT 0,
    RetentionTaxTypeID      TEXT COLLATE NOCASE,
    RetentionPaymentTypeID  TEXT COLLATE NOCASE,
    BaseTaxAmount           REAL NOT NULL DEFAULT 0,
    TaxWithheld             REAL NOT NULL DEFAULT 0,
    Comments                TEXT,
    CreatedBy               TEXT
);

CREATE TABLE docComplementRetentionItems (
    ComplementRetentionItemID INTEGER PRIMARY KEY AUTOINCREMENT,
    ComplementRetentionID     INTEGER NOT NULL,
    ServiceDate               DATETIME,
    ServiceSubTypeID          TEXT COLLATE NOCASE,
    RFCAuthorizedThirdParty   TEXT COLLATE NOCASE,
    PaymentFormID             TEXT COLLATE NOCASE,
    PriceExcludingVAT         REAL NOT NULL DEFAULT 0,
    VATRate                   REAL NOT NULL DEFAULT 0,
    VATAmount                 REAL NOT NULL DEFAULT 0,
    CommissionBase            REAL NOT NULL DEFAULT 0,
    PctComission              REAL NOT NULL DEFAULT 0,
    CommissionAmount          REAL NOT NULL DEFAULT 0,
    GovernmentContribution    REAL NOT NULL DEFAULT 0,
    StateID                   TEXT COLLATE NOCASE,
    CreatedBy                 TEXT
);

-- Stored line taxes of global invoices (TaxPerc as a fraction; TaxTypeID 3 is IVA).
CREATE TABLE docDocumentItemTax (
    ID             INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID     INTEGER NOT NULL,
    DocumentItemID INTEGER NOT NULL,
    BaseAmount     REAL NOT NULL DEFAULT 0,
    IVASobreIEPS   BIT NOT NULL DEFAULT 0,
    TaxAmount      REAL NOT NULL DEFAULT 0,
    TaxItemName    TEXT,
    TaxName        TEXT,
    TaxPerc        REAL NOT NULL DEFAULT 0,
    TaxTypeID      INTEGER NOT NULL DEFAULT 0,
    TotalIEPS      REAL NOT NULL DEFAULT 0,
    TotalIVA       REAL NOT NULL DEFAULT 0
);
CREATE INDEX ixDocumentItemTaxItem ON docDocumentItemTax (DocumentItemID);

-- The CFDI row of a document (DocumentID > 0) or payment (FinancialOperationID > 0).
CREATE TABLE docDocumentCFD (
    DocumentCFDID                   INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID                      INTEGER NOT NULL DEFAULT 0,
    FinancialOperationID            INTEGER NOT NULL DEFAULT 0,
    Anexo20Ver                      TEXT COLLATE NOCASE,
    CFDDocumentID                   INTEGER NOT NULL DEFAULT 0,
    CFDFileXML                      TEXT,
    CFDStatusID                     INTEGER NOT NULL DEFAULT 0,
    CFDStatusError                  TEXT,
    CFDCancelledStatusID            INTEGER NOT NULL DEFAULT 0,
    CFDCancelStatusError            TEXT,
    TipoComprobanteID               INTEGER NOT NULL DEFAULT 1,
    RFC                             TEXT COLLATE NOCASE,
    CFDSello                        TEXT,
    CFDCadenaOriginal               TEXT,
    CFDCertificado                  TEXT,
    CFDAprobacion                   TEXT,
    CFDIFolioFiscal                 TEXT COLLATE NOCASE,
    CFDIFechaCertificacion          TEXT,
    CFDINumSerieCertificadoSAT      TEXT,
    CFDINumSerieCertificadoEmisor   TEXT,
    CFDISelloDigitalSAT             TEXT,
    CFDISelloDigitalEmisor          TEXT,
    CFDICadenaOriginalCFDI          TEXT,
    CFDITimbreImage                 TEXT,
    CFDIFechaExpedicion             TEXT,
    PAC                             TEXT,
    ExportID                        TEXT COLLATE NOCASE,
    LugarExpedicion                 TEXT COLLATE NOCASE,
    CFDCancelRequestedOn            DATETIME,
    CFDCancelApprovalStatusID       INTEGER NOT NULL DEFAULT 0,
    CFDiCancellationReasonID        TEXT COLLATE NOCASE,
    CFDiCancellationReplacementFolio TEXT COLLATE NOCASE,
    CCPQRImage                      TEXT,
    CCPFolioFiscal                  TEXT COLLATE NOCASE,
    UsoCFDI                         TEXT COLLATE NOCASE,
    MetodoPago                      TEXT COLLATE NOCASE,
    FormaPago                       TEXT COLLATE NOCASE,
    ConfirmationKey                 TEXT,
    CFDResponseValue                TEXT,  -- the service's confirmation request after a refusal
    CFDClaveConfirmacion            TEXT
);
-- A document's row by its id and FinancialOperationID = 0 (a sales row), a payment's by its
-- operation, a stamp by its UUID (with FinancialOperationID, so that SQLite never prefers
-- the operation's index, whose 0 every sales row shares), the cancellations in process:
-- each keyed, however many rows the years have left.
CREATE INDEX ixDocumentCFDDocumentOperation ON docDocumentCFD (DocumentID, FinancialOperationID);
CREATE INDEX ixDocumentCFDOperation ON docDocumentCFD (FinancialOperationID);
CREATE INDEX ixDocumentCFDFolioFiscal ON docDocumentCFD (CFDIFolioFiscal, FinancialOperationID);
CREATE INDEX ixDocumentCFDCancelApproval ON docDocumentCFD (CFDCancelApprovalStatusID);
-- One sales document per UUID (a payment receipt's UUID stands on every
-- payment it covers): concurrent runs answered with one stamp record it once.
CREATE UNIQUE INDEX uxDocumentCFDFolioFiscal ON docDocumentCFD (CFDIFolioFiscal)
    WHERE DocumentID > 0 AND CFDIFolioFiscal <> '';

CREATE TABLE docDocumentCFDIRelated (
    DocumentCFDIRelatedID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID            INTEGER NOT NULL,
    RelatedDocumentID     INTEGER NOT NULL DEFAULT 0,
    TipoRelacion          TEXT COLLATE NOCASE NOT NULL,
    UUID                  TEXT COLLATE NOCASE
);

-- ---- Payments -----------------------------------------------------------------------------

CREATE TABLE docFinancialOperation (
    FinancialOperationID  INTEGER PRIMARY KEY AUTOINCREMENT,
    OwnedBusinessEntityID INTEGER NOT NULL,
    BusinessEntityID      INTEGER NOT NULL DEFAULT 0,
    ModuleID              INTEGER NOT NULL DEFAULT 0,
    DateOperation         DATETIME NOT NULL,
    PaymentMethodID       INTEGER NOT NULL DEFAULT 0,
    FormaDePagoP          TEXT COLLATE NOCASE,
    CurrencyID            INTEGER NOT NULL DEFAULT 3,   -- the peso
    Rate                  REAL NOT NULL DEFAULT 1,
    Amount                REAL NOT NULL DEFAULT 0,
    Reference             TEXT,
    AltID                 INTEGER NOT NULL DEFAULT 0,
    CancelledOn           DATETIME,
    CancelledBy           INTEGER,
    DeletedOn             DATETIME
);

CREATE TABLE docDocumentPayment (
    DocumentPaymentID     INTEGER PRIMARY KEY AUTOINCREMENT,
    FinancialOperationID  INTEGER NOT NULL DEFAULT 0,
    DocumentID            INTEGER NOT NULL,
    PaymentWithDocumentID INTEGER NOT NULL DEFAULT 0,
    Amount                REAL NOT NULL DEFAULT 0,
    AmountPaidCurrency    REAL NOT NULL DEFAULT 0,  -- the amount in the payment's currency
    Rate                  REAL NOT NULL DEFAULT 0,  -- exchange rate of this payment (0: the document's)
    PartialityNumber      INTEGER NOT NULL DEFAULT 0,
    AltID                 INTEGER NOT NULL DEFAULT 0,
    CFDStatusID           INTEGER NOT NULL DEFAULT 0,
    DeletedOn             DATETIME,
    DeletedBy             INTEGER,
    DeletedAmount         REAL,
    DeletedAmountPaidCurrency REAL,
    DeletedReason         TEXT
);

-- ---- Cancellation requests and downloaded CFDI -------------------------------------------

CREATE TABLE orgCFDIToConfirmCancellation (
    ID                    INTEGER PRIMARY KEY AUTOINCREMENT,
    OwnedBusinessEntityID INTEGER NOT NULL,
    UUID                  TEXT COLLATE NOCASE NOT NULL,
    RfcEmisor             TEXT COLLATE NOCASE,
    RfcReceptor           TEXT COLLATE NOCASE,
    Total                 REAL,
    RequestedOn           DATETIME,
    ResponseStatusID      INTEGER NOT NULL DEFAULT 1,   -- 1 pending, 2 accepted, 3 rejected, 5 no longer listed
    ResponseDateTime      DATETIME,                     -- when it was answered or left the service's list
    CreatedOn             DATETIME,
    CreatedBy             INTEGER
);

-- CFDI downloaded from the tax authority (issued and received).
CREATE TABLE docDocumentCFDISAT (
    DocSatID              INTEGER PRIMARY KEY AUTOINCREMENT,
    OwnedBusinessEntityID INTEGER NOT NULL DEFAULT 1,
    UUID                  TEXT COLLATE NOCASE NOT NULL,
    FechaCertificacion    TEXT,
    RFCEmisor             TEXT COLLATE NOCASE,
    RFCReceptor           TEXT COLLATE NOCASE,
    TipoComprobante       TEXT,
    DocumentID            INTEGER NOT NULL DEFAULT 0,
    FinancialOperationID  INTEGER NOT NULL DEFAULT 0,
    Total                 REAL NOT NULL DEFAULT 0,
    Status                TEXT,
    FechaCancelacion      TEXT,
    XML                   TEXT,
    CFDStatusID           INTEGER NOT NULL DEFAULT 0
);

-- The authority's cancellation reasons, as the reason window lists them.
CREATE VIEW vwcboCFDiCancellationReason AS
SELECT '01' AS ID, '01 Comprobante emitido con errores con relación' AS Value, 1 AS CboOrder
UNION ALL SELECT '02', '02 Comprobante emitido con errores sin relación', 2
UNION ALL SELECT '03', '03 No se llevó a cabo la operación', 3
UNION ALL SELECT '04', '04 Operación nominativa relacionada en una factura global', 4;

-- ---- Views ----------------------------------------------------------------------------------

-- The tax lines of the documents, with their tax item and tax names.
CREATE VIEW vwOrvanDocumentTaxDetail AS
SELECT dt.DocumentTaxDetailID, dt.DocumentID, dt.DocumentItemID, dt.TaxItemID, ti.RegionalTaxID,
       ti.TaxItemName AS TaxName, tx.TaxName AS TaxTypeName, tx.TipoImpuestoSAT, ti.TipoFactor, ti.TaxPerc,
       dt.TaxBase, dt.Amount, dt.Retention
FROM (docDocumentTaxDetail dt INNER JOIN engTaxItem ti ON ti.TaxItemID = dt.TaxItemID)
     INNER JOIN engTax tx ON tx.TaxID = ti.TaxID;

-- Line taxes of the payments' documents, in the proportion the payment pays,
-- as the payment receipt reads them (TaxPerc as a fraction).
CREATE VIEW vwOrvanFinancialOperationTaxDetail AS
SELECT x.*,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.16 AND NOT x.Retention THEN x.TaxBase ELSE 0 END AS BASE_IVA16,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.16 AND NOT x.Retention THEN x.Amount ELSE 0 END AS IMPUESTO_IVA16,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.08 AND NOT x.Retention THEN x.TaxBase ELSE 0 END AS BASE_IVA8,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.TaxPerc = 0.08 AND NOT x.Retention THEN x.Amount ELSE 0 END AS IMPUESTO_IVA8,
       CASE WHEN x.TipoImpuestoSAT = '002' AND NOT x.Retention THEN x.Amount ELSE 0 END AS IVA_T,
       CASE WHEN x.TipoImpuestoSAT = '002' AND x.Retention THEN x.Amount ELSE 0 END AS IVA_R,
       CASE WHEN x.TipoImpuestoSAT = '001' AND NOT x.Retention THEN x.Amount ELSE 0 END AS ISR_T,
       CASE WHEN x.TipoImpuestoSAT = '001' AND x.Retention THEN x.Amount ELSE 0 END AS ISR_R,
       CASE WHEN x.TipoImpuestoSAT = '003' AND NOT x.Retention THEN x.Amount ELSE 0 END AS IEPS_T,
       CASE WHEN x.TipoImpuestoSAT = '003' AND x.Retention THEN x.Amount ELSE 0 END AS IEPS_R
FROM (
    SELECT dp.FinancialOperationID, dp.PaymentWithDocumentID, dp.DocumentID, dp.DocumentPaymentID,
           c.CFDIFolioFiscal,
           t.DocumentItemID, t.TaxItemID, t.RegionalTaxID,
           t.TaxName, t.TaxTypeName, t.TipoImpuestoSAT, t.TipoFactor,
           t.TaxPerc / 100.0 AS TaxPerc, t.Retention,
           round(t.TaxBase * (dp.Amount / d.Total), 6) AS TaxBase,
           round(t.TaxBase * (dp.Amount / d.Total) * d.Rate, 6) AS TaxBaseMXN,
           round(t.TaxBase * (dp.Amount / d.Total) * d.Rate / f.Rate, 6) AS TaxBaseRate,
           round(t.Amount * (dp.Amount / d.Total), 6) AS Amount,
           CASE WHEN d.CurrencyID = f.CurrencyID THEN 1 ELSE round(f.Rate / d.Rate, 6) END AS EquivalenciaDR,
           CASE WHEN dp.Rate <> 0 THEN dp.Rate ELSE d.Rate END AS PaymentRate
    FROM docDocumentPayment dp
    INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID AND d.Total <> 0
    LEFT JOIN docFinancialOperation f ON f.FinancialOperationID = dp.FinancialOperationID
    LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.DocumentID > 0
    INNER JOIN vwOrvanDocumentTaxDetail t ON t.DocumentID = d.DocumentID
    WHERE dp.DeletedOn IS NULL
) x;

-- Catalogues of the retention complements.
CREATE TABLE vwcboRetentionCountries (
    ID   INTEGER PRIMARY KEY,
    ISO2 TEXT COLLATE NOCASE,
    Name TEXT
);
CREATE TABLE vwcboRetentionDividendTypes (
    ID      INTEGER PRIMARY KEY,
    Custom1 TEXT COLLATE NOCASE,
    Name    TEXT
);
-- Payment types of a Retenciones 1.0 line (TipoPagoRet), as the catalogue spells them.
CREATE TABLE vwcboRetentionPaymentTypes (
    ID      INTEGER PRIMARY KEY,
    "Value" TEXT
);

-- The print rows of a 4.0 document: one row per line, parameter DocumentID.
CREATE VIEW "vwOrvanDocDocumentPrint40-DocumentID" AS
SELECT d.DocumentID, d.DocumentID AS ID, i.LineNumber, d.FolioPrefix AS Serie, d.Folio, d.DateDocument,
       e.OfficialNumber AS EmisorRFC, e.OfficialName AS EmisorNombre,
       r.OfficialNumber AS ReceptorRFC, r.OfficialName AS ReceptorNombre,
       i.ProductKey, i.Description, i.Unit, i.Quantity, i.UnitPrice, i.Total AS Importe,
       d.SubTotal, d.TotalTax, d.Total, c.CFDIFolioFiscal AS UUID, c.CFDIFechaCertificacion,
       e.AddressFiscalStreet AS EmisorCalle, e.AddressFiscalCity AS EmisorCiudad, e.AddressFiscalState AS EmisorEstado,
       r.AddressFiscalStreet AS ReceptorCalle, r.AddressFiscalCity AS ReceptorCiudad,
       r.AddressFiscalState AS ReceptorEstado, d.Comments, c.CFDITimbreImage, c.CFDFileXML, c.CCPQRImage
FROM docDocument d
INNER JOIN docDocumentItem i ON i.DocumentID = d.DocumentID AND i.DeletedOn IS NULL
LEFT JOIN orgBusinessEntityMainInfo e ON e.BusinessEntityID = d.OwnedBusinessEntityID
LEFT JOIN orgBusinessEntityMainInfo r ON r.BusinessEntityID = d.BusinessEntityID
LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0;

CREATE VIEW "vwOrvanDocDocumentPrint33-DocumentID" AS SELECT * FROM "vwOrvanDocDocumentPrint40-DocumentID";
CREATE VIEW "vwOrvanDocDocumentPrint-DocumentID" AS SELECT * FROM "vwOrvanDocDocumentPrint40-DocumentID";

-- The print rows of a payment, filtered by ID.
CREATE VIEW vwOrvanDocFinancialOperationPrint AS
SELECT f.FinancialOperationID AS ID, dp.DocumentPaymentID AS LineNumber, f.DateOperation, f.Amount,
       d.FolioPrefix AS Serie, d.Folio, dp.Amount AS ImportePagado, c.CFDIFolioFiscal AS UUID,
       c.CFDITimbreImage, c.CFDFileXML,
       e.AddressFiscalStreet AS EmisorCalle, e.AddressFiscalCity AS EmisorCiudad, e.AddressFiscalState AS EmisorEstado
FROM docFinancialOperation f
INNER JOIN docDocumentPayment dp ON dp.FinancialOperationID = f.FinancialOperationID AND dp.DeletedOn IS NULL
INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID
LEFT JOIN orgBusinessEntityMainInfo e ON e.BusinessEntityID = f.OwnedBusinessEntityID
LEFT JOIN docDocumentCFD c ON c.FinancialOperationID = f.FinancialOperationID;

-- Document values that addenda definition items may name as their existing field.
CREATE VIEW vwCFDAddendas AS
SELECT d.DocumentID, i.DocumentItemID, d.FolioPrefix AS Serie, d.Folio, d.DateDocument, d.Total AS TotalDocumento,
       i.LineNumber, i.ProductKey, i.Description AS Descripcion, i.Unit AS Unidad, i.Quantity AS Cantidad,
       i.UnitPrice AS PrecioUnitario, i.Total AS Importe, p.ClaveProdServ, m.OfficialNumber AS RFCReceptor
FROM docDocument d
INNER JOIN docDocumentItem i ON i.DocumentID = d.DocumentID AND i.DeletedOn IS NULL
LEFT JOIN orgProduct p ON p.ProductID = i.ProductID
LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.BusinessEntityID;

-- ---- Loading sales documents ------------------------------------------------------------
-- What the sales-document loader reads beyond the tables above: places of
-- issue, payment terms, customs imports, product components, serial numbers,
-- transports, related CFDI, the line inputs of the host's calculation and the
-- parties as the host lists them.

ALTER TABLE docDocument ADD COLUMN DepotID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocumentItem ADD COLUMN ClaveUnidad TEXT COLLATE NOCASE;
ALTER TABLE docDocumentItem ADD COLUMN ApplyGlobalDiscount BIT NOT NULL DEFAULT 1;
ALTER TABLE docDocumentItem ADD COLUMN CostPrice REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocumentItem ADD COLUMN IEPSAmount REAL NOT NULL DEFAULT 0;       -- IEPS by quota, per unit
ALTER TABLE docDocumentItem ADD COLUMN IEPSPerc REAL NOT NULL DEFAULT 0;         -- IEPS by rate, per cent
ALTER TABLE docDocumentItem ADD COLUMN IVABase REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocumentItem ADD COLUMN ThirdPartyInformation INTEGER NOT NULL DEFAULT 0; -- business entity
ALTER TABLE orgProduct ADD COLUMN ClaveUnidad TEXT COLLATE NOCASE;
ALTER TABLE orgProduct ADD COLUMN DesglosarPartesEnXML BIT NOT NULL DEFAULT 0;    -- components as parts
ALTER TABLE orgProduct ADD COLUMN Cuota REAL NOT NULL DEFAULT 0;
ALTER TABLE orgProduct ADD COLUMN CuotaIVAsIEPS BIT NOT NULL DEFAULT 0;
ALTER TABLE orgCustomer ADD COLUMN DesglosarIEPS BIT NOT NULL DEFAULT 0;        -- IEPS shown apart, not inside prices
ALTER TABLE orgBusinessEntity ADD COLUMN CompanyTypeName TEXT;                   -- '601 General de Ley ...'
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN NumRegIdTrib TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN ReceptorUsoCFDI TEXT COLLATE NOCASE;
ALTER TABLE docDocumentCFD ADD COLUMN CFDMailPending TEXT;   -- a stamped record's mail still owed: why it did not go
ALTER TABLE docDocumentCFD ADD COLUMN CFDMailClaim TEXT;     -- the run sending that owed mail now (see core/output/OwedMail.h)
CREATE INDEX ixDocumentCFDMailPending ON docDocumentCFD (CFDMailPending) WHERE CFDMailPending IS NOT NULL;
CREATE INDEX ixDocumentCFDCancelError ON docDocumentCFD (CFDCancelStatusError) WHERE CFDCancelStatusError IS NOT NULL;
CREATE INDEX ixDocumentCFDCancelInProcess ON docDocumentCFD (CFDCancelledStatusID) WHERE CFDCancelledStatusID = 4;  -- a 3.2 document's or a receipt's request in process
ALTER TABLE engAddendaDefinicion ADD COLUMN xsi TEXT;     -- schema locations the definition needs
ALTER TABLE engAddendaDefinicion ADD COLUMN xmlns TEXT;   -- namespace declarations it needs

-- The tax regimes of the authority's catalogue, by the host's company type name.
CREATE TABLE vwcboAnexo20v33_RegimenFiscal (
    ID      INTEGER PRIMARY KEY,
    Clave   TEXT COLLATE NOCASE NOT NULL,
    "Value" TEXT NOT NULL
);
CREATE VIEW vwcboAnexo20v40_RegimenFiscal AS SELECT * FROM vwcboAnexo20v33_RegimenFiscal;

-- Business entities as the host lists them (ID is the business entity).
CREATE VIEW vwOrvanBusinessEntityMainInfoList AS
SELECT be.BusinessEntityID AS ID, m.OfficialNumber, COALESCE(m.OfficialName, be.OfficialName) AS OfficialName,
       be.CompanyTypeName, m.RegimenFiscal, m.AddressFiscalStreet, m.AddressFiscalZipCode, m.AddressFiscalCity,
       m.AddressFiscalState, m.AddressFiscalCountryCode, m.NumRegIdTrib, m.BusinessEntityEmail
FROM orgBusinessEntity be LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = be.BusinessEntityID
WHERE be.DeletedOn IS NULL;

CREATE TABLE orgAddressDetail (
    AddressDetailID INTEGER PRIMARY KEY AUTOINCREMENT,
    Street          TEXT,
    City            TEXT,
    State           TEXT,
    ZipCode         TEXT COLLATE NOCASE,
    CountryCode     TEXT COLLATE NOCASE DEFAULT 'MEX'
);

-- Warehouses and branches; a document's place of issue is its depot's postal code.
CREATE TABLE orgDepot (
    DepotID         INTEGER PRIMARY KEY AUTOINCREMENT,
    DepotName       TEXT NOT NULL DEFAULT '',
    AddressDetailID INTEGER NOT NULL DEFAULT 0,
    DeletedOn       DATETIME
);

CREATE TABLE engPaymentTerm (
    PaymentTermID   INTEGER PRIMARY KEY AUTOINCREMENT,
    PaymentTermName TEXT NOT NULL DEFAULT '',
    Days            INTEGER NOT NULL DEFAULT 0
);

-- The CFDI a document relates to (SourceDocumentID) and the relation type.
CREATE TABLE docDocumentCFDIRelacionados (
    DocumentCFDIRelacionadosID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID       INTEGER NOT NULL,
    SourceDocumentID INTEGER NOT NULL,
    CFDTipoRelacion  TEXT COLLATE NOCASE
);
CREATE INDEX ixDocumentCFDIRelacionados ON docDocumentCFDIRelacionados (DocumentID);

-- Customs imports and the quantities of document lines they cover.
CREATE TABLE docProductImport (
    ProductImportID     INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductImportNumber TEXT COLLATE NOCASE,
    ClavePedimento      TEXT,
    DateImport          DATETIME,
    Customs             TEXT
);
CREATE TABLE docProductImportDocumentDetail (
    ProductImportDocumentDetailID INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductImportID INTEGER NOT NULL DEFAULT 0,
    DocumentItemID  INTEGER NOT NULL,
    Quantity        REAL NOT NULL DEFAULT 0
);
CREATE INDEX ixProductImportDetailItem ON docProductImportDocumentDetail (DocumentItemID);

-- The components of a product (a kit), each one a product of its own.
CREATE TABLE orgProductComponent (
    ProductComponentID INTEGER PRIMARY KEY AUTOINCREMENT,
    ProductID          INTEGER NOT NULL,
    ComponentProductID INTEGER NOT NULL,
    Quantity           REAL NOT NULL DEFAULT 0,
    Unit               TEXT COLLATE NOCASE,
    Description        TEXT,
    UnitPrice          REAL NOT NULL DEFAULT 0
);

CREATE TABLE docDocumentSerialNumber (
    DocumentSerialNumberID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID     INTEGER NOT NULL,
    DocumentItemID INTEGER NOT NULL,
    SerialNumber   TEXT COLLATE NOCASE,
    DeletedOn      DATETIME,
    CancelledOn    DATETIME
);
CREATE INDEX ixDocumentSerialNumberItem ON docDocumentSerialNumber (DocumentID, DocumentItemID);

-- The transport of a transfer (Carta Porte).
CREATE TABLE docTransport (
    TransportID    INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID     INTEGER NOT NULL,
    VehiclePlate   TEXT,
    DriverName     TEXT,
    DeletedOn      DATETIME
);

-- ---- Printing and mailing documents -------------------------------------------------------
-- The print rows of a retention document: one row, parameter DocumentID.
CREATE VIEW "vwOrvanDocDocumentRetentionPrint40-DocumentID" AS
SELECT d.DocumentID, d.DocumentID AS ID, 1 AS LineNumber, d.FolioPrefix AS Serie, d.Folio, d.DateDocument,
       e.OfficialNumber AS EmisorRFC, e.OfficialName AS EmisorNombre,
       r.OfficialNumber AS ReceptorRFC, r.OfficialName AS ReceptorNombre, d.Total, d.Comments,
       c.CFDIFolioFiscal AS UUID, c.CFDIFechaCertificacion, c.CFDITimbreImage, c.CFDFileXML
FROM docDocument d
LEFT JOIN orgBusinessEntityMainInfo e ON e.BusinessEntityID = d.OwnedBusinessEntityID
LEFT JOIN orgBusinessEntityMainInfo r ON r.BusinessEntityID = d.BusinessEntityID
LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0;
CREATE VIEW "vwOrvanDocDocumentRetentionPrint33-DocumentID" AS
SELECT * FROM "vwOrvanDocDocumentRetentionPrint40-DocumentID";

-- What the print and mail of a document read: its contact, the branch it was issued
-- for, the folio of a payment and the address of a contact or a branch.
ALTER TABLE docDocument ADD COLUMN ContactID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orgBusinessEntityCFD ADD COLUMN LogoEmpresa TEXT;            -- the logo embedded in the print
ALTER TABLE docFinancialOperation ADD COLUMN FolioPrefix TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE docFinancialOperation ADD COLUMN DocumentNumber TEXT COLLATE NOCASE NOT NULL DEFAULT '';
ALTER TABLE docFinancialOperation ADD COLUMN DepotID INTEGER NOT NULL DEFAULT 0;
CREATE TABLE docDocumentExtra (
    DocumentID            INTEGER PRIMARY KEY,
    BusinessEntityDepotID INTEGER NOT NULL DEFAULT 0
);
ALTER TABLE orgDepot ADD COLUMN Email TEXT;
CREATE TABLE orgContactMainInfo (
    ContactID INTEGER PRIMARY KEY,
    Email     TEXT
);
CREATE VIEW vwOrvanContactList AS
SELECT ContactID, Name AS ContactName, BusinessEntityID FROM orgContact WHERE DeletedOn IS NULL;
CREATE VIEW vwCFDDocuments AS
SELECT d.DocumentID, d.FolioPrefix AS Serial, d.Folio, d.BusinessEntityID, d.ModuleID,
       COALESCE(b.OfficialName, '') AS NombreReceptor
FROM docDocument d LEFT JOIN orgBusinessEntity b ON b.BusinessEntityID = d.BusinessEntityID;

-- Global invoices to the general public (the period their tickets cover) and
-- retention documents (period, exercise, totals and complement data).
ALTER TABLE docDocument ADD COLUMN PeriodicityGlobalInfoID TEXT;          -- '01' daily .. '05' bimonthly
ALTER TABLE docDocument ADD COLUMN MonthGlobalInfoID TEXT;                -- '01'..'12', '13'..'18' bimonthly
ALTER TABLE docDocument ADD COLUMN YearGlobalInfo INTEGER;
ALTER TABLE docDocument ADD COLUMN RetentionComplementTypeID INTEGER NOT NULL DEFAULT 0;  -- the retention key
ALTER TABLE docDocument ADD COLUMN RetentionStartPeriodID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN RetentionEndPeriodID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN RetentionExerciseID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN RetentionTotalAmountOperations REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN RetentionTotalExempt REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN RetentionTotalTaxed REAL NOT NULL DEFAULT 0;
CREATE TABLE docComplementRetention (
    ComplementRetentionID                           INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID                                      INTEGER NOT NULL,
    IsPaymentBeneficiary                            BIT DEFAULT 0,
    ForeignCountryResidenceID                       INTEGER,
    ForeignTaxpayerTypeID                           INTEGER,
    ForeignPaymentDescription                       TEXT,
    RFCLegalRepresentative                          TEXT,
    CURPLegalRepresentative                         TEXT,
    OfficialNameLegalRepresentative                 TEXT,
    LegalRepresentativeTaxpayerTypeID               INTEGER,
    PaymentDescriptionLegalRepresentative           TEXT,
    DividendTypeID                                  INTEGER,
    NationalDividendRetention                       REAL DEFAULT 0,
    ForeignDividendRetention                        REAL DEFAULT 0,
    ForeignDividendRetentionOverDividends           REAL DEFAULT 0,
    SocietyTypeID                                   INTEGER DEFAULT 0,
    NationalCreditableISR                           REAL DEFAULT 0,
    NationalCumulativeDividend                      REAL DEFAULT 0,
    ForeignCumulativeDividend                       REAL DEFAULT 0,
    ShareholdersCommissionPct                       REAL DEFAULT 0,
    InterestComeFromFinancialSystem                 BIT DEFAULT 0,
    InterestWithdrawnInPeriod                       BIT DEFAULT 0,
    InterestCorrespondDerivativeFinancialOperations BIT DEFAULT 0,
    TotalNominalInterest                            REAL DEFAULT 0,
    AmountRealInterest                              REAL DEFAULT 0,
    LossFromInterestEarned                          REAL DEFAULT 0,
    ContractDescription                             TEXT,
    ProfitAmountObtained                            REAL DEFAULT 0,
    LostContractAmount                              REAL DEFAULT 0,
    PeriodicityID                                   INTEGER,
    ServiceTypeID                                   INTEGER,
    ServicesWithoutVAT                              REAL DEFAULT 0,
    VATTransferred                                  REAL DEFAULT 0,
    VATRetained                                     REAL DEFAULT 0,
    ISRRetained                                     REAL DEFAULT 0,
    VATDifferenceDelivered                          REAL DEFAULT 0,
    PlatformUse                                     REAL DEFAULT 0,
    GovernmentContribution                          REAL DEFAULT 0
);
CREATE INDEX ixComplementRetentionDocument ON docComplementRetention (DocumentID);
-- The host's small catalogues (the retention lines' tax types are the group 'RetentionTaxType').
CREATE TABLE engRefCombo (
    RefComboID   INTEGER PRIMARY KEY AUTOINCREMENT,
    CboGroupName TEXT NOT NULL,
    ItemValue    TEXT,
    Custom1      TEXT COLLATE NOCASE
);
-- The CURP of a business entity's contact.
ALTER TABLE orgBusinessEntity ADD COLUMN ContactID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orgContact ADD COLUMN CURP TEXT COLLATE NOCASE;
CREATE VIEW vwOrvanContactCURP AS SELECT ContactID, CURP FROM orgContact WHERE DeletedOn IS NULL;
-- ---- Payment receipts ---------------------------------------------------------------------
-- What the payment receipt loaders read: the operation's kind, counterpart and bank, the
-- balances stored with each payment link, the counterparts' double-node setting, banks and
-- transfers, related CFDI of an operation and the SPEI chain stored with its stamp.
ALTER TABLE docFinancialOperation ADD COLUMN DocumentTypeID INTEGER NOT NULL DEFAULT 31;
ALTER TABLE docFinancialOperation ADD COLUMN DocRecipientID INTEGER NOT NULL DEFAULT 1;   -- 99: a supplier
ALTER TABLE docFinancialOperation ADD COLUMN DocumentID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docFinancialOperation ADD COLUMN PartialityNumber INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docFinancialOperation ADD COLUMN ThirdPartyBusinessEntityID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docFinancialOperation ADD COLUMN FinancialEntityID INTEGER NOT NULL DEFAULT 0;   -- the beneficiary bank
ALTER TABLE docDocumentPayment ADD COLUMN SaldoAnterior REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocumentPayment ADD COLUMN SaldoInsoluto REAL NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN Legend TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN CFDTipoRelacion TEXT COLLATE NOCASE;
ALTER TABLE docDocumentCFD ADD COLUMN TipoCadenaPago INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocumentCFD ADD COLUMN XMLCEPSello TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN XMLCEPNoCertificado TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN XMLCEPCadenaCDA TEXT;
ALTER TABLE orgBusinessEntity ADD COLUMN CommercialName TEXT;
ALTER TABLE orgCustomer ADD COLUMN DobleNodoXMLRep BIT NOT NULL DEFAULT 0;
CREATE TABLE orgSupplier (
    BusinessEntityID      INTEGER NOT NULL,
    OwnedBusinessEntityID INTEGER NOT NULL,
    DobleNodoXMLRep       BIT NOT NULL DEFAULT 0,
    DeletedOn             DATETIME,
    PRIMARY KEY (BusinessEntityID, OwnedBusinessEntityID)
);
CREATE TABLE orgFinancialEntity (
    FinancialEntityID         INTEGER PRIMARY KEY AUTOINCREMENT,
    FinancialEntityName       TEXT,
    FinancialEntityNumber     TEXT,      -- the account number
    CLABE                     TEXT,
    RFCBank                   TEXT COLLATE NOCASE,
    FinancialBusinessEntityID INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE docBankTransfer (
    BankTransferID       INTEGER PRIMARY KEY AUTOINCREMENT,
    FinancialOperationID INTEGER NOT NULL,
    FinancialEntityID    INTEGER NOT NULL DEFAULT 0,   -- the ordering account
    DeletedOn            DATETIME
);
CREATE TABLE docFinancialOperationCFDIRelacionados (
    ID                          INTEGER PRIMARY KEY AUTOINCREMENT,
    FinancialOperationID        INTEGER NOT NULL,
    SourceFinancialOperationID  INTEGER NOT NULL DEFAULT 0,
    SourceDocumentID            INTEGER NOT NULL DEFAULT 0
);
CREATE VIEW vwcboAnexo20v33_FormaPago AS SELECT FormaPagoID AS ID, Clave, Descripcion FROM catFormaPago;
CREATE VIEW vwOrvanBusinessEntityList AS
SELECT be.BusinessEntityID, m.OfficialNumber, be.OfficialName
FROM orgBusinessEntity be LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = be.BusinessEntityID;
-- Factoring: an expense document of a supplier payment settles invoices of that supplier;
-- its payment links carry PaymentWithDocumentID = the expense document.
ALTER TABLE docDocument ADD COLUMN FactorajeFinancialOperationID INTEGER NOT NULL DEFAULT 0;
CREATE VIEW vwCFDFactoraje AS
SELECT e.FactorajeFinancialOperationID AS FinancialOperationID, dp.PaymentWithDocumentID AS ExpenseDocumentID,
       e.Rate AS Factoraje_TipoCambioP, dp.AmountPaidCurrency AS MontoAplicado, dp.AltID,
       f.CurrencyID AS MonedaPCurrencyID, d.CurrencyID AS MonedaDRCurrencyID, e.Rate AS RateGastoF,
       c.CFDIFolioFiscal, dp.DocumentPaymentID, dp.PartialityNumber, dp.DocumentID AS InvoiceDocumentID
FROM docDocumentPayment dp
INNER JOIN docDocument e ON e.DocumentID = dp.PaymentWithDocumentID AND e.FactorajeFinancialOperationID > 0
INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID
LEFT JOIN docFinancialOperation f ON f.FinancialOperationID = e.FactorajeFinancialOperationID
LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0
WHERE dp.DeletedOn IS NULL AND d.DeletedOn IS NULL;
-- Credit notes applied within a payment: the link of a credit note (PaymentWithDocumentID)
-- with the invoice it settles names the operation it was applied in.
ALTER TABLE docDocumentPayment ADD COLUMN CreditNoteOperationID INTEGER NOT NULL DEFAULT 0;
CREATE VIEW vwCFDRepDobleNodo AS
SELECT dp.CreditNoteOperationID AS FinancialOperationID, dp.DocumentPaymentID AS NCDocumentPaymentID,
       dp.PaymentWithDocumentID AS NCDocumentID, cn.CFDIFolioFiscal AS NCFolioFiscal,
       dp.DocumentID AS InvoiceDocumentID, ci.CFDIFolioFiscal, dp.PartialityNumber,
       dp.AmountPaidCurrency AS MontoAplicado, dp.AltID, n.FormaPago AS NCFormaPago,
       f.CurrencyID AS MonedaPCurrencyID, d.CurrencyID AS MonedaDRCurrencyID, n.Rate AS RateNC,
       n.DocRecipientID
FROM docDocumentPayment dp
INNER JOIN docDocument n ON n.DocumentID = dp.PaymentWithDocumentID
INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID
LEFT JOIN docFinancialOperation f ON f.FinancialOperationID = dp.CreditNoteOperationID
LEFT JOIN docDocumentCFD cn ON cn.DocumentID = n.DocumentID AND cn.FinancialOperationID = 0
LEFT JOIN docDocumentCFD ci ON ci.DocumentID = d.DocumentID AND ci.FinancialOperationID = 0
WHERE dp.DeletedOn IS NULL AND dp.CreditNoteOperationID > 0 AND n.FactorajeFinancialOperationID = 0;
CREATE VIEW vwCFDRepClienteDobleNodo AS SELECT * FROM vwCFDRepDobleNodo WHERE DocRecipientID = 1;
CREATE VIEW vwCFDRepProveedorDobleNodo AS SELECT * FROM vwCFDRepDobleNodo WHERE DocRecipientID = 2;
-- ---- Status check of one document and the replacement search --------------------------------
-- The document kind of a module's records (31 payments; 0 a module without CFDI), the reason
-- code of a cancelled document and the receiver's RFC of a payment.
ALTER TABLE engModule ADD COLUMN DocumentTypeID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE docDocument ADD COLUMN CancellationReasonID INTEGER DEFAULT 0;
ALTER TABLE docFinancialOperation ADD COLUMN RFC TEXT COLLATE NOCASE;
CREATE VIEW vwOrvanModulesWithCFDI AS
SELECT ModuleID, ModuleName, DocumentTypeID FROM engModule WHERE DocumentTypeID <> 0;
-- The document types a user picks from, by code.
CREATE VIEW vwcboDocumentType AS
SELECT 5 AS ID, 'Factura' AS Value
UNION ALL SELECT 6, 'Nota de Crédito'
UNION ALL SELECT 7, 'Nota de Cargo'
UNION ALL SELECT 8, 'Recibo de Honorarios'
UNION ALL SELECT 12, 'Recibo de Donativo'
UNION ALL SELECT 13, 'Recibo de Arrendamiento'
UNION ALL SELECT 31, 'Cobro Cliente'
UNION ALL SELECT 44, 'Carta Porte'
UNION ALL SELECT 82, 'Factura Global'
UNION ALL SELECT 83, 'Retención';
-- The stamped, not cancelled CFDI that may replace a cancelled one (documents, then payments
-- under their FinancialOperationID).
CREATE VIEW vwOrvanDocumentosParaSustituir AS
SELECT d.DocumentID, d.DocumentTypeID, t.Value AS DocumentTypeName, d.DateDocument, d.FolioPrefix, d.Folio,
       d.Total, c.CFDIFolioFiscal AS UUID, d.OwnedBusinessEntityID
FROM docDocument d
INNER JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0
LEFT JOIN vwcboDocumentType t ON t.ID = d.DocumentTypeID
WHERE d.DeletedOn IS NULL AND d.CancelledOn IS NULL AND c.CFDStatusID = 3 AND c.CFDCancelledStatusID <> 3
UNION ALL
SELECT f.FinancialOperationID, f.DocumentTypeID, t.Value, f.DateOperation, f.FolioPrefix, f.DocumentNumber,
       f.Amount, c.CFDIFolioFiscal, f.OwnedBusinessEntityID
FROM docFinancialOperation f
INNER JOIN docDocumentCFD c ON c.FinancialOperationID = f.FinancialOperationID
LEFT JOIN vwcboDocumentType t ON t.ID = f.DocumentTypeID
WHERE f.DeletedOn IS NULL AND f.CancelledOn IS NULL AND c.CFDStatusID = 3 AND c.CFDCancelledStatusID <> 3;

-- ---- CFDI 3.2: full addresses, payroll receipts and payment receipts --------------------
-- What the 3.2 loaders read: the amount in words of a document, its stored account and
-- method of payment, full addresses (number, colonia and municipality with their codes,
-- country, the fiscal-address mark), the countries' names and two-letter codes, the
-- employer's registration, employees with their payroll data, payroll receipts (docDocument
-- rows of type 11) with their lines, and the 3.2 views over them and over payments.
ALTER TABLE docDocument ADD COLUMN TotalLetter TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN CFDBankAccounts TEXT;
ALTER TABLE docDocumentCFD ADD COLUMN CFDMetodoDePago TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN ExtNumber TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN IntNumber TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN CityCode TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN Municipality TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN MunicipalityCode TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN StateProvince TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN StateProvinceCode TEXT;
ALTER TABLE orgAddressDetail ADD COLUMN CountryID INTEGER NOT NULL DEFAULT 0;     -- 0: the host's country
ALTER TABLE orgAddressDetail ADD COLUMN IsFiscalAddress BIT NOT NULL DEFAULT 0;
ALTER TABLE engRefCountry ADD COLUMN CountryName TEXT;                            -- 'MEXICO'
ALTER TABLE engRefCountry ADD COLUMN ISO2 TEXT COLLATE NOCASE;                    -- 'MX'
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalExtNumber TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalIntNumber TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalCityCode TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalMunicipality TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalMunicipalityCode TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressFiscalStateProvinceCode TEXT;
ALTER TABLE orgBusinessEntityMainInfo ADD COLUMN AddressDeliveryDetailID INTEGER NOT NULL DEFAULT 0;
ALTER TABLE orgBusinessEntityCFD ADD COLUMN RegistroPatronal TEXT;              -- employer's registration (IMSS)

DROP VIEW vwOrvanBusinessEntityMainInfoList;
CREATE VIEW vwOrvanBusinessEntityMainInfoList AS
SELECT be.BusinessEntityID AS ID, m.OfficialNumber, COALESCE(m.OfficialName, be.OfficialName) AS OfficialName,
       be.CompanyTypeName, m.RegimenFiscal, m.AddressFiscalStreet, m.AddressFiscalZipCode, m.AddressFiscalCity,
       m.AddressFiscalState, m.AddressFiscalCountryCode, m.NumRegIdTrib, m.BusinessEntityEmail,
       m.AddressFiscalExtNumber, m.AddressFiscalIntNumber, m.AddressFiscalCityCode, m.AddressFiscalMunicipality,
       m.AddressFiscalMunicipalityCode, m.AddressFiscalState AS AddressFiscalStateProvince,
       m.AddressFiscalStateProvinceCode,
       (SELECT c.CountryName FROM engRefCountry c WHERE c.ISO3 = m.AddressFiscalCountryCode) AS AddressFiscalCountryName,
       m.AddressDeliveryDetailID
FROM orgBusinessEntity be LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = be.BusinessEntityID
WHERE be.DeletedOn IS NULL;

-- The issuing company's CFDI data as the payroll loader reads it.
CREATE VIEW vwCFDDatosEmisor AS
SELECT be.BusinessEntityID AS IDEmpresa, cfd.CSDnoCertificado AS noCertificado, m.OfficialNumber AS RFCEmisor,
       COALESCE(m.OfficialName, be.OfficialName) AS RazonSocialEmisor,
       m.AddressFiscalStreet AS EmisorDomicilioFiscalCalle, m.AddressFiscalExtNumber AS EmisorDomicilioFiscalNumeroExterior,
       m.AddressFiscalIntNumber AS EmisorDomicilioFiscalNumeroInterior, m.AddressFiscalCity AS EmisorDomicilioFiscalColonia,
       m.AddressFiscalMunicipality AS EmisorDomicilioFiscalMunicipio, m.AddressFiscalState AS EmisorDomicilioFiscalEstado,
       (SELECT c.CountryName FROM engRefCountry c WHERE c.ISO3 = m.AddressFiscalCountryCode) AS EmisorDomicilioFiscalPais,
       m.AddressFiscalZipCode AS EmisorDomicilioFiscalCodigoPostal, be.CompanyTypeName AS EmisorRegimenFiscal,
       cfd.RegistroPatronal AS EmisorRegistroPatronal
FROM orgBusinessEntity be
LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = be.BusinessEntityID
LEFT JOIN orgBusinessEntityCFD cfd ON cfd.BusinessEntityID = be.BusinessEntityID;

-- Employees (contacts of the company) with their payroll data.
CREATE TABLE orgEmployee (
    ContactID              INTEGER PRIMARY KEY,     -- orgContact
    EmployeeNumber         TEXT,
    RFC                    TEXT COLLATE NOCASE,
    SocialSecurityNumber   TEXT,
    RegimeType             INTEGER NOT NULL DEFAULT 2,   -- c_TipoRegimen (2 salaries)
    Department             TEXT,
    CLABE                  TEXT,                    -- 18 digits
    BankCode               INTEGER,                 -- c_Banco, written with 3 digits
    StartDate              DATETIME,
    SeniorityWeeks         INTEGER,
    Position               TEXT,
    ContractType           TEXT,
    WorkdayType            TEXT,
    PaymentFrequency       TEXT,                    -- 'quincenal'
    ContributionBaseSalary REAL,
    IntegratedDailySalary  REAL,
    JobRisk                INTEGER,                 -- 1 to 5
    Street                 TEXT,
    Colonia                TEXT,
    Municipality           TEXT,
    State                  TEXT,
    Country                TEXT,
    ZipCode                TEXT
);

-- A payroll receipt's period and totals (its docDocument row has DocumentTypeID 11 and the
-- employee in ContactID); its lines by kind: 'P' perception, 'D' deduction, 'I' disability,
-- 'H' overtime.
CREATE TABLE docPayroll (
    DocumentID          INTEGER PRIMARY KEY,
    PaymentDate         DATE NOT NULL,           -- a date without time
    PeriodStart         DATETIME,
    PeriodEnd           DATETIME,
    DaysPaid            REAL,
    PaymentMethod       TEXT,
    PerceptionsTaxed    REAL NOT NULL DEFAULT 0,
    PerceptionsExempt   REAL NOT NULL DEFAULT 0,
    DeductionsTaxed     REAL NOT NULL DEFAULT 0,
    DeductionsExempt    REAL NOT NULL DEFAULT 0,
    Disabilities        REAL NOT NULL DEFAULT 0,
    Overtime            REAL NOT NULL DEFAULT 0,
    Discount            REAL NOT NULL DEFAULT 0,   -- deductions other than ISR
    WithheldISR         REAL NOT NULL DEFAULT 0
);
CREATE TABLE docPayrollItem (
    DocumentItemID INTEGER PRIMARY KEY AUTOINCREMENT,
    DocumentID     INTEGER NOT NULL,
    LineNumber     INTEGER NOT NULL DEFAULT 0,
    Kind           TEXT NOT NULL,
    TypeCode       TEXT,                         -- TipoPercepcion, TipoDeduccion, TipoIncapacidad, TipoHoras
    Clave          TEXT,
    Concepto       TEXT,
    Taxed          REAL,
    Exempt         REAL,
    Days           REAL,
    Hours          REAL,
    Amount         REAL,                         -- a disability's discount, overtime paid
    SharedItemID   INTEGER                       -- a line the host shows under another line's id
);
CREATE VIEW vwCFDPayroll AS
SELECT d.DocumentID, c.CFDDocumentID AS DocumentCFDID, d.ContactID AS EmployeeID, COALESCE(c.CFDStatusID, 0) AS CFDStatusID,
       COALESCE(c.CFDCancelledStatusID, 0) AS CFDStatusCancelledID, d.CancelledOn, d.FolioPrefix AS Serie, d.Folio,
       m.AddressFiscalZipCode AS LugarExpedicion, d.DateDocument AS FechaExpedicion, c.CFDIFechaExpedicion, c.PAC,
       c.CFDSello, c.CFDCadenaOriginal, c.CFDCertificado, c.CFDAprobacion, c.CFDIFolioFiscal, c.CFDIFechaCertificacion,
       c.CFDINumSerieCertificadoSAT, c.CFDINumSerieCertificadoEmisor, c.CFDISelloDigitalSAT, c.CFDISelloDigitalEmisor,
       c.CFDICadenaOriginalCFDI, c.CFDITimbreImage, e.Department AS Custom1, e.Position AS Custom2, NULL AS Custom3,
       a.Street AS EmisorDomicilioEmisionCalle, a.ExtNumber AS EmisorDomicilioEmisionNumeroExterior,
       a.IntNumber AS EmisorDomicilioEmisionNumeroInterior, a.City AS EmisorDomicilioEmisionColonia,
       a.Municipality AS EmisorDomicilioEmisionMunicipio, a.StateProvince AS EmisorDomicilioEmisionEstado,
       (SELECT rc.CountryName FROM engRefCountry rc WHERE rc.CountryID = a.CountryID) AS EmisorDomicilioEmisionPais,
       a.ZipCode AS EmisorDomicilioEmisionCodigoPostal,
       e.RFC AS RFCReceptor, k.Name AS NombreReceptor, e.Street AS ReceptorDomicilioFiscalCalle,
       NULL AS ReceptorDomicilioFiscalNumeroExterior, NULL AS ReceptorDomicilioFiscalNumeroInterior,
       e.Colonia AS ReceptorDomicilioFiscalColonia, e.Municipality AS ReceptorDomicilioFiscalMunicipio,
       e.State AS ReceptorDomicilioFiscalEstado, e.Country AS ReceptorDomicilioFiscalPais,
       e.ZipCode AS ReceptorDomicilioFiscalCodigoPostal, p.PaymentMethod AS MetodoDePago, d.Rate AS TipoDeCambio,
       e.EmployeeNumber AS ReceptorNumEmpleado, k.CURP AS ReceptorCURP, e.RegimeType AS ReceptorTipoRegimen,
       e.SocialSecurityNumber AS ReceptorNumSeguridadSocial, p.PaymentDate AS FechaPago, p.PeriodStart AS FechaInicial,
       p.PeriodEnd AS FechaFinal, p.DaysPaid AS NumDiasPagados, e.Department AS Departamento, e.CLABE,
       e.BankCode AS Banco, e.StartDate AS FechaIngreso, e.SeniorityWeeks AS Antiguedad, e.Position AS Puesto,
       e.ContractType AS TipoContrato, e.WorkdayType AS TipoJornada, e.PaymentFrequency AS PeriodicidadPago,
       e.ContributionBaseSalary AS SalarioBaseCotApor, e.JobRisk AS RiesgoPuesto,
       e.IntegratedDailySalary AS SalarioDiarioIntegrado,
       '1' AS ConceptoCantidad, 'Servicio' AS ConceptoUnidadDeMedida, '' AS ConceptoCodigo,
       'Pago de nómina' AS ConceptoDescription, 'MXN' AS Moneda,
       printf('%.2f', p.PerceptionsTaxed + p.PerceptionsExempt) AS SubTotal,
       printf('%.2f', p.PerceptionsTaxed + p.PerceptionsExempt - p.Discount - p.WithheldISR) AS Total,
       printf('%.2f', p.PerceptionsTaxed) AS TotalPercepcionesGravado,
       printf('%.2f', p.PerceptionsExempt) AS TotalPercepcionesExento,
       printf('%.2f', p.DeductionsTaxed) AS TotalDeduccionesGravado,
       printf('%.2f', p.DeductionsExempt) AS TotalDeduccionesExento,
       printf('%.2f', p.Disabilities) AS TotalIncapacidades, printf('%.2f', p.Overtime) AS TotalHorasExtras,
       printf('%.2f', p.Discount) AS Descuento, printf('%.2f', p.WithheldISR) AS TotalRetencionesFederales
FROM docDocument d
INNER JOIN docPayroll p ON p.DocumentID = d.DocumentID
LEFT JOIN orgContact k ON k.ContactID = d.ContactID
LEFT JOIN orgEmployee e ON e.ContactID = d.ContactID
LEFT JOIN orgBusinessEntityMainInfo m ON m.BusinessEntityID = d.OwnedBusinessEntityID
LEFT JOIN orgDepot dep ON dep.DepotID = d.DepotID
LEFT JOIN orgAddressDetail a ON a.AddressDetailID = dep.AddressDetailID
LEFT JOIN docDocumentCFD c ON c.DocumentID = d.DocumentID AND c.FinancialOperationID = 0
WHERE d.DocumentTypeID = 11 AND d.DeletedOn IS NULL;
CREATE VIEW vwCFDPayrollItemPercepciones AS
SELECT DocumentID, LineNumber, COALESCE(SharedItemID, DocumentItemID) AS DocumentItemID, TypeCode AS TipoPercepcion,
       Clave, Concepto, Exempt AS Exento, Taxed AS Gravado
FROM docPayrollItem WHERE Kind = 'P';
CREATE VIEW vwCFDPayrollItemDeducciones AS
SELECT DocumentID, LineNumber, COALESCE(SharedItemID, DocumentItemID) AS DocumentItemID, TypeCode AS TipoDeduccion,
       Clave, Concepto, Exempt AS Exento, Taxed AS Gravado
FROM docPayrollItem WHERE Kind = 'D';
CREATE VIEW vwCFDPayrollItemIncapacidades AS
SELECT DocumentID, LineNumber, DocumentItemID, TypeCode AS TipoIncapacidad, Days AS Dias, Amount AS Descuento
FROM docPayrollItem WHERE Kind = 'I';
CREATE VIEW vwCFDPayrollItemHorasExtras AS
SELECT DocumentID, LineNumber, DocumentItemID, TypeCode AS TipoHoras, Days AS Dias, Hours AS Horas, Amount AS Total
FROM docPayrollItem WHERE Kind = 'H';

-- A customer payment as the 3.2 payment receipt reads it: one row per paid invoice, the
-- payment's columns repeated (its VAT share in proportion to the invoice's).
CREATE VIEW vwCFDFinancialOperation AS
SELECT f.FinancialOperationID, COALESCE(pc.CFDStatusID, 0) AS CFDStatusID,
       COALESCE(pc.CFDCancelledStatusID, 0) AS CFDCancelledStatusID, pc.PAC, 0 AS CantidadCuentas, f.CancelledOn,
       f.FolioPrefix AS Serial, f.DocumentNumber, em.AddressFiscalZipCode AS LugarExpedicion,
       cfd.CSDnoCertificado AS noCertificado, f.DateOperation AS FechaExpedicion, pc.CFDIFechaExpedicion,
       'Ingreso' AS TipoDeComprobanteSAT, pc.CFDSello, pc.CFDCadenaOriginal, pc.CFDCertificado, pc.CFDAprobacion,
       pc.CFDIFolioFiscal, pc.CFDIFechaCertificacion, pc.CFDINumSerieCertificadoSAT, pc.CFDINumSerieCertificadoEmisor,
       pc.CFDISelloDigitalSAT, pc.CFDISelloDigitalEmisor, pc.CFDICadenaOriginalCFDI, pc.CFDITimbreImage,
       em.OfficialNumber AS RFCEmisor, em.OfficialName AS RazonSocialEmisor, eb.CompanyTypeName AS EmisorRegimenFiscal,
       em.AddressFiscalStreet AS EmisorDomicilioFiscalCalle, em.AddressFiscalExtNumber AS EmisorDomicilioFiscalNumeroExterior,
       em.AddressFiscalIntNumber AS EmisorDomicilioFiscalNumeroInterior, em.AddressFiscalCity AS EmisorDomicilioFiscalColonia,
       em.AddressFiscalMunicipality AS EmisorDomicilioFiscalMunicipio, em.AddressFiscalState AS EmisorDomicilioFiscalEstado,
       (SELECT c.CountryName FROM engRefCountry c WHERE c.ISO3 = em.AddressFiscalCountryCode) AS EmisorDomicilioFiscalPais,
       em.AddressFiscalZipCode AS EmisorDomicilioFiscalCodigoPostal,
       a.Street AS EmisorDomicilioEmisionCalle, a.ExtNumber AS EmisorDomicilioEmisionNumeroExterior,
       a.IntNumber AS EmisorDomicilioEmisionNumeroInterior, a.City AS EmisorDomicilioEmisionColonia,
       a.Municipality AS EmisorDomicilioEmisionMunicipio, a.StateProvince AS EmisorDomicilioEmisionEstado,
       (SELECT rc.CountryName FROM engRefCountry rc WHERE rc.CountryID = a.CountryID) AS EmisorDomicilioEmisionPais,
       a.ZipCode AS EmisorDomicilioEmisionCodigoPostal,
       COALESCE((SELECT c.ISO2 FROM engRefCountry c WHERE c.ISO3 = rm.AddressFiscalCountryCode), 'MX') AS CdgPaisReceptor,
       rm.OfficialNumber AS RFCReceptor, rm.OfficialName AS NombreReceptor,
       CASE WHEN rm.AddressDeliveryDetailID <> 0 THEN -1 ELSE 0 END AS MostrarDireccionEntrega,
       rm.AddressFiscalStreet AS ReceptorDomicilioFiscalCalle, rm.AddressFiscalExtNumber AS ReceptorDomicilioFiscalNumeroExterior,
       rm.AddressFiscalIntNumber AS ReceptorDomicilioFiscalNumeroInterior, rm.AddressFiscalCity AS ReceptorDomicilioFiscalColonia,
       rm.AddressFiscalMunicipality AS ReceptorDomicilioFiscalMunicipio, rm.AddressFiscalState AS ReceptorDomicilioFiscalEstado,
       (SELECT c.CountryName FROM engRefCountry c WHERE c.ISO3 = rm.AddressFiscalCountryCode) AS ReceptorDomicilioFiscalPais,
       rm.AddressFiscalZipCode AS ReceptorDomicilioFiscalCodigoPostal,
       f.Rate AS TotalesTipoDeCambioVenta, f.Amount AS TotalesSubTotalBruto, f.Amount AS TotalesSubTotal,
       f.Amount AS TotalesTotal, 'PAGO EN UNA SOLA EXHIBICION' AS TotalesFormaDePago,
       NULL AS ComprobanteExTextoDeCabecera, dep.DepotName AS Sucursal, NULL AS ComprobanteExTerminosDePago,
       NULL AS ComprobanteExTextoDePie, f.Reference AS Comments,
       d.FolioPrefix AS DocumentSerial, d.Folio AS DocumentFolio, d.DateDocument AS DocumentDateDocument,
       dp.PartialityNumber, dc.CFDIFolioFiscal AS DocumentUUID,
       -- What the payment paid of the invoice, in the payment's currency (the receipt's total is the payment's amount).
       COALESCE(NULLIF(dp.AmountPaidCurrency, 0), dp.Amount) AS ValorUnitario,
       CASE WHEN d.Total = 0 THEN 0
            ELSE ROUND(COALESCE(NULLIF(dp.AmountPaidCurrency, 0), dp.Amount) * d.TotalTax / d.Total, 2) END AS IVA
FROM docFinancialOperation f
INNER JOIN docDocumentPayment dp ON dp.FinancialOperationID = f.FinancialOperationID AND dp.DeletedOn IS NULL
INNER JOIN docDocument d ON d.DocumentID = dp.DocumentID
LEFT JOIN docDocumentCFD pc ON pc.FinancialOperationID = f.FinancialOperationID AND pc.DocumentID = 0
LEFT JOIN docDocumentCFD dc ON dc.DocumentID = d.DocumentID AND dc.FinancialOperationID = 0
LEFT JOIN orgBusinessEntityMainInfo em ON em.BusinessEntityID = f.OwnedBusinessEntityID
LEFT JOIN orgBusinessEntity eb ON eb.BusinessEntityID = f.OwnedBusinessEntityID
LEFT JOIN orgBusinessEntityCFD cfd ON cfd.BusinessEntityID = f.OwnedBusinessEntityID
LEFT JOIN orgBusinessEntityMainInfo rm ON rm.BusinessEntityID = f.BusinessEntityID
LEFT JOIN orgDepot dep ON dep.DepotID = f.DepotID
LEFT JOIN orgAddressDetail a ON a.AddressDetailID = dep.AddressDetailID
WHERE f.DeletedOn IS NULL;

-- ---- Indexes of the per-document queries ----------------------------------------------------
-- Every query a batch runs for one document or payment is keyed by one of these, so a
-- document costs the same on a host with years of history (HostEngine::Open creates any
-- of the schema's indexes an older database lacks).
CREATE INDEX ixDocumentPaymentOperation ON docDocumentPayment (FinancialOperationID);
CREATE INDEX ixDocumentPaymentDocument ON docDocumentPayment (DocumentID);
CREATE INDEX ixDocumentPaymentWithDocument ON docDocumentPayment (PaymentWithDocumentID);
CREATE INDEX ixDocumentPaymentCreditNoteOperation ON docDocumentPayment (CreditNoteOperationID);
CREATE INDEX ixDocumentFactorajeOperation ON docDocument (FactorajeFinancialOperationID);
CREATE INDEX ixBankTransferOperation ON docBankTransfer (FinancialOperationID);
CREATE INDEX ixFinancialOperationCFDIRelacionados ON docFinancialOperationCFDIRelacionados (FinancialOperationID);
CREATE INDEX ixDocumentCFDIRelatedDocument ON docDocumentCFDIRelated (DocumentID);
CREATE INDEX ixDocumentItemRetentionDocument ON docDocumentItemRetention (DocumentID);
CREATE INDEX ixCFDIToConfirmCancellationUUID ON orgCFDIToConfirmCancellation (UUID);
CREATE INDEX ixDocumentCFDISATUUID ON docDocumentCFDISAT (UUID);
