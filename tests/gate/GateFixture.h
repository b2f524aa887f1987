#pragma once
// The gate before sealing over the reference host: a valid invoice of host
// document 100 (customer 10) as the writers' fixtures build it, with the
// catalogue rows the rules read. Each road's table breaks one rule of a valid
// document, expects exactly that rule's message, mends it and expects a pass.
#include "tests/gate/GateCaseTable.h"
#include "tests/v40/V40Fixture.h"

#include "core/common/ThreadSettings.h"
#include "model/clsDocumentItem40.h"
#include "model/clsDocumentItems40.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

using DocRef = std::shared_ptr<clsDocument40>;

// One rule of a road: how to break it in a valid document, the message it
// must give, and how to mend it again.
using GateCase = GateCaseOf<clsDocument40>;

class GateTest : public V40HostTest {
protected:
    void SetUp() override {
        V40HostTest::SetUp();
        Settings().gSDKMode = false;
        Sql("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Nombre, Decimales) VALUES "
            "(1, 'MXN', 'Peso Mexicano', 2), (2, 'USD', 'Dolar americano', 2), (4, 'XXX', 'Sin moneda', 0)");
        Sql("INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit) VALUES "
            "(1, 'P-001', 'Producto', 1, 'Pieza'), (2, 'P-002', 'Segundo', 1, 'Caja')");
    }

    void TearDown() override {
        Settings().gSDKMode = false;
        V40HostTest::TearDown();
    }

    // A valid invoice: one line of 100 with IVA 16 % on catalogue product 1.
    DocRef ValidInvoice() {
        auto d = HostInvoice();
        auto line = AddTaxedItem(*d, {});
        line->ProductID = 1;
        line->DocumentItemID = 501;
        return d;
    }

    // Runs the table: each case on a fresh valid document.
    void RunCases(const std::vector<GateCase>& cases, const std::function<DocRef()>& make) {
        RunGateCaseTable(cases, make);
    }

    std::shared_ptr<clsDocumentItem40> Line(clsDocument40& d, int position = 1) {
        return d.DocumentItems()->Item(Variant(int32_t{position}));
    }
};

} // namespace fiscora::test
