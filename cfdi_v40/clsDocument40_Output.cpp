// The names of a 4.0 document's files, its print rows, and its HTML and PDF.
// The HTML is the host's report component ("QuindleHTMLReport.clsMain")
// filling the print format's template from the print rows; the PDF is the
// host engine's rendering of that HTML.
#include "cfdi_v40/clsDocument40.h"
#include "cfdi_v40/OutputSupport.h"

#include "core/ThreadSettings.h"
#include "core/modMain.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/Strings.h"
#include "platform/runtime/UserInterface.h"

#include <vector>

namespace fiscora {

namespace output {

int32_t AsLong(IHostEngine& engine, const Variant& v) { return static_cast<int32_t>(engine.GetValue(v)); }

std::string AsText(const Variant& v) { return v.IsNull() || v.IsEmpty() ? std::string() : Str(v); }

bool IsQueryablePath(const std::string& path) {
    for (unsigned char c : path)
        if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"' || c == '*' || c == '?') return false;
    return true;
}

bool PresentFile(const std::string& path) { return !path.empty() && IsQueryablePath(path) && FileExists(path); }

std::string ErrorText(const std::exception& e) {
    if (auto* com = dynamic_cast<const ComError*>(&e)) return com->Description();
    return e.what();
}

} // namespace output

using output::AsLong;
using output::AsText;

// ---- File names -------------------------------------------------------------------

std::string clsDocument40::GetDocumentFileName(std::string& FileExtension) {
    // Series, folio, RFC and UUID are host and service data: the name stays in its folder.
    NombreArchivoDestino = SafeFileName(NombreArchivoDestino);
    FileExtension = LCase(SafeFileName(FileExtension));
    std::string base = NombreArchivoDestino;
    if (!RespuestaCFDIFolioFiscal.empty()) {
        auto engine = HostEngine();
        if (engine->GetValue(engine->GetDefaultValue("CFDNameUseUUID")) == 1.0)
            base = SafeFileName(RespuestaCFDIFolioFiscal);
    }
    return base + "." + FileExtension;
}

// ---- Print rows ---------------------------------------------------------------------

RecordsetRef clsDocument40::GetDocRecordset(int32_t ModuleID, int32_t PrintFormatID, int32_t ID) {
    try {
        auto engine = HostEngine();
        auto data = engine->DataLayer();
        std::string query =
            AsText(engine->DLookup("PrintQuery", "engModulePrintFormat", "PrintFormatID=" + std::to_string(PrintFormatID)));
        if (query.empty())
            query = AsText(engine->DLookup("PrintQuery", "engModule", "ModuleID=" + std::to_string(ModuleID)));
        if (query.empty()) {
            const std::string version = AsText(engine->GetDefaultValue("CFDIAnexo20"));
            if (FinancialOperationID > 0)
                query = "vwOrvanDocFinancialOperationPrint";
            else if (DocumentType == 83)
                query = version == "3.3"   ? "vwOrvanDocDocumentRetentionPrint33-DocumentID"
                        : version == "4.0" ? "vwOrvanDocDocumentRetentionPrint40-DocumentID"
                                           : "vwOrvanDocDocumentPrint-DocumentID";
            else
                query = version == "3.3"   ? "vwOrvanDocDocumentPrint33-DocumentID"
                        : version == "4.0" ? "vwOrvanDocDocumentPrint40-DocumentID"
                                           : "vwOrvanDocDocumentPrint-DocumentID";
        }
        // The name stands between brackets in the statement: one that could
        // close them is not a query name.
        if (query.find_first_of("[]") != std::string::npos)
            RaiseError(vberr::InvalidProcedureCall, "The print query name '" + query + "' is not valid");
        if (query.find("-DocumentID") != std::string::npos) {
            Variant id(ID);
            return data->GetRecordsetWithParameter_Improved("SELECT * FROM [" + query + "] [#Parameter] ORDER BY LineNumber",
                                                            id, 1);
        }
        bool hasLine = false;
        if (Settings().gSDKMode)
            hasLine = data->FieldExistsInQuery("SELECT top 1 LineNumber FROM [" + query + "]", "LineNumber");
        else
            hasLine = data->FieldExistsInQuery_Improved(query, "LineNumber");
        const std::string order = hasLine ? " ORDER BY LineNumber" : "";
        return data->GetRecordset("SELECT * FROM [" + query + "] WHERE [ID]=" + std::to_string(ID) + " " + order,
                                  Variant(true), Variant(true));
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, "GetDocRecordset");
        return nullptr;
    }
}

// ---- HTML -----------------------------------------------------------------------------

namespace {

// The steps both HTML makers share; `silent` is the SDK road.
std::string MakeHtml(clsDocument40& doc, bool silent) {
    try {
        auto& s = Settings();
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();

        // 1. Module of the record.
        int32_t module = 0;
        if (doc.FinancialOperationID > 0)
            module = AsLong(*engine, engine->Dlookupvalue("ModuleID", "docFinancialOperation",
                                                          "FinancialOperationID=" + std::to_string(doc.FinancialOperationID)));
        else
            module = AsLong(*engine,
                            engine->Dlookupvalue("ModuleID", "docDocument", "DocumentID=" + std::to_string(doc.DocumentID)));
        if (module == 0)
            module = AsLong(*engine, engine->Dlookupvalue("ModuleID", "docFinancialOperation",
                                                          "FinancialOperationID=" + std::to_string(doc.FinancialOperationID)));

        // 2. Print format of the batch, chosen once.
        if (s.gPrintFormatID == 0) {
            const std::string criteria = "ModuleID=" + std::to_string(module);
            const int32_t count =
                AsLong(*engine, engine->Dlookupvalue("Count(PrintFormatID) as NbrDocs", "engModulePrintFormat", criteria));
            if (count == 1) {
                s.gPrintFormatID = AsLong(*engine, engine->Dlookupvalue("PrintFormatID", "engModulePrintFormat", criteria));
            } else if (count > 1 && !silent) {
                std::vector<PrintFormatOption> options;
                auto rs = data->GetRecordset("SELECT * FROM engModulePrintFormat WHERE " +
                                             criteria + " ORDER BY PrintFormatID");
                for (; !rs->Eof(); rs->MoveNext())
                    options.push_back({AsLong(*engine, rs->Value("PrintFormatID")), AsText(rs->Value("FormatName")),
                                       engine->GetValue(rs->Value("FormatIsDefault")) != 0});
                data->Dispose(rs);
                PrintFormatChoice choice = CurrentUI().ChoosePrintFormat(module, options);
                if (!choice.cancelled) s.gPrintFormatID = choice.printFormatId;
            }
        }
        // 3.
        if (s.gPrintFormatID < 1) return {};

        // 4. Template of the format; a bare file name stands in the component's folder.
        std::string templatePath = AsText(
            engine->DLookup("FileName", "engModulePrintFormat", "PrintFormatID=" + std::to_string(s.gPrintFormatID)));
        if (templatePath.find_first_of("\\/") == std::string::npos) {
            std::string folder = ComponentFolder();
            if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
            templatePath = folder + templatePath;
        }
        // 5. The company logo.
        templatePath = silent ? PrepareHtmlTemplate(templatePath) : IncorporarLogoEnHTML(templatePath);

        // 6. Destination folder, once per thread.
        if (s.gDestinationDirectory.empty() || s.gDestinationDirectory == "\\") {
            const int32_t company =
                AsLong(*engine, engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD",
                                                     "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID())));
            std::string folder = AsText(
                data->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD", "CFDIBusinessEntityID=" + std::to_string(company)));
            if (folder.empty())
                folder = ComponentFolder() + "\\";
            else if (folder.back() != '\\' && folder.back() != '/')
                folder += "\\";
            s.gDestinationDirectory = folder;
        }
        // 7.
        const std::string outputPath = s.gDestinationDirectory + doc.GetDocumentFileName("HTML");

        // 8. The template must be a file.
        if (!output::IsQueryablePath(templatePath)) {
            if (!silent) MsgBox("Hubo un error al abrir el archivo '" + templatePath + "'.", vbInformation, "Crear HTML");
            return {};
        }
        if (templatePath.empty() || !FileExists(templatePath)) {
            if (!silent) MsgBox("Archivo inválido: '" + templatePath + "'", vbInformation, "CreateHTML");
            return {};
        }

        // 9. Rendering by the host's report component.
        const int32_t id = doc.FinancialOperationID > 0 ? doc.FinancialOperationID : doc.DocumentID;
        RecordsetRef rs = doc.GetDocRecordset(module, s.gPrintFormatID, id);
        ObjectRef report = CreateObject("QuindleHTMLReport.clsMain");
        InvokeByName(report, "QuindleLib", vbcall::Set, {Variant(ObjectRef(engine))});
        InvokeByName(report, "FindMatchIfFieldDoesntExists", vbcall::Let, {Variant(true)});
        const std::string images = AsText(engine->GetDefaultValue("URLImages"));
        if (!images.empty()) InvokeByName(report, "URLImages", vbcall::Let, {Variant(images)});
        std::vector<Variant> args{rs ? Variant(ObjectRef(rs)) : Variant::Nothing(), Variant(templatePath),
                                  Variant(outputPath)};
        InvokeByName(report, silent ? "SDKGenerateReportBasedOnRecordset" : "GenerateReportBasedOnRecordset",
                     vbcall::Method, args);
        report.reset();
        return outputPath;
    } catch (const std::exception& e) {
        if (!silent) MsgBox(output::ErrorText(e), vbInformation, "CreateHTML");
        return {};
    }
}

} // namespace

std::string clsDocument40::CreateHTML() { return MakeHtml(*this, false); }

std::string clsDocument40::SDKCreateHTML() { return MakeHtml(*this, true); }

// ---- PDF --------------------------------------------------------------------------------

std::string clsDocument40::CreatePDF(std::string& HTMLPath) {
    try {
        const std::string pdfPath = Settings().gDestinationDirectory + GetDocumentFileName("PDF");
        if (HostEngine()->CreatePDF(HTMLPath, pdfPath)) return pdfPath;
        return {};
    } catch (const std::exception& e) {
        MsgBox(output::ErrorText(e), vbInformation, "CreatePDF");
        return {};
    }
}

} // namespace fiscora
