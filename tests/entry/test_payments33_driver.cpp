// Several payments as one 3.3 receipt through the host's multi-payment entry:
// the selections it refuses, loads that fail, and a collection another
// operation prepared. None of them may reach the stamping service or change a
// payment's host rows.
#include "tests/entry/DriverFixture.h"

#include "cfdi_v33/clsDocument33.h"
#include "cfdi_v33/clsDocuments33.h"
#include "host/HostDemoPayments.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/UserInterface.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace fiscora::test {
namespace {

class Payments33Driver : public DriverFixture {
protected:
    void SetUp() override {
        DriverFixture::SetUp();
        HostDemoPayments::ServeAs(*engine, "3.3", "4.0");
        Sql("UPDATE docFinancialOperation SET DateOperation = datetime('now', 'localtime', '-1 hour')");
        Sql("DELETE FROM engModulePrintFormat");
    }
    // Every row of the tables a stamp or a load could write, column by column.
    std::vector<std::string> HostRows() {
        std::vector<std::string> out;
        auto dl = engine->DataLayer();
        for (const char* table : {"docDocumentCFD", "docDocumentPayment", "docFinancialOperation"}) {
            auto rs = dl->GetRecordset(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
            for (; !rs->Eof(); rs->MoveNext()) {
                std::string row = table;
                for (const auto& f : rs->GetFields()->All()) row += "|" + f->Name() + "=" + Str(f->Value());
                out.push_back(row);
            }
            dl->Dispose(rs);
        }
        return out;
    }
    std::string PaymentColumn(int operation, const std::string& column) {
        return Str(engine->DLookup(column, "docDocumentCFD", "FinancialOperationID=" + std::to_string(operation)));
    }
    bool ShownMessage(const std::string& text, const std::string& title) const {
        for (const auto& c : ui->CallsOf("MsgBox"))
            if (c.text == text && c.title == title) return true;
        return false;
    }
};

// Each refusal ends before the load: the service hears nothing, no host row
// changes, the busy flag is clear and a collection another operation
// prepared stays for the call it was prepared for.
TEST_F(Payments33Driver, RefusedSelectionsSendNothingAndWriteNothing) {
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID) VALUES (0, 6805, 3), (0, 6806, 3)");
    struct Case {
        const char* name;
        std::string ids;
        std::string message;  // a message box's text, or the ErrorDescription when no box is shown
        std::string title;    // "" when no box is shown
        std::function<void()> arrange;
    };
    const std::string several = "Uno o varios documentos ya han sido timbrado";
    const std::vector<Case> cases = {
        {"empty selection", "", "", "", [] {}},
        {"only blanks and a comma", " , ", "", "", [] {}},
        {"one stamped", "6805", "El documento seleccionado ya ha sido timbrado", "Timbrado", [] {}},
        {"one of several stamped", "6801,6805", several, "Timbrado", [] {}},
        {"several stamped", "6805,6806,6803", several, "Timbrado", [] {}},
        // 6830 is a payment to a supplier, another business entity.
        {"two customers", "6801,6830", "Los pagos deben de ser todos del mismo cliente para poder timbrar", "Validación",
         [] {}},
        {"an id list that is none", "6801) OR (1=1", "La selección de cobros no es válida: 6801) OR (1=1", "", [] {}},
        // The instalments pay an invoice marked PUE: 3.3 asks nothing about it,
        // only its own question.
        {"the question answered No", "6811,6812,6813", "¿Está seguro de querer timbrar los cobros seleccionados?",
         "Timbrar pagos",
         [this] {
             Sql("UPDATE docDocumentCFD SET MetodoPago = 'PUE' WHERE DocumentID = 6002");
             ui->QueueMsgBoxAnswer(vbNo);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui->ClearCalls();
        frmProgress::Unload();
        main->ErrorDescription.clear();
        // A collection another operation prepared for the next 3.3 driver.
        auto prepared = main->Documents33();
        prepared->Clear();
        prepared->Add("ID1");
        c.arrange();
        const std::vector<std::string> rowsBefore = HostRows();
        const long requests = sim->Sim().Counters()["requests"];
        main->AllIDs = c.ids;

        EXPECT_FALSE(main->TimbrarNPagos());
        const auto boxes = ui->CallsOf("MsgBox");
        if (c.title.empty()) {
            EXPECT_EQ(main->ErrorDescription, c.message);
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes.back().text, c.message);
            EXPECT_EQ(boxes.back().title, c.title);
        }
        EXPECT_FALSE(Settings().gBusy);
        EXPECT_FALSE(Settings().gMustRefreshList);
        EXPECT_EQ(main->Documents33(), prepared) << "the prepared collection stays in the slot";
        EXPECT_EQ(prepared->Count(), 1);
        EXPECT_FALSE(frmProgress::Instance().Visible());
        EXPECT_EQ(sim->Sim().Counters()["requests"], requests);
        EXPECT_EQ(HostRows(), rowsBefore);
    }
    main->Documents33()->Clear();
}

// A multi-payment load that ends on an error leaves every selected payment's
// rows as they were, an earlier outcome included.
TEST_F(Payments33Driver, AFailingLoadChangesNoSelectedPaymentsRow) {
    // 6881 failed before.
    Sql("INSERT INTO docDocumentCFD (DocumentID, FinancialOperationID, CFDStatusID, CFDStatusError, CFDFileXML) "
        "VALUES (0, 6881, -1, 'falló antes', NULL)");
    struct Case {
        const char* name;
        std::string ids;
        std::function<void()> arrange;
        std::string message;
        std::string title;
    };
    const std::vector<Case> cases = {
        {"a credit note without a form of payment", "6881,6840,6882",
         [this] { Sql("UPDATE docDocument SET FormaPago = '' WHERE DocumentID = 6041"); },
         "La nota de crédito asociada no cuenta con forma de pago", "Error en nota de crédito"},
        // The further payment relates a euro invoice paid in dollars with no rate to convert by.
        {"a further receipt that cannot be written", "6881,6807",
         [this] {
             // A row rate of 0 means the document's own rate: that one is missing too.
             Sql("UPDATE docDocumentPayment SET Rate = 0 WHERE FinancialOperationID = 6807");
             Sql("UPDATE docDocument SET Rate = 0 WHERE DocumentID = 6007");
         },
         "no tiene tipo de cambio", "Carga de documentos"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui->ClearCalls();
        c.arrange();
        const std::vector<std::string> rowsBefore = HostRows();
        // The load may ask the date-time service; nothing goes to be stamped.
        const long stampRequests = sim->Sim().Counters()["requests.TIMBRAR"];
        main->AllIDs = c.ids;

        // The load yielding nothing is the normal end of the call.
        EXPECT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
        bool shown = false;
        for (const auto& box : ui->CallsOf("MsgBox"))
            shown = shown || (box.title == c.title && box.text.find(c.message) != std::string::npos);
        EXPECT_TRUE(shown);
        EXPECT_EQ(HostRows(), rowsBefore);
        EXPECT_EQ(sim->Sim().Counters()["requests.TIMBRAR"], stampRequests);
        EXPECT_FALSE(Settings().gBusy);
        EXPECT_TRUE(Settings().gMustRefreshList);
        EXPECT_EQ(main->Documents33()->Count(), 0);
        EXPECT_TRUE(frmProgress::Instance().State().rows.empty());
    }
    EXPECT_EQ(PaymentColumn(6881, "CFDStatusError"), "falló antes");
}

// The collection of another operation holds a receipt of no selected payment:
// that receipt is processed as the driver's document, but its outcome is
// never written onto the selected payments.
TEST_F(Payments33Driver, APreparedReceiptOfAnotherPaymentWritesNothingOntoTheSelection) {
    std::string other = "6801";
    main->Documents33()->LoadFinancialOperations(other);
    ASSERT_EQ(main->Documents33()->Count(), 1);
    const long stamps = sim->Sim().Counters()["stamped"];
    main->AllIDs = "6811,6812";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_EQ(sim->Sim().Counters()["stamped"], stamps + 1);
    EXPECT_EQ(PaymentColumn(6801, "CFDStatusID"), "3") << PaymentColumn(6801, "CFDStatusError");
    for (int selected : {6811, 6812}) {
        SCOPED_TRACE(selected);
        EXPECT_EQ(PaymentColumn(selected, "CFDStatusID"), "");
        EXPECT_EQ(PaymentColumn(selected, "CFDIFolioFiscal"), "");
    }
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents33()->Count(), 0);
}

// An error the host raises while the merged receipt is under way reaches the
// caller, but leaves neither the busy flag set nor the receipt in the slot:
// the next call loads and stamps its own selection.
TEST_F(Payments33Driver, AnErrorMidRunLeavesNothingBehind) {
    // Raised once the merged receipt is in the slot.
    CurrentUI().SetDoEventsHook([this] {
        if (main->Documents33()->Count() > 0) RaiseError(vberr::ObjectErrorBase + 1, "falla del host");
    });
    main->AllIDs = "6811,6812,6813";
    EXPECT_THROW(main->TimbrarNPagos(), ComError);
    EXPECT_FALSE(Settings().gBusy);
    EXPECT_EQ(main->Documents33()->Count(), 0);
    EXPECT_EQ(PaymentColumn(6811, "CFDStatusID"), "");

    engine->InstallYieldHook();
    main->AllIDs = "6881,6882";
    ASSERT_TRUE(main->TimbrarNPagos()) << main->ErrorDescription;
    EXPECT_EQ(PaymentColumn(6881, "CFDStatusID"), "3") << PaymentColumn(6881, "CFDStatusError");
    EXPECT_EQ(PaymentColumn(6882, "CFDIFolioFiscal"), PaymentColumn(6881, "CFDIFolioFiscal"));
    for (int earlier : {6811, 6812, 6813}) EXPECT_EQ(PaymentColumn(earlier, "CFDStatusID"), "") << earlier;
}

} // namespace
} // namespace fiscora::test
