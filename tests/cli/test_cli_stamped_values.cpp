// A cancellation names the CFDI as it was stamped, run as processes against
// the simulator (which refuses an expression that does not name the CFDI it
// stamped): a customer's record corrected after the stamp, or a receiver the
// host can no longer find, is cancelled on every road; a document whose
// stamped XML cannot be read is sent nothing, its line says why, and its row
// stays as it was.
#include "tests/cli/CliFixture.h"

#include "platform/runtime/Files.h"
#include "sim/SimCancellation.h"

#include <filesystem>
#include <map>

namespace fiscora::test {
namespace {

class StampedValues : public CliCommand {
protected:
    void Stamp(const std::string& how, int32_t id) {
        ASSERT_EQ(Fiscora(how + " --ids " + std::to_string(id) + Service() + " --out " + out.string()), 0) << output;
    }
    void SetVersion(const std::string& version) {
        engine->SaveDefaultValue("CFDIAnexo20", Variant(version));
        engine->SaveDefaultValue("CFDIVerAnexo20", Variant(version));
    }
    // The output's line that starts with `lead` ("" when none does).
    std::string LineStarting(const std::string& lead) const {
        const size_t at = output.rfind(lead, 0) == 0 ? 0 : output.find("\n" + lead);
        if (at == std::string::npos) return {};
        const size_t from = at == 0 ? 0 : at + 1;
        return output.substr(from, output.find('\n', from) - from);
    }
    // The document's receiver as the host's customer record names it now.
    std::string ReceiverWhere(int32_t id) const {
        return "BusinessEntityID = (SELECT BusinessEntityID FROM docDocument WHERE DocumentID = " + std::to_string(id) +
               ")";
    }
    std::string CancelState(int32_t id) { return Cfd(id, "CFDCancelledStatusID") + "|" + Cfd(id, "CFDCancelStatusError"); }
};

// After stamping, the host corrects the customer's RFC (or the document's
// customer is one the host no longer finds): on every road and version the
// request names the CFDI as stamped, and the service and the host both hold
// it cancelled.
TEST_F(StampedValues, ACorrectedCustomerIsCancelledOnEveryRoad) {
    struct Road {
        const char* name;
        const char* version;  // the host's version while it is stamped
        int32_t id;
        std::string stamp, cancel;
        bool receiverGone;  // the document's customer deleted, not corrected
    };
    const Road roads[] = {
        {"4.0 cancel", "4.0", Id("A", "1003"), "stamp", "cancel --reason 02", false},
        {"3.3 cancel", "3.3", Id("B", "2003"), "stamp", "cancel --reason 02", false},
        {"3.2 payroll cancel", "4.0", payroll.at("N-1"), "stamp --cfdi 3.2 --type 11", "cancel --type 11", false},
        {"4.0 call CancelarYTimbrar", "4.0", Id("A", "1001"), "stamp", "call CancelarYTimbrar --reason 02", false},
        {"4.0 receiver gone", "4.0", Id("A", "1002"), "stamp", "cancel --reason 02", true},
    };
    for (const Road& r : roads) {
        SCOPED_TRACE(r.name);
        SetVersion(r.version);
        Stamp(r.stamp, r.id);
        SetVersion("4.0");
        const std::string uuid = Cfd(r.id, "CFDIFolioFiscal");
        sim::SetNeedsAcceptance(sim->Sim(), uuid, false);
        if (r.receiverGone)
            Sql("UPDATE docDocument SET BusinessEntityID = 987654 WHERE DocumentID = " + std::to_string(r.id));
        else
            Sql("UPDATE orgBusinessEntityMainInfo SET OfficialNumber = 'CACX7605101P8' WHERE " + ReceiverWhere(r.id));
        EXPECT_EQ(Fiscora(r.cancel + " --ids " + std::to_string(r.id) + Service()), 0) << output;
        EXPECT_EQ(sim::CancellationState(sim->Sim(), uuid), "cancelled") << output;
        EXPECT_EQ(CancelState(r.id), "3|") << output;
    }
}

// A document whose stamped XML cannot be read (its file gone, its row's text
// blank, unreadable or another CFDI's) is sent nothing on any road: its line
// says why, the run counts it not cancelled, and its row stays as it was.
TEST_F(StampedValues, AStampedXmlThatCannotBeReadSendsNothing) {
    const int32_t gone = Id("A", "1003"), blank = Id("B", "2003"), broken = Id("A", "1001"),
                  other = payroll.at("N-1");
    SetVersion("3.3");
    Stamp("stamp", blank);
    SetVersion("4.0");
    Stamp("stamp", gone);
    Stamp("stamp", broken);
    Stamp("stamp --cfdi 3.2 --type 11", other);
    // The receipt's row names the stamped file of another document.
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '" + Cfd(broken, "CFDFileXML") + "' WHERE DocumentID = " +
        std::to_string(other));
    std::filesystem::remove(Cfd(gone, "CFDFileXML"));
    Sql("UPDATE docDocumentCFD SET CFDFileXML = NULL WHERE DocumentID = " + std::to_string(blank));
    Sql("UPDATE docDocumentCFD SET CFDFileXML = '<cfdi:Comprobante Total=' WHERE DocumentID = " +
        std::to_string(broken));
    const long sent = sim->Sim().Counters()["requests.CANCELAR"];
    std::map<int32_t, std::string> before;
    for (const int32_t id : {gone, blank, broken, other}) before[id] = CancelState(id);

    const std::string ids =
        std::to_string(gone) + "," + std::to_string(blank) + "," + std::to_string(broken) + "," + std::to_string(other);
    EXPECT_EQ(Fiscora("cancel --reason 02 --ids " + ids + Service()), 1) << output;
    const struct {
        int32_t id;
        const char* label;
        const char* why;
    } told[] = {
        {gone, "Factura A-1003", "no se encontr\xC3\xB3 el archivo del XML sellado"},
        {blank, "Factura B-2003", "su registro no guarda el XML sellado"},
        {broken, "Factura A-1001", "el XML sellado que guarda su registro no se puede leer"},
        {other, "Recibo de N\xC3\xB3mina N-1", "el XML sellado que guarda su registro es del UUID "},
    };
    for (const auto& t : told) {
        SCOPED_TRACE(t.label);
        const std::string line = LineStarting(std::string("fiscora: ") + t.label + ": ");
        EXPECT_NE(line.find("No se envi\xC3\xB3 la solicitud de cancelaci\xC3\xB3n: "), std::string::npos) << output;
        EXPECT_NE(line.find(t.why), std::string::npos) << output;
        EXPECT_EQ(CancelState(t.id), before[t.id]);
    }
    EXPECT_NE(output.find("0 cancelados"), std::string::npos) << output;
    EXPECT_EQ(sim->Sim().Counters()["requests.CANCELAR"], sent);
}

} // namespace
} // namespace fiscora::test
