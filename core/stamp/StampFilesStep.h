#pragma once
// The last step of a stamp's road, once its record is whole: the customer's
// addenda in the stamped text, the stamped XML file, HTML, PDF and usage
// reports, and the note of the files a stamped document lacks. The stamp
// stands whatever this step meets: from the file on, an error is passed over
// (its reason kept for the note of the missing files).
#include "core/common/DocumentParties.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modMain.h"
#include "core/output/StampedFiles.h"
#include "core/stamp/StampSteps.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Files.h"
#include "platform/runtime/UserInterface.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNode.h"
#include "platform/xml/XmlNodeList.h"

#include <exception>
#include <memory>
#include <string>

namespace fiscora {

// `armed` turns false as the XML file step begins: the caller's error road
// then keeps the stamp's result. `filesFolder` and `xmlFileName` name the
// journal entry the record step wrote, cleared once the files are done.
template <class Doc, class Mark>
void WriteStampedFiles(Doc& d, const StampExchangeProfile& profile, bool silent, const HostEngineRef& engine,
                       bool logOn, const Mark& mark, bool& armed, const std::string& filesFolder,
                       const std::string& xmlFileName) {
    // ---- The customer's addenda ----
    mark("33 Addenda");
    const std::string addendaText = profile.askAddenda(ReceiverRfcOf(d), d.businessEntityID, d.DocumentID);
    if (profile.addendaInEmptyElementOnly) {
        if constexpr (requires { d.xmlns; }) {
            if (!addendaText.empty()) d.xmlns = AddendaNamespacesOf(*engine, d.businessEntityID);
            const int form = PlaceAddendaInEmptyElement(d.XML, addendaText, d.xmlns);
            if (form > 0) mark(std::to_string(34 + form));
            if (form < 0)
                MsgBox("No se encontr\xC3\xB3 el nodo de 'Addenda' en el XML", vbInformation,
                       "Error al adjuntar Addenda");
        }
    } else if (silent) {
        InsertAddendaText(d.XML, addendaText, false);
    } else if (!(profile.complementTextsAreNotAddenda && (addendaText.find("cce20") != std::string::npos ||
                                                          addendaText.find("cartaporte31") != std::string::npos))) {
        const int form = InsertAddendaText(d.XML, addendaText, profile.emptyAddendaFillsElement);
        if (form > 0) mark(std::to_string(33 + form));
    }

    // ---- The stamped XML file ----
    mark("37 Guarda XML");
    auto stampedDoc = XmlDocument::Create();
    // The usage report reads the root elements of the stamped text: the
    // file's own parse serves it while that text stays as parsed, also
    // wrapped when the wrapping kept that root (a "cfdi:Comprobante" root
    // is the element the wrapping moves).
    const bool usageReports = !silent && profile.sendsUsageReports;
    std::shared_ptr<XmlDocument> reportDoc;
    std::string reportDocText;
    if (stampedDoc->loadXML(d.XML)) {
        bool keepsRoot = true;
        if ((silent || profile.wrapInteractive) && d.DocumentType != 83) {
            {
                const XmlNodeRef root = stampedDoc->documentElement();
                keepsRoot = root && root->nodeName() == "cfdi:Comprobante";
            }
            WrapStampedXml(stampedDoc);
        }
        if (usageReports && keepsRoot) {
            reportDoc = stampedDoc;
            reportDocText = d.XML;
        }
        const std::string folder = Settings().gDestinationDirectory;
        const std::string path = folder + d.GetDocumentFileName("XML");
        armed = false;
        bool written = false;
        try {
            if (!silent && !FolderExists(folder)) {
                MsgBox("El timbrado fue exitoso pero hubo un problema al querer guardar el archivo '" + path + "'.",
                       vbInformation, "Error");
            } else {
                stampedDoc->save(path);
                written = true;
                StampStep("files");
            }
        } catch (...) {
        }
        // Without the file the stamped text stays in d.CFDFileXML, so the
        // next save keeps it in the database.
        d.CFDFileXML = written ? path : d.XML;
    } else if (!addendaText.empty()) {
        if (!silent) MsgBox("El CFDI se timbr\xC3\xB3 pero no se pudo anexar el Addenda", vbInformation, "Error");
        d.CFDFileXML = d.XML;
    }

    // A step after the file is passed over when it fails; its reason is
    // kept for the report of the missing files.
    std::string stepError;
    auto step = [&](const auto& f) {
        if (armed) {
            f();
            return;
        }
        try {
            f();
        } catch (const ComError& e) {
            if (stepError.empty()) stepError = e.Description();
        } catch (const std::exception& e) {
            if (stepError.empty()) stepError = e.what();
        } catch (...) {
        }
    };
    // ---- HTML, PDF and usage reports ----
    std::string htmlPath;
    mark("38 HTML");
    step([&] {
        if constexpr (requires { d.SDKCreateHTML(); })
            htmlPath = silent ? d.SDKCreateHTML() : d.CreateHTML();
        else
            htmlPath = d.CreateHTML();
    });
    if (!silent) {
        if (!htmlPath.empty()) {
            mark("39 PDF");
            // Under a batch road the page is checked beside it (core/output/PrintedPdfChecks.h).
            const output::PdfCheckBeside beside;
            step([&] { d.CreatePDF(htmlPath); });
            // Beside a batch road the page's check is still reading it here.
            StampStep("pdf");
        }
    }
    if (usageReports) {
        step([&] { engine->TriggerAnalytics("Timbrado.html"); });
        step([&] {
            std::shared_ptr<XmlDocument> dom = reportDoc;
            if (!dom || reportDocText != d.XML) {
                dom = XmlDocument::Create();
                if (!dom->loadXML(d.XML)) return;
            }
            XmlNodeRef root = dom->documentElement();
            if (!root) return;
            auto children = root->childNodes();
            for (long i = 0; i < children->length(); ++i) {
                XmlNodeRef node = children->item(i);
                if (!node || !node->hasChildNodes()) continue;
                const std::string first = node->firstChild()->baseName();
                if (node->baseName() == "Complemento") {
                    if (first != "TimbreFiscalDigital")
                        engine->TriggerAnalytics("UsoComplemento.html", Variant(), Variant(first));
                } else if (node->baseName() == "Addenda") {
                    engine->TriggerAnalytics("UsoAddenda.html", Variant(), Variant(first));
                }
            }
        });
    }
    // The stamp stands; a file the document lacks is told, not passed over
    // (the silent road keeps no activity log: its driver's rows are the host's;
    // without the log the files are not looked for here). A page checked
    // beside the road is told once its verdict is taken, and its files'
    // journal entry stays until then: a run that dies before leaves them to
    // be finished by the next.
    const std::string prefix = profile.checkpointPrefix;
    const std::string uuid = d.RespuestaCFDIFolioFiscal;
    const StampedFileNames names = StampedFileNamesOf(d);
    auto tell = [names, prefix, uuid, stepError, logOn, silent, filesFolder, xmlFileName] {
        if (logOn) {
            if (const std::string text = MissingStampedFilesText(names, silent); !text.empty()) {
                std::string line = prefix + "Timbrado UUID=" + uuid + "; " + text;
                if (!stepError.empty()) line += ": " + stepError;
                try {
                    LogActivity(line, false);
                } catch (...) {
                }
            }
        }
        ClearFilesPending(filesFolder, xmlFileName);
    };
    if (!htmlPath.empty() && output::PrintedPdfCheckOpen(htmlPath))
        output::AfterPrintedPdfCheck(htmlPath, tell);
    else
        tell();
    if (!silent && profile.bringsProgressToFront) step([] { BringStampProgressToFront(); });
}

} // namespace fiscora
