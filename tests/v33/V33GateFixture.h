#pragma once
// The 3.3 gate before sealing over the reference host: a valid invoice of host
// document 100 (customer 10) as the writers' fixtures build it, with the
// catalogue rows the rules read. Each table breaks one rule of a valid
// document, expects exactly that rule's message, mends it and expects "".
#include "tests/gate/GateCaseTable.h"
#include "tests/v33/V33Fixture.h"

#include "model/clsDocumentItem33.h"
#include "model/clsDocumentItems33.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

using Gate33Doc = std::shared_ptr<clsDocument33>;

// One rule: how to break it in a valid document, its message, how to mend it.
using Gate33Case = GateCaseOf<clsDocument33>;

class V33GateTest : public V33HostTest {
protected:
    void SetUp() override {
        V33HostTest::SetUp();
        Settings().gSDKMode = false;
        Sql("INSERT INTO vwcboAnexo20v33_Moneda (ID, Clave, Nombre, Decimales) VALUES "
            "(1, 'MXN', 'Peso Mexicano', 2), (2, 'USD', 'Dolar americano', 2), (4, 'XXX', 'Sin moneda', 0)");
        Sql("INSERT INTO orgProduct (ProductID, ProductKey, Description, ProductTypeID, Unit) VALUES "
            "(1, 'P-001', 'Producto', 1, 'Pieza'), (2, 'P-002', 'Segundo', 1, 'Caja')");
        Sql("INSERT INTO orgBusinessEntityMainInfo (BusinessEntityID, OfficialNumber, OfficialName) VALUES "
            "(1, 'EKU9003173C9', 'ESCUELA KEMPER URGATE'), (10, 'MCI7306249Y1', 'TRANSPORTES DEL NORTE')");
    }

    void TearDown() override {
        Settings().gSDKMode = false;
        V33HostTest::TearDown();
    }

    // A valid invoice: one line of 100 with IVA 16 % on catalogue product 1.
    Gate33Doc ValidInvoice33() {
        auto d = V33Invoice();
        auto line = V33AddTaxedLine(*d, V33Line{});
        line->ProductID = 1;
        line->DocumentItemID = 501;
        return d;
    }

    void RunGate33Cases(const std::vector<Gate33Case>& cases, const std::function<Gate33Doc()>& make) {
        RunGateCaseTable(cases, make);
    }

    static std::shared_ptr<clsDocumentItem33> Line33(clsDocument33& d, int position = 1) {
        return d.DocumentItems()->Item(Variant(int32_t{position}));
    }
    // A second line on catalogue product 2 that keeps the totals consistent.
    static std::shared_ptr<clsDocumentItem33> SecondLine33(clsDocument33& d, const std::string& description,
                                                           double amount) {
        V33Line l;
        l.noIdentificacion = "P-002";
        l.descripcion = description;
        l.valorUnitario = amount > 0 ? amount : 1;
        l.importe = amount;
        auto it = V33AddLine(d, l);
        it->ProductID = 2;
        it->DocumentItemID = 502;
        d.SubTotal += amount;
        d.Total += amount;
        return it;
    }
};

} // namespace fiscora::test
