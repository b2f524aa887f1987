// The parties of a 3.2 sales document: the place of issue and issue address
// of its depot, the issuer's certificate number, the receiver with its fiscal
// address (the document's customer branch when that is a complete fiscal
// address, else the customer's own) and country code, and the customer's
// addenda namespaces. The older 3.2 sales loaders take the same steps.
#include "cfdi_v32/clsDocuments.h"

#include "core/load/CustomerDefinition.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// Fills the issuing and receiving sides of a sales document from the host database, in four steps
// that take the same engine, the loader's current row and the document to write. Ids in the row
// lead to further look-ups, and what they find is copied into plain text fields of the document.
// The steps share no state beyond that document, but the receiver step reads its DocumentID and
// CFDStatusID, so both must be set before it runs. Missing place names and country codes get fixed
// fallbacks, while a missing address or certificate row leaves the document's fields as they were.
std::string PartiesId(int32_t n) { return std::to_string(n); }

// The text of a look-up of engRefCountry by id.
std::string PartiesCountry(IDataLayer& dl, const char* column, int32_t countryId) {
    // The id is joined into the criteria as bare digits, which needs no quoting because it comes
    // from an int32_t; a country name used as criteria goes through SqlQuote instead.
    return Str(dl.DLookup(column, "engRefCountry", "CountryID=" + PartiesId(countryId)));
}

} // namespace

// Works from the row's DepotID in two stages: the depot's name gives the place of issue and the
// branch name, then the depot's AddressDetailID leads to the issue address. A depot without an
// address still gets its names, and a row without a depot gets only the place of issue.
void clsDocuments::LoadPlaceOfIssue(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    auto dl = engine.DataLayer();
    const int32_t depot = CLng(Variant(engine.GetValue(row.Value("DepotID"))));
    if (depot > 0) {
        doc.LugarExpedicion = Str(dl->DLookup("DepotName", "orgDepot", "DepotID=" + PartiesId(depot)));
        // Sucursal has to be taken before the next line puts the fallback into LugarExpedicion. A
        // depot with an empty name ends with Sucursal "BODEGA" and LugarExpedicion "Domicilio
        // Fiscal"; in the other order both would read "Domicilio Fiscal".
        doc.Sucursal = doc.LugarExpedicion.empty() ? std::string("BODEGA") : doc.LugarExpedicion;
        if (doc.LugarExpedicion.empty()) doc.LugarExpedicion = "Domicilio Fiscal";
        const int32_t address =
            CLng(Variant(engine.GetValue(engine.Dlookupvalue("AddressDetailID", "orgDepot", "DepotID=" + PartiesId(depot)))));
        if (address > 0) {
            auto rs = dl->GetRecordset("SELECT * FROM orgAddressDetail WHERE AddressDetailID=" + PartiesId(address));
            // An address id whose row no longer exists is passed over, and the issue address
            // fields keep what they held.
            if (!rs->Eof()) {
                doc.EmisorDomicilioEmisionCalle = Str(rs->Value("Street"));
                doc.EmisorDomicilioEmisionNumeroExterior = Str(rs->Value("ExtNumber"));
                doc.EmisorDomicilioEmisionNumeroInterior = Str(rs->Value("IntNumber"));
                doc.EmisorDomicilioEmisionColonia = Str(rs->Value("City"));
                doc.EmisorDomicilioEmisionCodigoColonia = Str(rs->Value("CityCode"));
                doc.EmisorDomicilioEmisionMunicipio = Str(rs->Value("Municipality"));
                doc.EmisorDomicilioEmisionCodigoMunicipio = Str(rs->Value("MunicipalityCode"));
                doc.EmisorDomicilioEmisionEstado = Str(rs->Value("StateProvince"));
                doc.EmisorDomicilioEmisionCodigoEstado = Str(rs->Value("StateProvinceCode"));
                int32_t country = CLng(Variant(engine.GetValue(rs->Value("CountryID"))));
                // An address without a country counts as being in the engine's own country. The
                // replacement must come before the name and ISO3 look-ups below, which both use
                // this id.
                if (country == 0) country = engine.CountryID();
                doc.EmisorDomicilioEmisionPais = PartiesCountry(*dl, "CountryName", country);
                doc.EmisorDomicilioEmisionCodigoPais = Str(rs->Value("CountryCode"));
                // The code stored with the address wins; the three-letter code of the country
                // table is used only when that column is empty.
                if (doc.EmisorDomicilioEmisionCodigoPais.empty())
                    doc.EmisorDomicilioEmisionCodigoPais = PartiesCountry(*dl, "ISO3", country);
                doc.EmisorDomicilioEmisionCodigoPostal = Str(rs->Value("ZipCode"));
            }
            dl->Dispose(rs);
        }
    }
    // Reached with an empty text when the row has no depot, since the depot branch above fills the
    // field itself. Sucursal is not touched in that case.
    if (doc.LugarExpedicion.empty()) doc.LugarExpedicion = "Domicilio Fiscal";
}

// Looks the number up by the entity that owns the document (OwnedBusinessEntityID), not by the
// customer in BusinessEntityID.
void clsDocuments::LoadCertificateNumber(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM orgBusinessEntityCFD WHERE BusinessEntityID=" +
                               PartiesId(CLng(row.Value("OwnedBusinessEntityID"))));
    // Without a certificate row NoCertificado keeps its earlier value.
    if (!rs->Eof()) doc.NoCertificado = Str(rs->Value("CSDnoCertificado"));
    dl->Dispose(rs);
}

// Reads the customer's main record for tax number and name, then picks one of two sources for the
// whole fiscal address. The sources are never mixed: once the document's branch qualifies, its
// empty columns are copied as empty and not filled from the customer's record.
void clsDocuments::LoadReceiver(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    auto dl = engine.DataLayer();
    auto rs = dl->GetRecordset("SELECT * FROM vwOrvanBusinessEntityMainInfoList WHERE ID=" +
                               PartiesId(CLng(row.Value("BusinessEntityID"))));
    // The check gets the document's status along with the result of the search, so CFDStatusID
    // must be loaded by now. Should it return without a row, the test below keeps the receiver's
    // fields from being read.
    loader::RequireReceiverFound(!rs->Eof(), doc.CFDStatusID, "BusinessEntityID", CLng(row.Value("BusinessEntityID")),
                                     "del documento");
    if (!rs->Eof()) {
        // Hyphens go first, and the stored result is then read back and passed through CleanRfc:
        // "XAXX-010101-000" reaches it as "XAXX010101000".
        doc.SetRFCReceptor(Replace(Str(rs->Value("OfficialNumber")), "-", ""));
        doc.SetRFCReceptor(CleanRfc(doc.RFCReceptor(), true));
        doc.NombreReceptor = Str(rs->Value("OfficialName"));
        // Flags are kept as -1 for yes and 0 for no, the Visual Basic form of True and False, so
        // test this field against 0 and not against 1.
        doc.MostrarDireccionEntrega = engine.GetValue(rs->Value("AddressDeliveryDetailID")) != 0 ? -1 : 0;

        // The customer branch chosen on the document, when its address is a
        // complete fiscal address.
        auto branch = dl->GetRecordset(
            "SELECT orgAddressDetail.* FROM docDocumentExtra INNER JOIN (orgDepot INNER JOIN orgAddressDetail ON "
            "orgDepot.AddressDetailID = orgAddressDetail.AddressDetailID) ON docDocumentExtra.BusinessEntityDepotID = "
            "orgDepot.DepotID WHERE orgAddressDetail.Street is Not Null AND ZipCode is Not Null AND "
            "orgAddressDetail.IsFiscalAddress <> 0 AND docDocumentExtra.DocumentID=" + PartiesId(doc.DocumentID));
        // A row comes back only if the document names a branch whose address has a street, a
        // postal code and the fiscal mark; the joins drop the document when any link is absent.
        if (!branch->Eof()) {
            const int32_t country = CLng(Variant(engine.GetValue(branch->Value("CountryID"))));
            doc.ReceptorDomicilioFiscalCalle = Str(branch->Value("Street"));
            doc.ReceptorDomicilioFiscalNumeroExterior = Str(branch->Value("ExtNumber"));
            doc.ReceptorDomicilioFiscalNumeroInterior = Str(branch->Value("IntNumber"));
            doc.ReceptorDomicilioFiscalColonia = Str(branch->Value("City"));
            doc.ReceptorDomicilioFiscalCodigoColonia = Str(branch->Value("CityCode"));
            doc.ReceptorDomicilioFiscalMunicipio = Str(branch->Value("Municipality"));
            doc.ReceptorDomicilioFiscalCodigoMunicipio = Str(branch->Value("MunicipalityCode"));
            doc.ReceptorDomicilioFiscalEstado = Str(branch->Value("StateProvince"));
            doc.ReceptorDomicilioFiscalCodigoEstado = Str(branch->Value("StateProvinceCode"));
            // The branch address holds only a country id, so the name here and the ISO2 code below
            // are looked up, while the customer's record already carries the name as text.
            doc.ReceptorDomicilioFiscalPais = PartiesCountry(*dl, "CountryName", country);
            doc.ReceptorDomicilioFiscalCodigoPais = Str(branch->Value("CountryCode"));
            doc.ReceptorDomicilioFiscalCodigoPostal = Str(branch->Value("ZipCode"));
            doc.CdgPaisReceptor = PartiesCountry(*dl, "ISO2", country);
        } else {
            doc.ReceptorDomicilioFiscalCalle = Str(rs->Value("AddressFiscalStreet"));
            doc.ReceptorDomicilioFiscalNumeroExterior = Str(rs->Value("AddressFiscalExtNumber"));
            doc.ReceptorDomicilioFiscalNumeroInterior = Str(rs->Value("AddressFiscalIntNumber"));
            doc.ReceptorDomicilioFiscalColonia = Str(rs->Value("AddressFiscalCity"));
            doc.ReceptorDomicilioFiscalCodigoColonia = Str(rs->Value("AddressFiscalCityCode"));
            doc.ReceptorDomicilioFiscalMunicipio = Str(rs->Value("AddressFiscalMunicipality"));
            doc.ReceptorDomicilioFiscalCodigoMunicipio = Str(rs->Value("AddressFiscalMunicipalityCode"));
            doc.ReceptorDomicilioFiscalEstado = Str(rs->Value("AddressFiscalStateProvince"));
            doc.ReceptorDomicilioFiscalCodigoEstado = Str(rs->Value("AddressFiscalStateProvinceCode"));
            doc.ReceptorDomicilioFiscalPais = Str(rs->Value("AddressFiscalCountryName"));
            doc.ReceptorDomicilioFiscalCodigoPais = Str(rs->Value("AddressFiscalCountryCode"));
            doc.ReceptorDomicilioFiscalCodigoPostal = Str(rs->Value("AddressFiscalZipCode"));
            // The country's name is data: it reaches the criteria quoted.
            if (!doc.ReceptorDomicilioFiscalPais.empty())
                doc.CdgPaisReceptor =
                    Str(dl->DLookup("ISO2", "engRefCountry", "CountryName=" + SqlQuote(doc.ReceptorDomicilioFiscalPais)));
        }
        // Covers both sources: a branch whose country gives no ISO2 code, and a customer whose
        // country name is empty or not in the table. With an empty name CdgPaisReceptor is not
        // written above, so a code set earlier survives.
        if (doc.CdgPaisReceptor.empty()) doc.CdgPaisReceptor = "MX";
    }
    dl->Dispose(rs);
}

// Finds the customer's definition id first and sets the namespaces from it; an id of 0 means there
// is nothing to set and the document stays as it is.
void clsDocuments::LoadNamespaces(IHostEngine& engine, Recordset& row, clsDocument& doc) {
    const int32_t definition =
        loader::CustomerDefinitionId(engine, CLng(Variant(engine.GetValue(row.Value("BusinessEntityID")))));
    if (definition > 0) loader::SetDefinitionNamespaces(engine, doc, definition);
}

} // namespace fiscora
