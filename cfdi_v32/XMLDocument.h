#pragma once
// The reader of an existing CFDI 3.2 text: its parties, amounts, lines,
// transferred taxes and stamp read into plain fields (`LoadXML`), and the
// checks a read voucher passes before it is sealed (`ValidData`).
//
// Not to be confused with the platform's DOM document (fiscora::XmlDocument,
// platform/xml): this class lives in fiscora::cfdi32 and is the public
// "Fiscora.XMLDocument" of the component.
#include "platform/engine/DocTaxes.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Variant.h"

#include <memory>
#include <string>

namespace fiscora {

class clsDocumentItems;

namespace cfdi32 {

class XMLDocument : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "XMLDocument"; }
    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;

    // Public fields, in interface order.
    std::string UUID;
    std::string selloCFD;
    std::string selloSAT;
    std::string noCertificadoSAT;
    std::string RFCEmisor;
    std::string RFCReceptor;
    std::string RFCPAC;
    std::string RazonSocialEmisor;
    std::string RazonSocialReceptor;
    DateValue FechaEmision;
    DateValue FechaTimbrado;
    std::string StatusSAT;
    std::string TipoComprobante;
    std::string DireccionPais;
    std::string DireccionCalle;
    std::string DireccionEstado;
    std::string DireccionColonia;
    std::string DireccionMunicipio;
    std::string DireccionNoExterior;
    std::string DireccionNoInterior;
    std::string DireccionCodigoPostal;
    std::string XMLFileName;
    std::string Moneda;
    std::string FormaDePago;
    std::string RegimenFiscal;
    std::string LugarExpedicion;
    std::string MetodoDePago;
    std::string SelloDigitalEmisor;
    std::string NoCertificadoEmisor;
    std::string SelloDigitalSAT;
    std::string CadenaOriginal;  // the issuer's certificate text, in groups of 20 characters
    std::string ReceptorPais;
    std::string ReceptorCalle;
    std::string ReceptorEstado;
    std::string ReceptorColonia;
    std::string ReceptorMunicipio;
    std::string ReceptorNoExterior;
    std::string ReceptorNoInterior;
    std::string ReceptorCodigoPostal;
    double IVA0 = 0.0;
    double IVA16 = 0.0;
    double IEPS = 0.0;
    double IVARetenido = 0.0;
    double ISRRetenido = 0.0;
    double SubTotal = 0.0;
    double Total = 0.0;
    double TotalTax = 0.0;
    double TotalRetention = 0.0;
    double TotalDiscount = 0.0;
    float Rate = 0.0f;

    // Reads a CFDI 3.2 text. Each reading starts from empty lines, taxes and
    // withheld sums; every `cfdi:Retencion` is summed. A text that does not
    // parse or a reading stopped by an error is shown in a message box titled
    // "LoadXML" and remembered (`ReadError`); nothing reaches the caller.
    void LoadXML(const std::string& XML);

    // The message of the first check the read voucher fails, "" when it
    // passes. A reading that stopped on an error gives "No se pudo leer el
    // XML del comprobante: <reason>" first; a check that raises gives "No se
    // pudo completar ...: <reason>".
    std::string ValidData();

    // Why the last reading stopped ("" when it got through or none was made).
    const std::string& ReadError() const { return readError_; }

    // The lines read (created empty on first use).
    std::shared_ptr<clsDocumentItems> Lines();
    // The transferred taxes read: tax name (`TaxName`), rate as written
    // (`TasaOCuota`, 16 for 16 %) and amount (`Importe`).
    std::shared_ptr<DocTaxes> TransferredTaxes();

private:
    std::shared_ptr<clsDocumentItems> lines_;
    std::shared_ptr<DocTaxes> transferredTaxes_;
    std::string readError_;
};

} // namespace cfdi32
} // namespace fiscora
