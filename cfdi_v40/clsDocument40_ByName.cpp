// The 4.0 document reached late-bound: "Fiscora.clsDocument40" is creatable
// by name, and its public fields and operations answer by member name, as
// the host's function table and the record road of the openers call them.
#include "cfdi_v40/clsDocument40.h"

#include "core/common/DocumentByName.h"
#include "model/clsCfdiRelacionados40.h"
#include "model/clsComplementRetentionItems.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems40.h"
#include "model/clsPagos20.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/Collection.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

using D = clsDocument40;

// Pairs a member name with a pointer to the matching public data member; InvokeMember searches
// this list first. A plain field left out of it can't be reached by name, so a new public field
// needs a line here too. Fields that hold objects, such as DocumentItems and Pagos, are absent
// because they go through a setter and are handled in InvokeMember.
const std::vector<FieldBinding<D>>& DocumentFields() {
    // Built once, on the first call, and then shared by all documents. That works because a
    // binding holds a pointer to member, not the address of one object's field; the object itself
    // is supplied with each InvokeField call. C++ guarantees that the first build of a local
    // static is safe when two threads arrive together.
    static const std::vector<FieldBinding<D>> fields = {
        BindField("Key", &D::Key),
        BindField("Action", &D::Action),
        BindField("XML", &D::XML),
        BindField("DocumentID", &D::DocumentID),
        BindField("businessEntityID", &D::businessEntityID),
        BindField("FinancialOperationID", &D::FinancialOperationID),
        BindField("DocumentCFDID", &D::DocumentCFDID),
        BindField("NumeroInterno", &D::NumeroInterno),
        BindField("CFDStatusID", &D::CFDStatusID),
        BindField("CFDStatusCancelledID", &D::CFDStatusCancelledID),
        BindField("PAC", &D::PAC),
        BindField("TipoDeComprobante", &D::TipoDeComprobante),
        BindField("TipoDeComprobanteNombre", &D::TipoDeComprobanteNombre),
        BindField("DocumentType", &D::DocumentType),
        BindField("CancelledOn", &D::CancelledOn),
        BindField("AddendaDefinicionID", &D::AddendaDefinicionID),
        BindField("CFDCancelApprovalStatusID", &D::CFDCancelApprovalStatusID),
        BindField("CFDCancelRequestedOn", &D::CFDCancelRequestedOn),
        BindField("CFDIMotivoCancelacionID", &D::CFDIMotivoCancelacionID),
        BindField("CFDIFolioFiscalSustitucion", &D::CFDIFolioFiscalSustitucion),
        BindField("CFDIExportacion", &D::CFDIExportacion),
        BindField("Serie", &D::Serie),
        BindField("Folio", &D::Folio),
        BindField("Fecha", &D::Fecha),
        BindField("Sello", &D::Sello),
        BindField("FormaPago", &D::FormaPago),
        BindField("NoCertificado", &D::NoCertificado),
        BindField("Certificado", &D::Certificado),
        BindField("CondicionesDePago", &D::CondicionesDePago),
        BindField("SubTotal", &D::SubTotal),
        BindField("Descuento", &D::Descuento),
        BindField("Moneda", &D::Moneda),
        BindField("TipoCambio", &D::TipoCambio),
        BindField("Total", &D::Total),
        BindField("MetodoPago", &D::MetodoPago),
        BindField("LugarExpedicion", &D::LugarExpedicion),
        BindField("Confirmacion", &D::Confirmacion),
        BindField("NumDecimalesPUnitario", &D::NumDecimalesPUnitario),
        BindField("NumDecimalesMoneda", &D::NumDecimalesMoneda),
        BindField("NumDecimalesConceptos", &D::NumDecimalesConceptos),
        BindField("TotalRetencionesLocal", &D::TotalRetencionesLocal),
        BindField("TotalTrasladosLocal", &D::TotalTrasladosLocal),
        BindField("Emisor_RFC", &D::Emisor_RFC),
        BindField("Emisor_Nombre", &D::Emisor_Nombre),
        BindField("Emisor_RegimenFiscal", &D::Emisor_RegimenFiscal),
        BindField("Emisor_CURP", &D::Emisor_CURP),
        BindField("Receptor_RFC", &D::Receptor_RFC),
        BindField("Receptor_Nombre", &D::Receptor_Nombre),
        BindField("Receptor_ResidenciaFiscal", &D::Receptor_ResidenciaFiscal),
        BindField("Receptor_NumRegIdTrib", &D::Receptor_NumRegIdTrib),
        BindField("Receptor_UsoCFDI", &D::Receptor_UsoCFDI),
        BindField("Receptor_CURP", &D::Receptor_CURP),
        BindField("Receptor_Nacionalidad", &D::Receptor_Nacionalidad),
        BindField("RespuestaCFDSello", &D::RespuestaCFDSello),
        BindField("RespuestaCFDCadenaOriginal", &D::RespuestaCFDCadenaOriginal),
        BindField("RespuestaCFDCertificado", &D::RespuestaCFDCertificado),
        BindField("RespuestaCFDAprobacion", &D::RespuestaCFDAprobacion),
        BindField("RespuestaCFDIFolioFiscal", &D::RespuestaCFDIFolioFiscal),
        BindField("RespuestaCFDIFechaCertificacion", &D::RespuestaCFDIFechaCertificacion),
        BindField("RespuestaCFDINumSerieCertificadoSAT", &D::RespuestaCFDINumSerieCertificadoSAT),
        BindField("RespuestaCFDINumSerieCertificadoEmisor", &D::RespuestaCFDINumSerieCertificadoEmisor),
        BindField("RespuestaCFDISelloDigitalSAT", &D::RespuestaCFDISelloDigitalSAT),
        BindField("RespuestaCFDISelloDigitalEmisor", &D::RespuestaCFDISelloDigitalEmisor),
        BindField("RespuestaCFDICadenaOriginal", &D::RespuestaCFDICadenaOriginal),
        BindField("RespuestaCFDITimbreImage", &D::RespuestaCFDITimbreImage),
        BindField("RespuestaCFDIFechaExpedicion", &D::RespuestaCFDIFechaExpedicion),
        BindField("RespuestaError", &D::RespuestaError),
        BindField("NombreArchivoDestino", &D::NombreArchivoDestino),
        BindField("RespuestaDateCancelled", &D::RespuestaDateCancelled),
        BindField("RespuestaCCPQRImage", &D::RespuestaCCPQRImage),
        BindField("RespuestaCCPFolioFiscal", &D::RespuestaCCPFolioFiscal),
        BindField("RetentionComplementRetentionID", &D::RetentionComplementRetentionID),
        BindField("RetentionComplementTypeID", &D::RetentionComplementTypeID),
        BindField("RetentionStartPeriodID", &D::RetentionStartPeriodID),
        BindField("RetentionEndPeriodID", &D::RetentionEndPeriodID),
        BindField("RetentionExerciseID", &D::RetentionExerciseID),
        BindField("RetentionTotalAmountOperations", &D::RetentionTotalAmountOperations),
        BindField("RetentionTotalTaxed", &D::RetentionTotalTaxed),
        BindField("RetentionTotalExempt", &D::RetentionTotalExempt),
        BindField("IsPaymentBeneficiary", &D::IsPaymentBeneficiary),
        BindField("ForeignCountryResidenceID", &D::ForeignCountryResidenceID),
        BindField("ForeignTaxpayerTypeID", &D::ForeignTaxpayerTypeID),
        BindField("ForeignPaymentDescription", &D::ForeignPaymentDescription),
        BindField("RFCLegalRepresentative", &D::RFCLegalRepresentative),
        BindField("CURPLegalRepresentative", &D::CURPLegalRepresentative),
        BindField("OfficialNameLegalRepresentative", &D::OfficialNameLegalRepresentative),
        BindField("LegalRepresentativeTaxpayerTypeID", &D::LegalRepresentativeTaxpayerTypeID),
        BindField("PaymentDescriptionLegalRepresentative", &D::PaymentDescriptionLegalRepresentative),
        BindField("DividendTypeID", &D::DividendTypeID),
        BindField("NationalDividendRetention", &D::NationalDividendRetention),
        BindField("ForeignDividendRetention", &D::ForeignDividendRetention),
        BindField("ForeignDividendRetentionOverDividends", &D::ForeignDividendRetentionOverDividends),
        BindField("SocietyTypeID", &D::SocietyTypeID),
        BindField("NationalCreditableISR", &D::NationalCreditableISR),
        BindField("NationalCumulativeDividend", &D::NationalCumulativeDividend),
        BindField("ForeignCumulativeDividend", &D::ForeignCumulativeDividend),
        BindField("ShareholdersCommissionPct", &D::ShareholdersCommissionPct),
        BindField("InterestComeFromFinancialSystem", &D::InterestComeFromFinancialSystem),
        BindField("InterestWithdrawnInPeriod", &D::InterestWithdrawnInPeriod),
        BindField("InterestCorrespondDerivativeFinancialOperations",
                  &D::InterestCorrespondDerivativeFinancialOperations),
        BindField("TotalNominalInterest", &D::TotalNominalInterest),
        BindField("AmountRealInterest", &D::AmountRealInterest),
        BindField("LossFromInterestEarned", &D::LossFromInterestEarned),
        BindField("ContractDescription", &D::ContractDescription),
        BindField("ProfitAmountObtained", &D::ProfitAmountObtained),
        BindField("LostContractAmount", &D::LostContractAmount),
        BindField("PeriodicityID", &D::PeriodicityID),
        BindField("ServiceTypeID", &D::ServiceTypeID),
        BindField("ServicesWithoutVAT", &D::ServicesWithoutVAT),
        BindField("VATTransferred", &D::VATTransferred),
        BindField("VATRetained", &D::VATRetained),
        BindField("ISRRetained", &D::ISRRetained),
        BindField("VATDifferenceDelivered", &D::VATDifferenceDelivered),
        BindField("PlatformUse", &D::PlatformUse),
        BindField("GovernmentContribution", &D::GovernmentContribution),
        BindField("ResponseValue", &D::ResponseValue),
        BindField("CFDFileXML", &D::CFDFileXML),
        BindField("xsi", &D::xsi),
        BindField("xmlns", &D::xmlns),
        BindField("Complemento", &D::Complemento),
        BindField("DomicilioFiscalReceptor", &D::DomicilioFiscalReceptor),
        BindField("RegimenFiscalReceptor", &D::RegimenFiscalReceptor),
        BindField("Periodicidad_InfoGlobal", &D::Periodicidad_InfoGlobal),
        BindField("Meses_InfoGlobal", &D::Meses_InfoGlobal),
        BindField("Anio_InfoGlobal", &D::Anio_InfoGlobal),
        BindField("RfcACuentaTerceros", &D::RfcACuentaTerceros),
        BindField("NombreACuentaTerceros", &D::NombreACuentaTerceros),
        BindField("RegimenFiscalACuentaTerceros", &D::RegimenFiscalACuentaTerceros),
        BindField("DomicilioFiscalACuentaTerceros", &D::DomicilioFiscalACuentaTerceros),
        BindField("IsTimbradoNPagos", &D::IsTimbradoNPagos),
        BindField("TotalTrasladosBaseIVAP", &D::TotalTrasladosBaseIVAP),
        BindField("TotalRetencionesBaseIVAP", &D::TotalRetencionesBaseIVAP),
        BindField("TotalTrasladosBaseIEPSP", &D::TotalTrasladosBaseIEPSP),
        BindField("TotalTrasladosImporteIVAP", &D::TotalTrasladosImporteIVAP),
        BindField("TotalRetencionesImporteP", &D::TotalRetencionesImporteP),
        BindField("TotalTrasladosImporteIEPSP", &D::TotalTrasladosImporteIEPSP),
        BindField("TotalTrasladosBasePExento", &D::TotalTrasladosBasePExento),
        BindField("TotalRetencionesImporteIVAP", &D::TotalRetencionesImporteIVAP),
        BindField("TotalRetencionesImporteIEPSP", &D::TotalRetencionesImporteIEPSP),
        BindField("TotalRetencionesImporteISRP", &D::TotalRetencionesImporteISRP),
        BindField("TotalTrasladosBaseIVA0P", &D::TotalTrasladosBaseIVA0P),
        BindField("TotalTrasladosImporteIVA0P", &D::TotalTrasladosImporteIVA0P),
        BindField("TotalTrasladosBaseCuotaIEPSP", &D::TotalTrasladosBaseCuotaIEPSP),
        BindField("TotalTrasladosImporteCuotaIEPSP", &D::TotalTrasladosImporteCuotaIEPSP),
        BindField("TotalTrasladosBaseIVA8P", &D::TotalTrasladosBaseIVA8P),
        BindField("TotalTrasladosImporteIVA8P", &D::TotalTrasladosImporteIVA8P),
        BindField("TotalRetencionesBaseISRP", &D::TotalRetencionesBaseISRP),
        BindField("TotalRetencionesBaseIEPSP", &D::TotalRetencionesBaseIEPSP),
        BindField("MontoTotalPagos", &D::MontoTotalPagos),
    };
    // Handed out by reference, so a member call doesn't copy the long list; the static lives on
    // after the return.
    return fields;
}

} // namespace

// Resolves a late-bound call in three stages: plain fields, object fields, then operations. The
// first stage that knows the name answers, and a name that none knows ends in an error. The
// arguments come in a non-const list because some operations change theirs, and the caller reads
// the change back from the same slots.
Variant clsDocument40::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    // Starts empty and is filled by whichever field helper recognises the name; the operations
    // further down build their own answers instead.
    Variant result;
    // True means the name was a plain field and the read or write is done. "Serie" ends here,
    // while "GetXML" is not in the table and goes on to the next stages.
    if (InvokeField(*this, DocumentFields(), name, callKind, args, result)) return result;

    // The helpers are joined with ||, so the first one that recognises the name fills the result
    // and the rest are not tried. Each gets the member to read from and the setter that an
    // assignment must go through, which keeps the setter's own work in the path of a late-bound
    // write. Note that "clsDocumentItems40" is a member name here as well as a class, served by
    // its own getter and setter, apart from "DocumentItems".
    if (DocumentObjectField<clsDocumentItems40>(name, "DocumentItems", callKind, args, &D::DocumentItems, &D::SetDocumentItems,
                                        *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosTrasladados", callKind, args, &D::ImpuestosTrasladados,
                              &D::SetImpuestosTrasladados, *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosRetenidos", callKind, args, &D::ImpuestosRetenidos,
                              &D::SetImpuestosRetenidos, *this, result) ||
        DocumentObjectField<clsCfdiRelacionados40>(name, "CfdiRelacionados", callKind, args, &D::CfdiRelacionados,
                                           &D::SetCfdiRelacionados, *this, result) ||
        DocumentObjectField<clsPagos20>(name, "Pagos", callKind, args, &D::Pagos, &D::SetPagos, *this, result) ||
        DocumentObjectField<clsDocumentItemRetentions>(name, "DocumentItemsRetention", callKind, args,
                                               &D::DocumentItemsRetention, &D::SetDocumentItemsRetention, *this,
                                               result) ||
        DocumentObjectField<clsComplementRetentionItems>(name, "ComplementRetentionItems", callKind, args,
                                                 &D::ComplementRetentionItems, &D::SetComplementRetentionItems,
                                                 *this, result) ||
        DocumentObjectField<clsDocumentItems40>(name, "clsDocumentItems40", callKind, args, &D::GetclsDocumentItems40,
                                        &D::SetclsDocumentItems40, *this, result))
        return result;

    // The call kind is a set of bits, and a caller may send Method and Get together, since by name
    // it can't tell a function from a property; either bit is enough. A pure assignment that
    // matched no field stops here. Without this test, assigning to "Save" would run Save.
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);
    // Names are compared through the shared helper and not with ==, so the operations follow one
    // matching rule. It captures by reference, which is fine because it doesn't outlive this call.
    auto is = [&](const char* member) { return SameMemberName(name, member); };
    // Bounds-checked access to an argument. With one argument given, arg(1) finds 1 >= 1 and
    // raises an invalid call instead of reading past the end. It returns a reference into the
    // caller's list, not a copy. Surplus arguments are not checked and are simply ignored.
    auto arg = [&](std::size_t i) -> Variant& {
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };
    // A text argument passed by reference: the member's change is written back.
    auto withText = [&](std::size_t i, auto&& call) {
        // The operations take a std::string reference, so the argument is first turned into a
        // local string they can modify. A missing argument raises here, before the operation has
        // started.
        std::string text = Str(arg(i));
        // The operation runs before the write-back, so if it raises, the caller's argument keeps
        // its old value.
        Variant answer = call(text);
        // Written back even when the text did not change, so an argument passed as a number
        // returns to the caller as text.
        args[i] = Variant(text);
        return answer;
    };

    // Already yields a Variant, so it isn't wrapped like the results below. The name it looks up
    // is passed as a temporary, and nothing is written back to the argument.
    if (is("Value")) return Value(Str(arg(0)));
    if (is("GetTipoDeComprobante")) return Variant(GetTipoDeComprobante());
    if (is("GetXML")) return Variant(GetXML());
    if (is("GetXMLRetention")) return Variant(GetXMLRetention());
    if (is("GetXMLCFDI33")) return Variant(GetXMLCFDI33());
    if (is("GetXMLCFDI40")) return Variant(GetXMLCFDI40());
    if (is("GetXMLCartaPorte")) return Variant(GetXMLCartaPorte());
    if (is("GetXMLPago")) return Variant(GetXMLPago());
    if (is("GetXMLPago20")) return Variant(GetXMLPago20());
    // Get calls pass the check above as well, so merely reading "Sellar", or one of the WS
    // operations below, as a property runs it with its effects.
    if (is("Sellar")) return Variant(Sellar());
    if (is("SDKSellar")) return Variant(SDKSellar());
    if (is("WSTimbrar")) return Variant(WSTimbrar());
    if (is("SDKWSTimbrar")) return Variant(SDKWSTimbrar());
    if (is("GetComputerName")) return Variant(GetComputerName());
    if (is("WSCancelar")) return Variant(WSCancelar());
    if (is("WSCancelarSinAceptacion")) return Variant(WSCancelarSinAceptacion());
    if (is("WSCancelarConAceptacion")) return Variant(WSCancelarConAceptacion());
    if (is("WSActualizarEstatusCancelacion")) return Variant(WSActualizarEstatusCancelacion());
    // The operation takes its flag as a bool reference, which a Variant can't bind to, so the flag
    // travels through a local variable.
    if (is("WSCancelacionAceptarRechazarSolicitud")) {
        bool accept = CBool(arg(0));
        const bool done = WSCancelacionAceptarRechazarSolicitud(accept);
        // Two results go back: the flag as the operation left it, through the argument, and
        // success or failure as the return value. The call has to come first, or the slot would
        // receive the value it already had.
        args[0] = Variant(accept);
        return Variant(done);
    }
    if (is("SignXML")) return withText(0, [&](std::string& t) { return Variant(SignXML(t)); });
    if (is("WSCancelarObtenerUUIDsRelacionados"))
        return withText(0, [&](std::string& t) { return Variant(WSCancelarObtenerUUIDsRelacionados(t)); });
    if (is("SetAction")) {
        // The text is optional. The empty list has to be tested before withText, which would raise
        // for the missing argument. SetAction's own result isn't used, so the comma operator runs
        // it and then yields an empty Variant.
        if (args.empty()) return SetAction(), Variant();
        return withText(0, [&](std::string& t) { return SetAction(t), Variant(); });
    }
    if (is("DocumentTypeName")) return Variant(DocumentTypeName());
    if (is("ObtieneComplemento")) return Variant(ObtieneComplemento());
    if (is("ValidData")) return Variant(ValidData());
    if (is("CheckAddendaMandatoryFieldsOK")) return Variant(CheckAddendaMandatoryFieldsOK());
    // Same comma form: the operation runs for its effect and the caller receives an empty Variant.
    if (is("ExecuteActionsAfterProcess")) return ExecuteActionsAfterProcess(), Variant();
    if (is("Save")) return Save(), Variant();
    if (is("GetDocumentFileName"))
        return withText(0, [&](std::string& t) { return Variant(GetDocumentFileName(t)); });
    if (is("SendByMail")) {
        // Both arguments may be left out. A first argument that is absent or Empty counts as
        // false, so (Empty, True) gives force = false and still passes True on as the second.
        const bool force = args.size() > 0 && !args[0].IsEmpty() ? CBool(args[0]) : false;
        // An omitted second argument is passed on as an empty Variant, leaving its meaning to
        // SendByMail. Neither argument is written back.
        const Variant useSmtp = args.size() > 1 ? args[1] : Variant();
        return Variant(SendByMail(force, useSmtp));
    }
    // All three numbers are required: with two given, arg(2) raises before the query method is
    // entered. The recordset is wrapped as an object reference for the caller.
    if (is("GetDocRecordset")) return Variant(ObjectRef(GetDocRecordset(CLng(arg(0)), CLng(arg(1)), CLng(arg(2)))));
    if (is("RetrieveAllFilesFromCorvantaServer")) return Variant(RetrieveAllFilesFromCorvantaServer());
    if (is("GetDateTimeZipCode"))
        return withText(0, [&](std::string& t) { return Variant(GetDateTimeZipCode(t)); });
    if (is("LoadBasicInformation")) return LoadBasicInformation(), Variant();
    if (is("OpenDocument")) return withText(0, [&](std::string& t) { return Variant(OpenDocument(t)); });
    if (is("GetComplemento")) return withText(0, [&](std::string& t) { return Variant(GetComplemento(t)); });
    if (is("CollectionExistKey")) {
        // A list of the host's (a Collection); Nothing fails as enumerating
        // nothing does.
        const Variant& list = arg(0);
        // The order of these checks matters. Nothing still counts as an object, so it passes this
        // test and gets its own error on the next line, while a number or text is a type mismatch.
        if (!list.IsObject()) RaiseError(vberr::TypeMismatch);
        if (list.IsNothing()) RaiseError(vberr::ObjectVariableNotSet);
        // The cast gives null for an object of another class, for instance a document, and the
        // next line turns that into a type mismatch before anything is dereferenced. The shared
        // pointer also keeps the list alive during the search.
        auto items = std::dynamic_pointer_cast<Collection>(list.AsObject());
        if (!items) RaiseError(vberr::TypeMismatch);
        // The key is read last, so a wrong list is reported ahead of a missing key.
        return Variant(CollectionExistKey(*items, Str(arg(1))));
    }
    if (is("CreateHTML")) return Variant(CreateHTML());
    if (is("SDKCreateHTML")) return Variant(SDKCreateHTML());
    if (is("CreatePDF")) return withText(0, [&](std::string& t) { return Variant(CreatePDF(t)); });
    // Reached when no name matched, with the name put in the message for the caller. No return
    // follows, so the function relies on RaiseError not coming back; new operations must be added
    // above this line.
    RaiseError(vberr::ObjectDoesntSupport, "clsDocument40 no tiene el miembro " + name);
}

// Has to run before a caller can create the document by name; until then the name is not
// registered from here.
void clsDocument40::Register() {
    // The factory captures nothing and makes a new document at each creation, so two callers don't
    // share state. The reference it returns owns the object through the shared pointer. The text
    // is the key callers use, and changing it breaks creation by the old name.
    RegisterClass("Fiscora.clsDocument40", [] { return ObjectRef(std::make_shared<clsDocument40>()); });
}

} // namespace fiscora
