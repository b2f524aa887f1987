#pragma once
// Shared test fixture of the 4.0 document writers: filled documents with
// lines and taxes, the authority's schemas, and the output folder where
// every generated document is left as <case>.xml.
#include "cfdi_v40/clsDocument40.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsDocumentItems40.h"
#include "platform/engine/DocTaxes.h"
#include "platform/xml/XmlSchemaValidator.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

// A schema of the local mirror, relative to sitio_internet/cfd/.
inline std::string SatSchema(const std::string& rel) {
    return (ResourcesDir() / "sat" / "www.sat.gob.mx" / "sitio_internet" / "cfd" / rel).string();
}
inline std::string Cfdi40Schemas() { return SatSchema("4/cfdv40.xsd"); }
inline std::string Cfdi33Schemas() { return SatSchema("3/cfdv33.xsd"); }
inline std::string CartaPorte31Schema() { return SatSchema("CartaPorte/CartaPorte31.xsd"); }
inline std::string ComercioExterior20Schema() { return SatSchema("ComercioExterior20/ComercioExterior20.xsd"); }
inline std::string ImpLocalSchema() { return SatSchema("implocal/implocal.xsd"); }

struct TaxSpec {
    std::string impuesto;    // "001", "002", "003"
    std::string tipoFactor;  // "Tasa", "Cuota", "Exento"
    double rate = 0.0;       // fraction
    double base = 0.0;
    double amount = 0.0;
};

inline std::shared_ptr<DocTax> AddTax(DocTaxes& taxes, const TaxSpec& s) {
    auto t = taxes.Add(std::string("IDNew"));
    t->SetImpuesto(s.impuesto);
    t->SetTipoFactor(s.tipoFactor);
    t->SetTasaOCuota(s.rate);
    t->SetBase(s.base);
    t->SetImporte(s.amount);
    return t;
}

// A local tax line of the host calculation (kind 1).
inline std::shared_ptr<DocTax> AddLocalTax(DocTaxes& taxes, const std::string& name, double rate, double amount) {
    auto t = taxes.Add(std::string("IDNew"));
    t->SetTaxName(name);
    t->SetLocalTax(1);
    t->SetLocalRate(rate);
    t->SetLocalAmount(amount);
    return t;
}

struct ItemSpec {
    std::string clave = "01010101";
    std::string noIdentificacion = "P-001";
    std::string cantidad = "1";
    std::string claveUnidad = "H87";
    std::string unidad = "Pieza";
    std::string descripcion = "Producto";
    double valorUnitario = 100.0;
    double importe = 100.0;
    double descuento = 0.0;
    std::string objetoImp = "02";
};

inline std::shared_ptr<clsDocumentItem40> AddItem(clsDocument40& doc, const ItemSpec& s) {
    auto items = doc.DocumentItems();
    auto it = items->Add("ID" + std::to_string(items->Count() + 1));
    it->Concepto_ClaveProdServ = s.clave;
    it->Concepto_NoIdentificacion = s.noIdentificacion;
    it->Concepto_Cantidad = s.cantidad;
    it->Concepto_ClaveUnidad = s.claveUnidad;
    it->Concepto_Unidad = s.unidad;
    it->Concepto_Description = s.descripcion;
    it->Concepto_ValorUnitario = s.valorUnitario;
    it->Concepto_Importe = s.importe;
    it->Concepto_DescuentoMonto = s.descuento;
    it->Concepto_ObjetoImpuesto = s.objetoImp;
    return it;
}

// A line of `importe` with IVA 16 % transferred, added to the document's
// totals and document-level IVA entry.
inline std::shared_ptr<clsDocumentItem40> AddTaxedItem(clsDocument40& doc, ItemSpec s) {
    auto it = AddItem(doc, s);
    const double iva = s.importe * 0.16;
    AddTax(*it->ImpuestosTrasladados(), {"002", "Tasa", 0.16, s.importe, iva});
    auto docTras = doc.ImpuestosTrasladados();
    if (docTras->Count() == 0) AddTax(*docTras, {"002", "Tasa", 0.16, 0.0, 0.0});
    auto entry = docTras->Item(Variant(int32_t{1}));
    entry->SetBase(entry->Base() + s.importe);
    entry->SetImporte(entry->Importe() + iva);
    doc.SubTotal += s.importe;
    doc.Total += s.importe + iva;
    return it;
}

// An invoice of the public test issuer with header and parties filled and no lines.
inline std::shared_ptr<clsDocument40> NewInvoice() {
    auto d = std::make_shared<clsDocument40>();
    d->DocumentType = 5;
    d->DocumentID = 1001;
    d->TipoDeComprobante = "I";
    d->Serie = "A";
    d->Folio = "1001";
    d->Fecha = "2025-02-19T08:32:29";
    d->FormaPago = "01";
    d->NoCertificado = "30001000000500003416";
    d->Moneda = "MXN";
    d->TipoCambio = 1.0;
    d->MetodoPago = "PUE";
    d->LugarExpedicion = "86000";
    d->CFDIExportacion = "01";
    d->NumDecimalesPUnitario = 2;
    d->NumDecimalesMoneda = 2;
    d->NumDecimalesConceptos = 2;
    d->Emisor_RFC = "EKU9003173C9";
    d->Emisor_Nombre = "ESCUELA KEMPER URGATE";
    d->Emisor_RegimenFiscal = "601";
    d->Receptor_RFC = "MCI7306249Y1";
    d->Receptor_Nombre = "MUNICIPIO DE CUAUTITLAN IZCALLI";
    d->DomicilioFiscalReceptor = "54800";
    d->RegimenFiscalReceptor = "603";
    d->Receptor_UsoCFDI = "G03";
    return d;
}

// Leaves the document under build/test-output/cfdi40/<name>.xml.
inline void SaveCase(const std::string& name, const std::string& xml) {
    WriteFileBytes(OutputDir("cfdi40") / (name + ".xml"), xml);
}

// Validation against a "|"-joined list of schemas, as a gtest assertion.
inline ::testing::AssertionResult IsSchemaValid(const std::string& xml, const std::string& schemas) {
    if (xml.empty()) return ::testing::AssertionFailure() << "empty document";
    std::string reason;
    if (XmlSchemaValidator::Validate(xml, schemas, reason)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << reason << "\n" << xml;
}

inline size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
    return n;
}

} // namespace fiscora::test
