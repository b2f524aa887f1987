#pragma once
// The reference host's HTML report component ("QuindleHTMLReport.clsMain"):
// fills an HTML print template from the print rows of a document and from
// its stamped CFDI, and writes the page. The template language is described
// in docs/architecture.md ("HTML and PDF output"); every value is escaped
// into HTML.
#include "platform/db/Recordset.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/CallByName.h"

#include <memory>
#include <string>

namespace fiscora {

class XmlDocument;

class HostHtmlReport : public Object, public IDispatchable {
public:
    std::string TypeName() const override { return "clsMain"; }

    HostEngineRef QuindleLib;
    // True: a field the rows lack gives an empty text; false: it is an error.
    bool FindMatchIfFieldDoesntExists = false;
    // Base address for relative image sources ({{URLImages}}).
    std::string URLImages;

    // Fills the template with the rows and the stamped CFDI beside the output
    // (the output path with ".xml", else the rows' CFDFileXML) and writes the
    // page to `outputPath` whole (nothing is left on failure). Raises on any
    // failure: no rows object, an unreadable template, a template error.
    void GenerateReportBasedOnRecordset(const RecordsetRef& rs, const std::string& templatePath,
                                        const std::string& outputPath);
    // The same for the silent road.
    void SDKGenerateReportBasedOnRecordset(const RecordsetRef& rs, const std::string& templatePath,
                                           const std::string& outputPath);

    // The filled page of a template text (rows may be null; cfdi may be null).
    std::string Render(const std::string& templateText, const RecordsetRef& rs,
                       const std::shared_ptr<XmlDocument>& cfdi) const;

    Variant InvokeMember(const std::string& name, int callKind, std::vector<Variant>& args) override;
};

// Makes "QuindleHTMLReport.clsMain" creatable by name.
void RegisterHtmlReportComponent();

// The PNG bytes of the QR code of a text (libqrencode, libpng).
std::string QrCodePng(const std::string& text);

} // namespace fiscora
