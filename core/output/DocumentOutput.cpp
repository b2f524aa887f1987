// The output steps of core/output/DocumentOutput.h that do not depend on the
// document class.
#include "core/output/DocumentOutput.h"

#include "core/common/BatchLookups.h"
#include "core/common/CfdRowKey.h"
#include "core/common/RunSecrets.h"
#include "core/common/modMain.h"
#include "core/output/DocumentMail.h"
#include "platform/db/Sql.h"
#include "platform/db/WriteLockTrace.h"
#include "platform/runtime/CallByName.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/PdfPages.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fiscora::output {

// Looks for the query in narrowing order: the one set on the print format, then the one set on the
// module, then a built-in view. Each step runs only when the previous one gave empty text, so a
// query set on the format always wins over the module's. The name is checked for brackets last,
// whichever step supplied it.
std::string ChoosePrintQuery(IHostEngine& engine, const DocumentOutputProfile& profile, int32_t moduleId,
                             int32_t printFormatId, bool payment, int32_t documentType) {
    std::string query =
        AsText(engine.DLookup("PrintQuery", "engModulePrintFormat", "PrintFormatID=" + std::to_string(printFormatId)));
    if (query.empty()) query = AsText(engine.DLookup("PrintQuery", "engModule", "ModuleID=" + std::to_string(moduleId)));
    if (query.empty()) {
        // Payments share one fixed view. For documents the profile picks the view from the
        // CFDIAnexo20 default, the SDK mode and the document type.
        if (payment)
            query = "vwOrvanDocFinancialOperationPrint";
        else
            query = profile.defaultPrintView(AsText(engine.GetDefaultValue("CFDIAnexo20")), Settings().gSDKMode,
                                             documentType);
    }
    // The name stands between brackets in the statement: one that could
    // close them is not a query name.
    if (query.find_first_of("[]") != std::string::npos)
        RaiseError(vberr::InvalidProcedureCall, "El nombre de la consulta de impresi\xC3\xB3n '" + query + "' no es v\xC3\xA1lido");
    return query;
}

// Gets the query name from ChoosePrintQuery and reads the rows of one record through it. Any
// failure, a refused query name included, ends in a message box and a null recordset, so callers
// must allow for null; RenderDocumentHtml passes it on as Nothing.
RecordsetRef OpenPrintRows(const DocumentOutputProfile& profile, int32_t moduleId, int32_t printFormatId, int32_t id,
                           bool payment, int32_t documentType) {
    try {
        auto engine = RequireQuindleLib();
        auto data = engine->DataLayer();
        std::string query = ChoosePrintQuery(*engine, profile, moduleId, printFormatId, payment, documentType);
        // A query whose name contains "-DocumentID" takes the id as a parameter instead of a WHERE
        // on its ID column, and it must have a LineNumber column, because the ORDER BY here is
        // unconditional.
        if (query.find("-DocumentID") != std::string::npos) {
            Variant parameter(id);
            return data->GetRecordsetWithParameter_Improved("SELECT * FROM [" + query + "] [#Parameter] ORDER BY LineNumber",
                                                            parameter, 1);
        }
        // Other queries need not have LineNumber. The column is probed first, since ordering by a
        // column the query lacks would fail the whole statement. SDK mode probes with a one-row
        // SELECT, the other mode by query name.
        bool hasLine = false;
        if (Settings().gSDKMode)
            hasLine = data->FieldExistsInQuery("SELECT top 1 LineNumber FROM [" + query + "]", "LineNumber");
        else
            hasLine = data->FieldExistsInQuery_Improved(query, "LineNumber");
        const std::string order = hasLine ? " ORDER BY LineNumber" : "";
        return data->GetRecordset("SELECT * FROM [" + query + "] WHERE [ID]=" + std::to_string(id) + " " + order,
                                  Variant(true), Variant(true));
    } catch (const std::exception& e) {
        MsgBox(ErrorText(e), vbInformation, "GetDocRecordset");
        return nullptr;
    }
}

// Works out module, print format, template and destination folder in that order, each step feeding
// the next. The chosen format and the folder are kept in Settings, so later records of a run reuse
// them. When no format can be settled the result comes back early with formatChosen not set, and
// callers have to test it before using templatePath.
HtmlPreparation PrepareDocumentHtml(int32_t documentId, int32_t financialOperationId, bool silent,
                                    const DocumentOutputProfile* profile) {
    // Without a profile the module is looked up from the payment first and the destination folder
    // is filled in.
    const bool moduleFromDocumentFirst = profile && profile->moduleFromDocumentFirst;
    const bool destinationFallback = !profile || profile->destinationFallback;
    auto& s = Settings();
    auto engine = RequireQuindleLib();
    auto data = engine->DataLayer();
    HtmlPreparation prep;

    // 1. Module of the record.
    const std::string paymentCriteria = "FinancialOperationID=" + std::to_string(financialOperationId);
    // The two modes differ when both ids are given. With document 12 and payment 7, document-first
    // reads the module of document 12, while the default reads that of payment 7.
    if (moduleFromDocumentFirst ? documentId < 1 : financialOperationId > 0)
        prep.moduleId = AsLong(*engine, engine->Dlookupvalue("ModuleID", "docFinancialOperation", paymentCriteria));
    else
        prep.moduleId = AsLong(*engine, BatchLookups::Dlookupvalue(*engine, "ModuleID", "docDocument",
                                                                   "DocumentID=" + std::to_string(documentId)));
    // A second try through the payment, for the default mode only. In document-first mode a
    // document without a module keeps module 0.
    if (prep.moduleId == 0 && !moduleFromDocumentFirst)
        prep.moduleId = AsLong(*engine, engine->Dlookupvalue("ModuleID", "docFinancialOperation", paymentCriteria));

    // 2. Print format of the batch, chosen once. A format of another
    // module is not this record's (a payment receipt after an invoice in
    // one run of mails): it is chosen again for the record's own module.
    if (s.gPrintFormatID > 0 && prep.moduleId > 0) {
        // A format whose module cannot be found gives 0 here and is kept; only a known, different
        // module discards the choice.
        const int32_t formatModule = AsLong(*engine, engine->Dlookupvalue("ModuleID", "engModulePrintFormat",
                                                                          "PrintFormatID=" +
                                                                              std::to_string(s.gPrintFormatID)));
        if (formatModule > 0 && formatModule != prep.moduleId) s.gPrintFormatID = 0;
    }
    if (s.gPrintFormatID == 0) {
        const std::string criteria = "ModuleID=" + std::to_string(prep.moduleId);
        // One format is taken without asking. Several are offered to the user, unless the run is
        // silent. With none, with several in a silent run, or after a cancelled choice,
        // gPrintFormatID stays 0 and the preparation stops at step 3.
        const int32_t count =
            AsLong(*engine, BatchLookups::Dlookupvalue(*engine, "Count(PrintFormatID) as NbrDocs", "engModulePrintFormat",
                                                       criteria));
        if (count == 1) {
            s.gPrintFormatID = AsLong(*engine, engine->Dlookupvalue("PrintFormatID", "engModulePrintFormat", criteria));
        } else if (count > 1 && !silent) {
            // The options are copied out and the recordset is released before the dialog opens, so
            // no recordset stays open while the user decides.
            std::vector<PrintFormatOption> options;
            auto rs = data->GetRecordset("SELECT * FROM engModulePrintFormat WHERE " + criteria +
                                         " ORDER BY PrintFormatID");
            for (; !rs->Eof(); rs->MoveNext())
                options.push_back({AsLong(*engine, rs->Value("PrintFormatID")), AsText(rs->Value("FormatName")),
                                   engine->GetValue(rs->Value("FormatIsDefault")) != 0});
            data->Dispose(rs);
            PrintFormatChoice choice = CurrentUI().ChoosePrintFormat(prep.moduleId, options);
            if (!choice.cancelled) s.gPrintFormatID = choice.printFormatId;
        }
    }
    // 3.
    if (s.gPrintFormatID < 1) return prep;

    // 4. Template of the format; a bare file name stands in the component's folder.
    std::string templatePath =
        AsText(engine->DLookup("FileName", "engModulePrintFormat", "PrintFormatID=" + std::to_string(s.gPrintFormatID)));
    // The form name is the part after the last separator of either kind: "forms\invoice.html"
    // gives "invoice.html". It is taken before the logo step, which may return another path.
    const std::size_t formFolder = templatePath.find_last_of("\\/");
    prep.formName = formFolder == std::string::npos ? templatePath : templatePath.substr(formFolder + 1);
    // Only a name with no separator at all gets the component's folder in front. A relative path
    // such as "forms\invoice.html" is left as it stands.
    if (templatePath.find_first_of("\\/") == std::string::npos) {
        std::string folder = ComponentFolder();
        if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
        templatePath = folder + templatePath;
    }
    // 5. The company logo.
    templatePath = silent ? PrepareHtmlTemplate(templatePath) : IncorporarLogoEnHTML(templatePath);

    // 6. Destination folder, once per thread.
    if (destinationFallback && (s.gDestinationDirectory.empty() || s.gDestinationDirectory == "\\")) {
        // The folder belongs to the company that issues for the owned business entity, so that
        // company's id is resolved first and its CFDDocumentsPath read with it.
        const int32_t company =
            AsLong(*engine, engine->Dlookupvalue("CFDIBusinessEntityID", "orgBusinessEntityCFD",
                                                 "BusinessEntityID=" + std::to_string(engine->OwnedBusinessEntityID())));
        std::string folder = AsText(
            data->DLookup("CFDDocumentsPath", "orgBusinessEntityCFD", "CFDIBusinessEntityID=" + std::to_string(company)));
        // The stored folder always ends in a separator, so that a file name can be appended
        // directly. An empty setting falls back to the component's folder.
        if (folder.empty())
            folder = ComponentFolder() + "\\";
        else if (folder.back() != '\\' && folder.back() != '/')
            folder += "\\";
        s.gDestinationDirectory = folder;
    }
    prep.formatChosen = true;
    prep.templatePath = templatePath;
    return prep;
}

// Tests the form of the path before asking the disk about it. Both failures return false; silent
// only suppresses the message, so a silent caller has nothing but the result to go by.
bool CheckHtmlTemplate(const std::string& templatePath, bool silent) {
    const std::string& path = templatePath;
    if (!IsQueryablePath(path)) {
        if (!silent) MsgBox("Hubo un error al abrir el archivo '" + path + "'.", vbInformation, "Crear HTML");
        return false;
    }
    if (path.empty() || !FileExists(path)) {
        if (!silent) MsgBox("Archivo inválido: '" + path + "'", vbInformation, "CreateHTML");
        return false;
    }
    return true;
}

// Drives the report component by method name, so a misspelt name or a wrong argument order shows
// up only at run time. The engine and the options are set before the generate call that uses them.
void RenderDocumentHtml(const RecordsetRef& rows, const std::string& templatePath, const std::string& outputPath,
                        bool silent) {
    WriteLockTrace::Outside("html");
    auto engine = RequireQuindleLib();
    ObjectRef report = CreateObject("QuindleHTMLReport.clsMain");
    InvokeByName(report, "QuindleLib", vbcall::Set, {Variant(ObjectRef(engine))});
    InvokeByName(report, "FindMatchIfFieldDoesntExists", vbcall::Let, {Variant(true)});
    const std::string images = AsText(engine->GetDefaultValue("URLImages"));
    if (!images.empty()) InvokeByName(report, "URLImages", vbcall::Let, {Variant(images)});
    // The argument order is rows, template, output. A null recordset is passed as Nothing rather
    // than as an empty object reference.
    std::vector<Variant> args{rows ? Variant(ObjectRef(rows)) : Variant::Nothing(), Variant(templatePath),
                              Variant(outputPath)};
    // Silent runs call the component's SDK method and the others its ordinary one, with the same
    // arguments.
    InvokeByName(report, silent ? "SDKGenerateReportBasedOnRecordset" : "GenerateReportBasedOnRecordset",
                 vbcall::Method, args);
}

// Gathers what RefuseFormOf and RefusePageOf compare a print against: the form name, the output
// path and the facts read from the stamped XML. Sources are tried in order: the XML beside the
// page, the path stored in the record, the path in the stamped row, and last the text held in
// memory.
StampedPrint StampedPrintOf(const std::string& formName, const std::string& outputPath, const std::string& uuid,
                            const std::string& stored, const std::string& xmlText, int32_t documentId,
                            int32_t financialOperationId) {
    StampedPrint print;
    print.formName = formName;
    print.outputPath = outputPath;
    // The text the report component fills the page from: the XML beside the
    // page, else the one the record names.
    std::string text;
    const std::size_t slash = outputPath.find_last_of("\\/");
    const std::size_t dot = outputPath.rfind('.');
    // Swaps the extension for .xml, but only if the last dot comes after the last separator.
    // "C:\out\A1.html" gives "C:\out\A1.xml"; in "C:\out.v2\A1" the dot belongs to the folder, so
    // the result is "C:\out.v2\A1.xml".
    const std::string beside =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? outputPath.substr(0, dot)
                                                                                 : outputPath) +
        ".xml";
    // The stored value may be the record's text itself instead of a path. Then it is not tried as
    // a file and serves below as a fallback text.
    const std::string storedPath = IsRecordText(stored) ? std::string() : Trim(stored);
    std::string rowPath;
    // The database is asked only when neither file is present. A failed lookup leaves rowPath
    // empty, and the loop skips empty paths.
    if (!PresentFile(beside) && !PresentFile(storedPath)) {
        try {
            rowPath = StampedXmlPathOf(*RequireQuindleLib()->DataLayer(), documentId, financialOperationId);
        } catch (const std::exception&) {
        }
    }
    for (const std::string& path : {beside, storedPath, rowPath}) {
        // The first file that yields text wins. One that cannot be read, or yields none, lets the
        // next path have its turn.
        if (!text.empty() || path.empty() || !PresentFile(path)) continue;
        try {
            text = DeclaredXmlText(ReadFileBytes(path));
        } catch (const std::exception&) {
        }
    }
    if (text.empty()) text = IsRecordText(stored) ? stored : xmlText;
    print.facts = PrintedFactsOf(text);
    // Set after the facts are parsed, so the caller's uuid replaces any found in the text.
    print.facts.uuid = uuid;
    return print;
}

// The check made on the template, before there is a page. Empty text means accepted. The outcome
// is noted under the output path in both cases, so an acceptance also reaches NotePrintRefusal.
std::string RefuseFormOf(const StampedPrint& print, const std::string& templatePath) {
    std::string why;
    try {
        why = FormRefusal(ReadFileBytes(templatePath), print.facts, print.formName);
    } catch (const std::exception&) {
        // An unreadable template fails its render, which says so.
    }
    NotePrintRefusal(print.outputPath, why);
    return why;
}

// The check made on the finished page. Unlike RefuseFormOf, a file that cannot be read counts as a
// refusal here, since nothing shows that the page is right. It moves or removes files as well as
// judging, so it must run after the render has written outputPath.
std::string RefusePageOf(const StampedPrint& print) {
    std::string why;
    try {
        why = PageRefusal(PageText(ReadFileBytes(print.outputPath)), print.facts, print.formName);
    } catch (const std::exception& e) {
        why = "no se pudo leer la p\xC3\xA1gina impresa " + print.outputPath + ": " + e.what();
    }
    std::error_code ec;
    if (!why.empty()) {
        // A page that does not show the document is never handed out: it is
        // kept under its refused name for a person to see.
        why = RefusalWithKeptPage(why, KeepRefusedPage(print.outputPath));
    } else {
        // Its markup stands now: a refused one kept before goes (a refused
        // PDF stays until a PDF of it is accepted).
        std::filesystem::remove(NativePath(RefusedPagePath(print.outputPath)), ec);
    }
    NotePrintRefusal(print.outputPath, why);
    return why;
}

namespace {
// One remembered print per thread, so that a later step on the same thread can take up the facts
// without gathering them again. Each KeepPagePrint replaces the one before.
struct KeptPagePrintOfThread {
    StampedPrint print;
    std::string uuid;
    bool kept = false;
};
thread_local KeptPagePrintOfThread tKeptPagePrint;
} // namespace

void KeepPagePrint(const StampedPrint& print, const std::string& uuid) {
    tKeptPagePrint.print = print;
    tKeptPagePrint.uuid = uuid;
    // A print without a uuid is not offered back, because KeptPagePrint could not tie it to a
    // stamped record.
    tKeptPagePrint.kept = !uuid.empty();
}

// Both path and uuid must match exactly, letter case included; otherwise the caller gets null and
// has to build its own print. The pointer refers to this thread's storage, so it must not be used
// on another thread or held across KeepPagePrint or ForgetPagePrint, which overwrite what it
// points to.
const StampedPrint* KeptPagePrint(const std::string& htmlPath, const std::string& uuid) {
    return tKeptPagePrint.kept && tKeptPagePrint.print.outputPath == htmlPath && tKeptPagePrint.uuid == uuid ? &tKeptPagePrint.print
                                                                                              : nullptr;
}

void ForgetPagePrint() { tKeptPagePrint = KeptPagePrintOfThread{}; }

// Gives the file name of the format already chosen in Settings, cut the same way as formName in
// PrepareDocumentHtml. It is empty when no format is chosen or the lookup fails.
std::string BatchFormName() {
    const int32_t format = Settings().gPrintFormatID;
    if (format < 1) return {};
    std::string name;
    try {
        name = AsText(RequireQuindleLib()->DLookup("FileName", "engModulePrintFormat",
                                                   "PrintFormatID=" + std::to_string(format)));
    } catch (const std::exception&) {
    }
    const std::size_t folder = name.find_last_of("\\/");
    return folder == std::string::npos ? name : name.substr(folder + 1);
}

} // namespace fiscora::output

namespace fiscora::output {

// Updates the address, adding the row first when there is none. The customer takes precedence: a
// contact is written only if customer is not positive, and with neither id nothing is touched.
void StoreMailAddress(IDataLayer& data, int32_t customer, int32_t contact, const std::string& address) {
    RecordsetRef rs;
    if (customer > 0) {
        rs = data.GetRecordset("SELECT BusinessEntityID, BusinessEntityEmail FROM orgBusinessEntityMainInfo "
                               "WHERE BusinessEntityID=" + std::to_string(customer),
                               Variant(false));
        if (rs->Eof()) {
            // The new row needs its key set here, as the WHERE clause only filtered and supplies
            // no value.
            rs->AddNew();
            rs->SetValue("BusinessEntityID", Variant(customer));
        }
        rs->SetValue("BusinessEntityEmail", Variant(address));
        rs->Update();
    } else if (contact > 0) {
        rs = data.GetRecordset("SELECT ContactID, Email FROM orgContactMainInfo WHERE ContactID=" +
                                   std::to_string(contact),
                               Variant(false));
        if (rs->Eof()) {
            rs->AddNew();
            rs->SetValue("ContactID", Variant(contact));
        }
        rs->SetValue("Email", Variant(address));
        rs->Update();
    }
    // The recordset is still null when neither id was positive.
    if (rs) data.Dispose(rs);
}

namespace {
// The stamped CFDI row of a record: a payment receipt's has no document, a
// document's no payment.
std::string StampedRowOf(int32_t documentId, int32_t financialOperationId, const std::string& columns) {
    // The columns go into the statement as given, so callers must pass fixed column lists and no
    // outside text.
    return "SELECT " + columns + " FROM docDocumentCFD WHERE " + OwnCfdRowWhere(documentId, financialOperationId) +
           " AND CFDStatusID = 3";
}
} // namespace

// Returns the trimmed path, or empty text when there is no id, no stamped row or no path in it. It
// does not check that the file exists; StampedPrintOf does that itself.
std::string StampedXmlPathOf(IDataLayer& data, int32_t documentId, int32_t financialOperationId) {
    if (documentId <= 0 && financialOperationId <= 0) return {};
    RecordsetRef rs = data.GetRecordset(StampedRowOf(documentId, financialOperationId, "CFDFileXML"));
    std::string path = rs->Eof() ? std::string() : Trim(AsText(rs->Value(std::size_t{0})));
    data.Dispose(rs);
    // A row sent without an answer holds its sealed text, never a path.
    if (!path.empty() && path.front() == '<') path.clear();
    return path;
}

// Finds the payments that share one receipt by the uuid on their stamped rows. If payments 5, 7
// and 9 carry the same uuid, asking for 7 gives 5, 7, 9. Without a stamped row the result is just
// the payment asked for, and for an id that is not positive it is empty.
std::vector<int32_t> PaymentsOfReceipt(IDataLayer& data, int32_t financialOperationId) {
    std::vector<int32_t> payments;
    if (financialOperationId <= 0) return payments;
    const std::string uuid = StampedRowFactsOf(data, 0, financialOperationId).uuid;
    if (!uuid.empty()) {
        RecordsetRef rs = data.GetRecordset("SELECT FinancialOperationID FROM docDocumentCFD WHERE CFDIFolioFiscal = " +
                                            SqlQuote(uuid) +
                                            " AND FinancialOperationID > 0 AND DocumentID = 0 AND CFDStatusID = 3 "
                                            "ORDER BY FinancialOperationID");
        for (; !rs->Eof(); rs->MoveNext()) payments.push_back(CLng(rs->Value(std::size_t{0})));
        data.Dispose(rs);
    }
    // Ensures that the payment asked for is in the list, at the front if the query did not return
    // it.
    if (std::find(payments.begin(), payments.end(), financialOperationId) == payments.end())
        payments.insert(payments.begin(), financialOperationId);
    return payments;
}

// Writes the reason a mail is still owed on the stamped row; an empty reason clears the mark to
// Null. Without a stamped row, or in a database lacking the CFDMailPending column, nothing is
// recorded.
void RecordMailOwed(IDataLayer& data, int32_t documentId, int32_t financialOperationId, const std::string& said) {
    if (documentId <= 0 && financialOperationId <= 0) return;
    // The server's own words in it passed the seam where its reply came in.
    const std::string& why = said;
    RecordsetRef rs = data.GetRecordset(StampedRowOf(documentId, financialOperationId, "*"), Variant(false));
    if (!rs->Eof() && rs->HasField("CFDMailPending")) {
        const Variant mark = why.empty() ? Variant::Null() : Variant(why);
        const Variant now = rs->Value("CFDMailPending");
        // Writes only on a real change: Null against text, or two different texts. The texts are
        // compared only when both sides hold one.
        if (now.IsNull() != mark.IsNull() || (!mark.IsNull() && AsText(now) != why)) {
            rs->SetValue("CFDMailPending", mark);
            rs->Update();
        }
    }
    data.Dispose(rs);
}

// Reads the uuid, cancelled state and version of the stamped row. Without an id or a row the
// default facts come back, so an empty uuid tells callers that nothing stamped was found.
StampedRowFacts StampedRowFactsOf(IDataLayer& data, int32_t documentId, int32_t financialOperationId) {
    StampedRowFacts facts;
    if (documentId <= 0 && financialOperationId <= 0) return facts;
    RecordsetRef rs = data.GetRecordset(StampedRowOf(documentId, financialOperationId, "*"));
    if (!rs->Eof()) {
        facts.uuid = Trim(AsText(rs->Value("CFDIFolioFiscal")));
        // These columns are tested with HasField first, so a database without them reads as not
        // cancelled and without a version.
        facts.cancelled = rs->HasField("CFDCancelledStatusID") && Trim(AsText(rs->Value("CFDCancelledStatusID"))) == "3";
        if (rs->HasField("Anexo20Ver")) facts.version = Trim(AsText(rs->Value("Anexo20Ver")));
    }
    data.Dispose(rs);
    return facts;
}

// Sorts an XML file before mailing. Missing, unreadable, not XML or unstamped is Broken; a stamp
// with another uuid is Foreign; the rest is Sound. foreignUuid is written only for Foreign and
// otherwise keeps what the caller had in it.
MailFileState MailXmlState(const std::string& path, const std::string& uuid, std::string& foreignUuid) {
    if (!PresentFile(path)) return MailFileState::Broken;
    std::string bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::exception&) {
        return MailFileState::Broken;
    }
    if (!IsXmlDocumentText(bytes)) return MailFileState::Broken;
    // A file without a stamp is not the stamped CFDI.
    const std::string found = Trim(StampUuidOf(DeclaredXmlText(bytes)));
    if (found.empty()) return MailFileState::Broken;
    // Letter case is ignored, as the same uuid may be written either way. With an empty expected
    // uuid any stamp is accepted.
    if (!uuid.empty() && UCase(found) != UCase(Trim(uuid))) {
        foreignUuid = found;
        return MailFileState::Foreign;
    }
    return MailFileState::Sound;
}

// Judges by size and by the marks at both ends, without parsing what lies between, so it catches a
// truncated file but not damage in the middle.
bool IsWholePdfFile(const std::string& path) {
    if (!PresentFile(path)) return false;
    std::string bytes;
    try {
        bytes = ReadFileBytes(path);
    } catch (const std::exception&) {
        return false;
    }
    // A renderer's PDF is far larger than this; a cut one has lost its end mark.
    if (bytes.size() < 200 || bytes.compare(0, 5, "%PDF-") != 0) return false;
    // The end mark may be followed by a few more bytes, so the last 1024 are searched: in a file
    // of 5000 bytes the search starts at 3976, in one of 600 at 0.
    const std::size_t tail = bytes.size() > 1024 ? bytes.size() - 1024 : 0;
    return bytes.find("%%EOF", tail) != std::string::npos;
}

// Asks only for some text that is not blank; the markup itself is not examined.
bool IsUsableHtmlFile(const std::string& path) {
    if (!PresentFile(path)) return false;
    try {
        return !Trim(ReadFileBytes(path)).empty();
    } catch (const std::exception&) {
        return false;
    }
}

// Reading the reason also clears it, so one mail's failure is not reported again for the next. A
// second call gives empty text until another failure is set.
std::string TakeMailFailure() {
    std::string why;
    std::swap(why, Settings().gMailFailure);
    return why;
}

// The marker may stand anywhere in the reason, so text put around it must leave the marker itself
// intact.
bool MailDeliveryUnknown(const std::string& why) { return why.find(kMailDeliveryUnknown) != std::string::npos; }

// The result starts with "; " because it is appended to what a row already says. An empty reason
// adds nothing, and a mail taken by another run is recognised only if the reason is exactly that
// constant.
std::string MailFailureRowText(const std::string& why) {
    if (why.empty()) return {};
    if (why == kMailTakenElsewhere) return "; su correo lo envía otra corrida";
    return (MailDeliveryUnknown(why) ? "; no se sabe si el correo se envió: " : "; el correo no se envió: ") + why;
}

// Avoids saying the same refusal twice in one row. With why "R; falta a.pdf; sin red" and a row
// that already contains "(R)", both R and the missing file are dropped, leaving "; por eso el
// correo no se envió: sin red".
std::string MailFailureRowText(const std::string& why, const std::string& rowSaid) {
    // The mail's reason is the refusal first, then the files it lacks
    // ("<refusal>; falta <paths>"), then anything else that kept it.
    const std::size_t refusalEnd = why.find("; ");
    // When there is no "; " the end is npos, and substr then takes the whole reason as the
    // refusal.
    const std::string refusal = why.substr(0, refusalEnd);
    if (refusal.empty() || rowSaid.find("(" + refusal + ")") == std::string::npos)
        return MailFailureRowText(why);
    std::string rest = refusalEnd == std::string::npos ? std::string() : why.substr(refusalEnd + 2);
    // The files the refusal left unmade are the ones the row names as missing.
    if (rest.rfind("falta ", 0) == 0) {
        // Only the part up to the next "; " is dropped, so a later reason survives; if there is
        // none, the text ends without a colon.
        const std::size_t next = rest.find("; ");
        rest = next == std::string::npos ? std::string() : rest.substr(next + 2);
    }
    return "; por eso el correo no se envi\xC3\xB3" + (rest.empty() ? std::string() : ": " + rest);
}

// The form for standing alone, without the leading "; ". It has no case for an empty reason, so
// callers should have one to give.
std::string MailNotSentText(const std::string& why) {
    return (MailDeliveryUnknown(why) ? "no se sabe si se envió: " : "no se envió: ") + why;
}

} // namespace fiscora::output
