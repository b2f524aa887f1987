// The remote query service: an SQL query run against a database the maker's
// tools service keeps, answered as Base64 XML and handed back as a
// disconnected recordset of text fields.
#include "core/common/modMain.h"

#include "core/common/RunSecrets.h"
#include "core/common/ThreadSettings.h"
#include "core/common/modBase64.h"
#include "platform/engine/IHostEngine.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Encoding.h"
#include "platform/xml/XmlDocument.h"
#include "platform/xml/XmlNodeList.h"

#include <mutex>

namespace fiscora {

namespace {

std::mutex gBaseUrlMutex;
std::string gBaseUrl = "http://tools.fiscora.example/Pelmora.Tools/";

// The text's bytes in the Western code page, as Base64, percent-encoded.
std::string EncodeForAddress(const std::string& text) {
    return UrlEncode(EncodeBase64(Utf8ToWindows1252Bytes(text)));
}

// The first node of a loaded document that is not its XML declaration.
XmlNodeRef FirstNode(const XmlDocument& doc) {
    XmlNodeRef node = doc.firstChild();
    if (node && node->nodeType() == XmlNodeType::ProcessingInstruction && node->nodeName() == "xml")
        node = node->nextSibling();
    if (!node) RaiseError(vberr::ObjectVariableNotSet);
    return node;
}

std::shared_ptr<XmlDocument> LoadOrRaise(std::string_view text) {
    auto doc = XmlDocument::Create();
    if (!doc->loadXML(text)) {
        const auto& error = doc->parseError();
        RaiseError(error.errorCode != 0 ? error.errorCode : kXmlDomError, ServiceWords(error.reason));
    }
    return doc;
}

RecordsetRef EmptyResult() {
    auto rs = std::make_shared<Recordset>();
    rs->AppendField("Nothing", adtype::BSTR);
    rs->Open();
    return rs;
}

} // namespace

void SetRemoteQueryBaseUrl(const std::string& url) {
    std::lock_guard lock(gBaseUrlMutex);
    gBaseUrl = url;
}

std::string RemoteQueryBaseUrl() {
    std::lock_guard lock(gBaseUrlMutex);
    return gBaseUrl;
}

RecordsetRef QueryRemoteDatabase(const std::string& database, const std::string& sql) {
    std::string failure;
    return QueryRemoteDatabase(database, sql, failure);
}

RecordsetRef QueryRemoteDatabase(const std::string& database, const std::string& sql, std::string& failure) {
    failure.clear();
    try {
        const std::string address = RemoteQueryBaseUrl() + "QueryHelperService.svc/Items/Query/" +
                                    EncodeForAddress(database) + "?sqlQuery=" + EncodeForAddress(sql);

        HostEngineRef engine = Settings().gQuindleLib;
        if (!engine) RaiseError(vberr::ObjectVariableNotSet);
        const ForeignBytes answer = engine->AskService(address);

        // The answer is the service's copy of the rows asked for: parsed into
        // the recordset the caller reads as data (compared, counted, recorded).
        auto outer = LoadOrRaise(answer.BytesToParse());
        const Bytes innerBytes = DecodeBase64(FirstNode(*outer)->text());
        auto inner = LoadOrRaise(Windows1252ToUtf8(innerBytes));

        XmlNodeRef table = FirstNode(*inner);
        auto rows = table->childNodes();
        if (rows->length() == 0) return EmptyResult();

        auto rs = std::make_shared<Recordset>();
        auto columns = rows->item(0)->childNodes();
        if (columns->length() == 0) RaiseError(vberr::InvalidProcedureCall, "La primera fila no tiene columnas");
        for (long k = 0; k < columns->length(); ++k) rs->AppendField(columns->item(k)->baseName(), adtype::BSTR);
        rs->Open();

        const long fieldCount = columns->length();
        for (long r = 0; r < rows->length(); ++r) {
            auto cells = rows->item(r)->childNodes();
            rs->AddNew();
            for (long k = 0; k < fieldCount; ++k) {
                XmlNodeRef cell = cells->item(k);
                if (!cell) RaiseError(vberr::ObjectVariableNotSet);  // a row shorter than the first
                rs->GetFields()->Item(static_cast<std::size_t>(k))->SetValue(Variant(cell->text()));
            }
            rs->Update();
        }
        rs->MoveFirst();
        return rs;
    } catch (const ComError& e) {
        failure = e.Description().empty() ? "error " + std::to_string(e.Number()) : e.Description();
        return EmptyResult();
    }
}

} // namespace fiscora
