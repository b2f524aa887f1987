/*
 * Works out how many of a product's fiscal units correspond to one unit of a line. UnitCoefficient
 * reads the fiscal unit and asks UnitConversionFactor, which searches the conversion rows of the
 * product and then the general ones. A factor of 0 means that no conversion was found, and
 * UnitCoefficient turns it into 1.
 */
#include "model/UnitCoefficient.h"

#include "model/ModelHost.h"
#include "platform/db/Recordset.h"
#include "platform/db/Sql.h"
#include "platform/engine/IDataLayer.h"
#include "platform/runtime/ComError.h"
#include "platform/runtime/Strings.h"

namespace fiscora {

namespace {

// Hands the conversion rows back to the data layer however the lookup leaves.
class UnitConversionRows {
public:
    explicit UnitConversionRows(DataLayerRef dataLayer) : dataLayer_(std::move(dataLayer)) {}
    ~UnitConversionRows() { Release(); }
    UnitConversionRows(const UnitConversionRows&) = delete;
    UnitConversionRows& operator=(const UnitConversionRows&) = delete;

    Recordset* Open(const std::string& sql) {
        Release();
        rs_ = dataLayer_->GetRecordset(sql);
        // The pointer stays owned by this object and is valid until the next Open or the
        // destructor.
        return rs_ && !rs_->Eof() ? rs_.get() : nullptr;
    }

private:
    void Release() noexcept {
        // Runs from the destructor, so an error of Dispose must not escape.
        try {
            if (rs_) dataLayer_->Dispose(rs_);
        } catch (...) {
        }
        rs_.reset();
    }

    DataLayerRef dataLayer_;
    RecordsetRef rs_;
};

} // namespace

double UnitConversionFactor(IHostEngine& engine, int32_t productId, const std::string& unitA,
                            const std::string& unitB) {
    if (unitA == unitB || productId == 0 || unitA.empty() || unitB.empty()) return 0;
    DataLayerRef dataLayer = engine.DataLayer();
    if (!dataLayer) RaiseError(vberr::ObjectVariableNotSet);
    // A row may list the pair in either order, so both are searched.
    const std::string units = "((Unit1=" + SqlQuote(unitA) + " AND Unit2=" + SqlQuote(unitB) + ") OR (Unit2=" +
                              SqlQuote(unitA) + " AND Unit1=" + SqlQuote(unitB) + "))";

    UnitConversionRows rows(dataLayer);
    Recordset* rs = rows.Open("SELECT * FROM orgProductUnitConversion WHERE ProductID=" + std::to_string(productId) +
                              " AND " + units + " ORDER BY ProductID desc");
    if (!rs)
        rs = rows.Open("SELECT * FROM orgProductUnitConversion WHERE (ProductID =0 OR ProductID is Null) AND " + units +
                       " ORDER BY ProductID desc");
    if (!rs) return 0;

    // Quantities follow the order of the units. For a row of 1 KG = 1000 G, unitA "KG" and unitB
    // "G" give 1 / 1000 = 0.001; swapped, they give 1000 / 1 = 1000.
    const bool asWritten = StrEquals(Str(rs->Value("Unit1")), unitA, vbTextCompare);
    const double q1 = engine.GetValue(rs->Value(asWritten ? "UnitQty1" : "UnitQty2"));
    const double q2 = engine.GetValue(rs->Value(asWritten ? "UnitQty2" : "UnitQty1"));
    // A zero quantity on either side counts as no conversion, which also avoids dividing by zero.
    return q1 != 0 && q2 != 0 ? q1 / q2 : 0;
}

double UnitCoefficient(int32_t productId, const std::string& lineUnit) {
    IHostEngine& engine = ModelEngine();
    DataLayerRef dl = engine.DataLayer();
    if (!dl) RaiseError(vberr::ObjectVariableNotSet);
    const std::string fiscalUnit = Str(dl->DLookup("UnitFiscal", "orgProduct", "ProductID=" + std::to_string(productId)));
    const double factor = UnitConversionFactor(engine, productId, fiscalUnit, lineUnit);
    // Equal units also arrive here as 0, and 1 is the right coefficient for them.
    return factor != 0.0 ? factor : 1.0;
}

} // namespace fiscora
