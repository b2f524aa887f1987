// The 3.3 document reached late-bound: "Fiscora.clsDocument33" is creatable
// by name, and its public fields and operations answer by member name, as
// the host's function table and the openers call them.
#include "cfdi_v33/clsDocument33.h"

#include "core/common/DocumentByName.h"
#include "model/clsCfdiRelacionados33.h"
#include "model/clsDocumentItemRetentions.h"
#include "model/clsDocumentItems33.h"
#include "model/clsPagos10.h"
#include "model/clsPagos20.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

using D33 = clsDocument33;

// The public fields in the order of the class's interface.
const std::vector<FieldBinding<D33>>& Document33Fields() {
    // Built once, on the first call, and shared by all documents: the entries hold pointers to
    // members, not addresses inside one object, so the object is supplied separately at each
    // lookup. Being static, the table outlives the returned reference's users. A public field is
    // reachable through this table only if it has a line here; working state such as KeptXmlTree,
    // PartialitiesToStore or LoadFailed has none and stays internal to the C++ side.
    static const std::vector<FieldBinding<D33>> fields = {
        BindField("Key", &D33::Key),
        BindField("Action", &D33::Action),
        BindField("XML", &D33::XML),
        BindField("DocumentID", &D33::DocumentID),
        BindField("businessEntityID", &D33::businessEntityID),
        BindField("FinancialOperationID", &D33::FinancialOperationID),
        BindField("DocumentCFDID", &D33::DocumentCFDID),
        BindField("NumeroInterno", &D33::NumeroInterno),
        BindField("CFDStatusID", &D33::CFDStatusID),
        BindField("CFDStatusCancelledID", &D33::CFDStatusCancelledID),
        BindField("PAC", &D33::PAC),
        BindField("TipoDeComprobante", &D33::TipoDeComprobante),
        BindField("TipoDeComprobanteNombre", &D33::TipoDeComprobanteNombre),
        BindField("DocumentType", &D33::DocumentType),
        BindField("CancelledOn", &D33::CancelledOn),
        BindField("AddendaDefinicionID", &D33::AddendaDefinicionID),
        BindField("CFDCancelApprovalStatusID", &D33::CFDCancelApprovalStatusID),
        BindField("CFDCancelRequestedOn", &D33::CFDCancelRequestedOn),
        BindField("CFDIMotivoCancelacionID", &D33::CFDIMotivoCancelacionID),
        BindField("CFDIFolioFiscalSustitucion", &D33::CFDIFolioFiscalSustitucion),
        BindField("Serie", &D33::Serie),
        BindField("Folio", &D33::Folio),
        BindField("Fecha", &D33::Fecha),
        BindField("Sello", &D33::Sello),
        BindField("FormaPago", &D33::FormaPago),
        BindField("NoCertificado", &D33::NoCertificado),
        BindField("Certificado", &D33::Certificado),
        BindField("CondicionesDePago", &D33::CondicionesDePago),
        BindField("SubTotal", &D33::SubTotal),
        BindField("Descuento", &D33::Descuento),
        BindField("Moneda", &D33::Moneda),
        BindField("TipoCambio", &D33::TipoCambio),
        BindField("Total", &D33::Total),
        BindField("MetodoPago", &D33::MetodoPago),
        BindField("LugarExpedicion", &D33::LugarExpedicion),
        BindField("Confirmacion", &D33::Confirmacion),
        BindField("NumDecimalesPUnitario", &D33::NumDecimalesPUnitario),
        BindField("NumDecimalesMoneda", &D33::NumDecimalesMoneda),
        BindField("NumDecimalesConceptos", &D33::NumDecimalesConceptos),
        BindField("TotalRetencionesLocal", &D33::TotalRetencionesLocal),
        BindField("TotalTrasladosLocal", &D33::TotalTrasladosLocal),
        BindField("Emisor_RFC", &D33::Emisor_RFC),
        BindField("Emisor_Nombre", &D33::Emisor_Nombre),
        BindField("Emisor_RegimenFiscal", &D33::Emisor_RegimenFiscal),
        BindField("Emisor_CURP", &D33::Emisor_CURP),
        BindField("Receptor_RFC", &D33::Receptor_RFC),
        BindField("Receptor_Nombre", &D33::Receptor_Nombre),
        BindField("Receptor_ResidenciaFiscal", &D33::Receptor_ResidenciaFiscal),
        BindField("Receptor_NumRegIdTrib", &D33::Receptor_NumRegIdTrib),
        BindField("Receptor_UsoCFDI", &D33::Receptor_UsoCFDI),
        BindField("Receptor_CURP", &D33::Receptor_CURP),
        BindField("Receptor_Nacionalidad", &D33::Receptor_Nacionalidad),
        BindField("RespuestaCFDSello", &D33::RespuestaCFDSello),
        BindField("RespuestaCFDCadenaOriginal", &D33::RespuestaCFDCadenaOriginal),
        BindField("RespuestaCFDCertificado", &D33::RespuestaCFDCertificado),
        BindField("RespuestaCFDAprobacion", &D33::RespuestaCFDAprobacion),
        BindField("RespuestaCFDIFolioFiscal", &D33::RespuestaCFDIFolioFiscal),
        BindField("RespuestaCFDIFechaCertificacion", &D33::RespuestaCFDIFechaCertificacion),
        BindField("RespuestaCFDINumSerieCertificadoSAT", &D33::RespuestaCFDINumSerieCertificadoSAT),
        BindField("RespuestaCFDINumSerieCertificadoEmisor", &D33::RespuestaCFDINumSerieCertificadoEmisor),
        BindField("RespuestaCFDISelloDigitalSAT", &D33::RespuestaCFDISelloDigitalSAT),
        BindField("RespuestaCFDISelloDigitalEmisor", &D33::RespuestaCFDISelloDigitalEmisor),
        BindField("RespuestaCFDICadenaOriginal", &D33::RespuestaCFDICadenaOriginal),
        BindField("RespuestaCFDITimbreImage", &D33::RespuestaCFDITimbreImage),
        BindField("RespuestaCFDIFechaExpedicion", &D33::RespuestaCFDIFechaExpedicion),
        BindField("RespuestaError", &D33::RespuestaError),
        BindField("NombreArchivoDestino", &D33::NombreArchivoDestino),
        BindField("RespuestaDateCancelled", &D33::RespuestaDateCancelled),
        BindField("RetentionComplementTypeID", &D33::RetentionComplementTypeID),
        BindField("RetentionStartPeriodID", &D33::RetentionStartPeriodID),
        BindField("RetentionEndPeriodID", &D33::RetentionEndPeriodID),
        BindField("RetentionExerciseID", &D33::RetentionExerciseID),
        BindField("RetentionTotalAmountOperations", &D33::RetentionTotalAmountOperations),
        BindField("RetentionTotalTaxed", &D33::RetentionTotalTaxed),
        BindField("RetentionTotalExempt", &D33::RetentionTotalExempt),
        BindField("IsPaymentBeneficiary", &D33::IsPaymentBeneficiary),
        BindField("ForeignCountryResidenceID", &D33::ForeignCountryResidenceID),
        BindField("ForeignTaxpayerTypeID", &D33::ForeignTaxpayerTypeID),
        BindField("ForeignPaymentDescription", &D33::ForeignPaymentDescription),
        BindField("RFCLegalRepresentative", &D33::RFCLegalRepresentative),
        BindField("CURPLegalRepresentative", &D33::CURPLegalRepresentative),
        BindField("OfficialNameLegalRepresentative", &D33::OfficialNameLegalRepresentative),
        BindField("LegalRepresentativeTaxpayerTypeID", &D33::LegalRepresentativeTaxpayerTypeID),
        BindField("PaymentDescriptionLegalRepresentative", &D33::PaymentDescriptionLegalRepresentative),
        BindField("DividendTypeID", &D33::DividendTypeID),
        BindField("NationalDividendRetention", &D33::NationalDividendRetention),
        BindField("ForeignDividendRetention", &D33::ForeignDividendRetention),
        BindField("ForeignDividendRetentionOverDividends", &D33::ForeignDividendRetentionOverDividends),
        BindField("SocietyTypeID", &D33::SocietyTypeID),
        BindField("NationalCreditableISR", &D33::NationalCreditableISR),
        BindField("NationalCumulativeDividend", &D33::NationalCumulativeDividend),
        BindField("ForeignCumulativeDividend", &D33::ForeignCumulativeDividend),
        BindField("ShareholdersCommissionPct", &D33::ShareholdersCommissionPct),
        BindField("InterestComeFromFinancialSystem", &D33::InterestComeFromFinancialSystem),
        BindField("InterestWithdrawnInPeriod", &D33::InterestWithdrawnInPeriod),
        BindField("InterestCorrespondDerivativeFinancialOperations", &D33::InterestCorrespondDerivativeFinancialOperations),
        BindField("TotalNominalInterest", &D33::TotalNominalInterest),
        BindField("AmountRealInterest", &D33::AmountRealInterest),
        BindField("LossFromInterestEarned", &D33::LossFromInterestEarned),
        BindField("ResponseValue", &D33::ResponseValue),
        BindField("CFDFileXML", &D33::CFDFileXML),
        BindField("xsi", &D33::xsi),
        BindField("xmlns", &D33::xmlns),
        BindField("Complemento", &D33::Complemento),
    };
    return fields;
}

} // namespace

// Resolves a name in three stages: plain fields from the table, then object fields, then
// operations, and the first match ends the call. The args vector is also a way back to the caller:
// operations that take a string or bool by reference have args[0] rewritten after they run, which
// stands in for by-reference passing. A new operation needs its own line in the last stage, since
// nothing is found automatically.
Variant clsDocument33::InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) {
    Variant result;
    // A true return means the field table dealt with the request, and result holds whatever the
    // read left there; false passes the name on to the next stage.
    if (InvokeField(*this, Document33Fields(), name, callKind, args, result)) return result;

    // The chain stops at the first helper that reports the name as its own, so at most one
    // accessor or setter runs. Each helper gets both functions and callKind, which lets one line
    // serve reads and writes. Reads go through the same accessors as C++ code, so merely looking
    // at DocumentItems by name creates the collection when it is unset.
    if (DocumentObjectField<clsDocumentItems33>(name, "DocumentItems", callKind, args, &D33::DocumentItems,
                                                &D33::SetDocumentItems, *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosTrasladados", callKind, args, &D33::ImpuestosTrasladados,
                                      &D33::SetImpuestosTrasladados, *this, result) ||
        DocumentObjectField<DocTaxes>(name, "ImpuestosRetenidos", callKind, args, &D33::ImpuestosRetenidos,
                                      &D33::SetImpuestosRetenidos, *this, result) ||
        DocumentObjectField<clsCfdiRelacionados33>(name, "CfdiRelacionados", callKind, args,
                                                   &D33::CfdiRelacionados, &D33::SetCfdiRelacionados, *this,
                                                   result) ||
        DocumentObjectField<clsPagos10>(name, "Pagos", callKind, args, &D33::Pagos, &D33::SetPagos, *this,
                                        result) ||
        DocumentObjectField<clsDocumentItemRetentions>(name, "DocumentItemsRetention", callKind, args,
                                                       &D33::DocumentItemsRetention,
                                                       &D33::SetDocumentItemsRetention, *this, result) ||
        // Pagos20 is held as the host set it: reading never creates one.
        DocumentObjectField<clsPagos20>(name, "Pagos20", callKind, args, &D33::Pagos20, &D33::SetPagos20, *this,
                                        result))
        return result;
    // Operations can be called but not assigned to. Either flag is enough, because a late-bound
    // caller may ask for a function without arguments as if it were a property. The test has to
    // stay below the field stages: property writes carry neither flag and must reach the fields
    // first. A write to an unknown name therefore ends here, without the message that names the
    // member.
    if ((callKind & (vbcall::Method | vbcall::Get)) == 0) RaiseError(vberr::ObjectDoesntSupport);
    auto is = [&](const char* member) { return SameMemberName(name, member); };
    // Arguments are checked only when an operation asks for one, so surplus arguments are ignored
    // and a missing one raises before the operation starts. With two arguments given, arg(2) finds
    // 2 >= 2 and raises. RaiseError does not return, so args[i] is never read out of range.
    auto arg = [&](std::size_t i) -> Variant& {
        if (i >= args.size()) RaiseError(vberr::InvalidProcedureCall);
        return args[i];
    };

    // Value already answers with a Variant, Empty for an unknown field, so the result goes back
    // unwrapped.
    if (is("Value")) return Value(Str(arg(0)));
    if (is("GetTipoDeComprobante")) return Variant(GetTipoDeComprobante());
    if (is("GetXML")) return Variant(GetXML());
    if (is("GetXMLCFDI33")) return Variant(GetXMLCFDI33());
    if (is("GetXMLCartaPorte")) return Variant(GetXMLCartaPorte());
    if (is("GetXMLRetention")) return Variant(GetXMLRetention());
    if (is("GetXMLPago")) return Variant(GetXMLPago());
    if (is("ObtieneComplemento")) return Variant(ObtieneComplemento());
    if (is("ValidData")) return Variant(ValidData());
    if (is("CheckAddendaMandatoryFieldsOK")) return Variant(CheckAddendaMandatoryFieldsOK());
    // Saving, file names, print rows, mail, fetch and open, in the interface's order.
    if (is("ExecuteActionsAfterProcess")) return ExecuteActionsAfterProcess(), Variant();
    // Save returns nothing, so the comma operator runs it first and then yields an empty Variant
    // as the call's answer. The other void operations use the same form.
    if (is("Save")) return Save(), Variant();
    if (is("GetDocumentFileName")) {
        // The method changes its parameter, so it works on a local string that is copied back
        // afterwards. Called with "XML", it lower-cases the local and the caller's argument
        // becomes "xml". The answer has to be computed before the copy back, and args[0] is known
        // to exist because arg(0) has already checked it. If the method raises, the caller's
        // argument keeps its old value.
        std::string extension = Str(arg(0));
        Variant answer(GetDocumentFileName(extension));
        args[0] = Variant(extension);
        return answer;
    }
    if (is("SendByMail")) {
        // Both arguments are optional here, so the size is tested directly instead of through arg,
        // which would raise. A first argument that is absent or Empty counts as false, so a caller
        // can skip it and still give the second one.
        const bool force = args.size() > 0 && !args[0].IsEmpty() ? CBool(args[0]) : false;
        // The second argument is passed on unconverted; when it is absent the method receives an
        // Empty Variant, the same as its declared default.
        const Variant useSmtp = args.size() > 1 ? args[1] : Variant();
        return Variant(SendByMail(force, useSmtp));
    }
    // All three arguments are required and are converted before the query runs. A failed query
    // gives a nullptr recordset, which is wrapped like a good one, so the caller has to test the
    // object before using it.
    if (is("GetDocRecordset")) return Variant(ObjectRef(GetDocRecordset(CLng(arg(0)), CLng(arg(1)), CLng(arg(2)))));
    if (is("RetrieveAllFilesFromCorvantaServer")) return Variant(RetrieveAllFilesFromCorvantaServer());
    if (is("LoadBasicInformation")) return LoadBasicInformation(), Variant();
    if (is("OpenDocument")) {
        // Same copy in and copy back as for GetDocumentFileName: the caller's argument returns
        // with whatever the method left in the string, while the Boolean answer travels
        // separately.
        std::string extension = Str(arg(0));
        Variant answer(OpenDocument(extension));
        args[0] = Variant(extension);
        return answer;
    }
    // Choice of action, sealing, stamping and date-time.
    if (is("Sellar")) return Variant(Sellar());
    if (is("GetComputerName")) return Variant(GetComputerName());
    if (is("WSTimbrar")) return Variant(WSTimbrar());
    if (is("SetAction")) {
        // A call without arguments is valid and uses the declared default of an empty action name.
        // With an argument nothing is copied back, because SetAction takes its string as const.
        if (args.empty()) return SetAction(), Variant();
        std::string action = Str(args[0]);
        SetAction(action);
        return Variant();
    }
    if (is("DocumentTypeName")) return Variant(DocumentTypeName());
    if (is("GetDateTimeZipCode")) {
        // The postal code is passed by reference, so a number given by the caller comes back as
        // text even when the method leaves it alone.
        std::string zip = Str(arg(0));
        Variant answer(GetDateTimeZipCode(zip));
        args[0] = Variant(zip);
        return answer;
    }
    if (is("SDKSellar")) return Variant(SDKSellar());
    if (is("SDKWSTimbrar")) return Variant(SDKWSTimbrar());
    // Cancellation, its status and the answers to cancellation requests.
    if (is("WSCancelar")) return Variant(WSCancelar());
    if (is("WSCancelarConAceptacion")) return Variant(WSCancelarConAceptacion());
    if (is("WSCancelarSinAceptacion")) return Variant(WSCancelarSinAceptacion());
    if (is("WSActualizarEstatusCancelacion")) return Variant(WSActualizarEstatusCancelacion());
    if (is("WSCancelacionAceptarRechazarSolicitud")) {
        // Two Booleans are in play: accept is the company's answer going in, done is whether the
        // service registered it. With True passed and the registration failing, the call returns
        // False while args[0] receives accept as the method left it.
        bool accept = CBool(arg(0));
        const bool done = WSCancelacionAceptarRechazarSolicitud(accept);
        args[0] = Variant(accept);
        return Variant(done);
    }
    // Two operations share this block because both take one string by reference and return a
    // string. The name is tested again to choose between them, and anything that is not SignXML
    // goes to the UUID query, so a further name added to the condition would need its own branch
    // below.
    if (is("SignXML") || is("WSCancelarObtenerUUIDsRelacionados")) {
        std::string text = Str(arg(0));
        Variant answer(is("SignXML") ? SignXML(text) : WSCancelarObtenerUUIDsRelacionados(text));
        args[0] = Variant(text);
        return answer;
    }
    if (is("GetComplemento")) {
        // GetComplemento cannot change its parameter, so the copy back only replaces the caller's
        // argument with its text form.
        std::string modelo = Str(arg(0));
        Variant answer(GetComplemento(modelo));
        args[0] = Variant(modelo);
        return answer;
    }
    // Reached only when no stage knew the name. RaiseError ends the function by raising, which is
    // why no return follows.
    RaiseError(vberr::ObjectDoesntSupport, "clsDocument33 no tiene el miembro " + name);
}

void clsDocument33::Register() {
    // The factory captures nothing and makes a new document with default field values at each
    // creation; the reference it returns shares ownership, so the object lives as long as someone
    // holds it. Register has to run before anything asks for the class by this name.
    RegisterClass("Fiscora.clsDocument33", [] { return ObjectRef(std::make_shared<clsDocument33>()); });
}

} // namespace fiscora
