/*
 * Fills, recomputes and stores a document's tax lines as one set. Load and LoadAllSystemTaxes
 * append to whatever the collection already holds, while Refresh starts from an empty one and sums
 * the document's items into one line per tax item. A positive DocumentTaxDetailID tells Save that
 * a line claims a stored row; Save reconciles the table with the collection inside one transaction
 * and restores the lines' ids if that fails. The two totals are recomputed by Refresh, and adding
 * lines by other means leaves them as they were.
 */
#include "model/clsDocumentTaxDetails.h"

#include "model/ModelHost.h"
#include "model/PersistedRows.h"
#include "platform/runtime/UserInterface.h"

#include <algorithm>
#include <vector>

namespace fiscora {

void clsDocumentTaxDetails::Clear() { RemoveAllFromFirst(); }

void clsDocumentTaxDetails::Load(int32_t ID) {
    if (ID <= 0) return;
    persisted::LoadRows("SELECT * FROM [docDocumentTaxDetail] WHERE [ID] = " + std::to_string(ID),
                        [this](const Recordset& row) {
                            auto line = Add("ID" + Str(row.Value("DocumentTaxDetailID")));
                            // The line is captured by value, so the returned column writer shares
                            // ownership of it after this outer callback has ended.
                            return [line](const std::string& column, const Variant& v) {
                                line->SetValue(Variant(column), v);
                            };
                        });
}

void clsDocumentTaxDetails::Save(int32_t DocumentID) {
    const DataLayerRef layer = persisted::DataLayer();
    IDataLayer& dl = *layer;
    ConnectionRef cn = dl.cn();
    if (!cn) RaiseError(vberr::ObjectVariableNotSet);

    // The rows of the document that no line of the collection stands for go;
    // the lines' own rows are updated, and lines without a row are inserted.
    std::string keep;
    // Ids 4, 0 and 9 give the list "4, 9"; the line with 0 has no row to protect.
    for (const auto& line : *this) {
        if (line->DocumentTaxDetailID <= 0) continue;
        if (!keep.empty()) keep += ", ";
        keep += std::to_string(line->DocumentTaxDetailID);
    }
    // With no stored line in the collection the NOT IN part is left out, and every row of the
    // document is deleted.
    std::string del = "DELETE FROM docDocumentTaxDetail  WHERE DocumentID = " + std::to_string(DocumentID);
    if (!keep.empty()) del += " AND DocumentTaxDetailID NOT IN (" + keep + ")";

    // Keys as they were, to put back when the transaction is rolled back.
    std::vector<std::pair<std::shared_ptr<clsDocumentTaxDetail>, std::pair<int32_t, int32_t>>> before;
    // Taken before the loop below changes either id; holding the line itself ties each pair to its
    // object rather than to a position.
    for (const auto& line : *this) before.push_back({line, {line->DocumentTaxDetailID, line->DocumentID}});

    cn->BeginTrans();
    try {
        // Must run before the lines are written: rows inserted below have keys that are not in the
        // keep list, so a later delete would remove them again.
        dl.ExecuteNonQuery(del);
        std::vector<int32_t> written;
        for (const auto& line : *this) {
            line->DocumentID = DocumentID;
            // Two lines standing for one row: the second gets a row of its own.
            if (line->DocumentTaxDetailID > 0 &&
                std::find(written.begin(), written.end(), line->DocumentTaxDetailID) != written.end())
                line->DocumentTaxDetailID = 0;
            // A stored line whose row belongs to another document or is gone
            // is written as a new row of this document.
            if (line->DocumentTaxDetailID > 0) {
                // Null here means that the row no longer exists. Either that or a different owner
                // resets the id to 0, which turns the update into an insert.
                const Variant owner = dl.DLookup("DocumentID", "docDocumentTaxDetail",
                                                 "DocumentTaxDetailID = " + std::to_string(line->DocumentTaxDetailID));
                if (owner.IsNull() || CDbl(owner) != DocumentID) line->DocumentTaxDetailID = 0;
            }
            line->SaveRow(true);
            // Recorded after SaveRow, so the list also holds the key a new row has just received.
            written.push_back(line->DocumentTaxDetailID);
        }
        cn->CommitTrans();
    } catch (...) {
        // A failing rollback is swallowed so that the ids are still restored and the caller gets
        // the first error, not this one.
        try {
            cn->RollbackTrans();
        } catch (...) {
        }
        for (auto& [line, ids] : before) {
            line->DocumentTaxDetailID = ids.first;
            line->DocumentID = ids.second;
        }
        throw;
    }
}

void clsDocumentTaxDetails::RemoveDeleted() {
    // Opens no transaction of its own, unlike Save; if one Delete raises, the lines after it are
    // not reached.
    for (const auto& line : NewEnum()) line->Delete();
}

void clsDocumentTaxDetails::Refresh(float DiscountGlobal) {
    // The loop below adds to existing lines, so old ones must go first or their amounts would be
    // counted again.
    Clear();
    TaxAmountTotal = 0.0;
    RetentionAmountTotal = 0.0;
    if (!DocumentItems) RaiseError(vberr::ObjectVariableNotSet);

    for (const auto& item : *DocumentItems) {
        const std::string sql =
            "SELECT * FROM [vwOrvanTaxTypeDetail]  WHERE TaxTypeID =" + std::to_string(item->TaxTypeID);
        const DataLayerRef layer = persisted::DataLayer();
    IDataLayer& dl = *layer;
        RecordsetRef rs;
        persisted::DisposeGuard guard(dl, rs);
        rs = dl.GetRecordset(sql);
        while (!rs->Eof()) {
            const Variant taxItemId = rs->Value("TaxItemID");
            // One line per tax item: if two document items both carry tax item 3, the second finds
            // "ID3" and adds to it.
            const std::string key = "ID" + Str(taxItemId);
            auto tax = Item(Variant(key));
            if (!tax) tax = Add(key);
            const double total = item->Total;
            const double discount = SingleToDouble(item->DiscountPerc);
            // The global discount applies to what the item's own discount left. With Total 200,
            // DiscountPerc 0.1 and DiscountGlobal 0.05, b1 is 180 and b2 is 171; a TaxPerc of 16
            // then adds 27.36 to Amount.
            const double b1 = HostNumber(Variant(total - discount * total));
            const double b2 = HostNumber(Variant(b1 - b1 * SingleToDouble(DiscountGlobal)));
            tax->TaxBase = tax->TaxBase + b2;
            // A Null TaxPerc counts as 0, so the item still raises TaxBase but adds nothing to
            // Amount.
            tax->Amount = tax->Amount + HostNumber(Variant(b2 * CDbl(NullTo(rs->Value("TaxPerc"), Variant(0.0))) / 100.0));
            tax->TaxTypeID = item->TaxTypeID;
            const Variant retention = rs->Value("Retention");
            // Null counts as not set, and the flag is only switched on: one row with it marks the
            // whole summed line.
            if (!retention.IsNull() && CBool(retention)) tax->Retention = true;
            const Variant recargo = rs->Value("Recargo");
            if (!recargo.IsNull() && CBool(recargo)) tax->Recargo = true;
            // These fields are overwritten, not summed, so a line fed by several document items
            // keeps the ids of the last one.
            tax->TaxName = Str(rs->Value("TaxName"));
            tax->DocumentItemID = item->DocumentItemID;
            tax->TaxItemID = CLng(taxItemId);
            rs->MoveNext();
        }
    }

    // Runs once the sums are complete; each line counts in exactly one of the two totals.
    for (const auto& tax : *this) {
        if (tax->Retention)
            RetentionAmountTotal += tax->Amount;
        else
            TaxAmountTotal += tax->Amount;
    }
}

bool clsDocumentTaxDetails::LoadAllSystemTaxes(std::string* error) {
    try {
        const DataLayerRef layer = persisted::DataLayer();
    IDataLayer& dl = *layer;
        RecordsetRef rs;
        persisted::DisposeGuard guard(dl, rs);
        rs = dl.GetRecordset(
            "SELECT engTaxType.TaxTypeID, engTaxType.TaxTypeName, engTax.TaxName, engTaxItem.TaxPerc, "
            "engTaxItem.TaxAmount, engTaxItem.Retention, engTaxItem.IVASobreIEPS, engTaxItem.RegionalTaxID, "
            "engTaxItem.ShowTaxID"
            " FROM ((engTaxType INNER JOIN engTaxTypeItem ON engTaxType.TaxTypeID = engTaxTypeItem.TaxTypeID) "
            "INNER JOIN engTaxItem ON engTaxTypeItem.TaxItemID = engTaxItem.TaxItemID) INNER JOIN engTax ON "
            "engTaxItem.TaxID = engTax.TaxID"
            " ORDER BY engTaxType.TaxTypeID, engTaxItem.TaxItemID");
        while (!rs->Eof()) {
            // Every row becomes a new line, so a tax item used by two tax types is listed twice,
            // once under each.
            auto tax = Add("IDNew");
            tax->TaxTypeID = CLng(rs->Value("TaxTypeID"));
            tax->TaxTypeName = Str(rs->Value("TaxTypeName"));
            tax->TaxName = Str(rs->Value("TaxName"));
            tax->TaxPerc = HostNumber(rs->Value("TaxPerc"));
            tax->TaxAmount = HostNumber(rs->Value("TaxAmount"));
            tax->Retention = CBool(rs->Value("Retention"));
            tax->IVASobreIEPS = CBool(rs->Value("IVASobreIEPS"));
            tax->RegionalTaxID = CInt(Variant(HostNumber(rs->Value("RegionalTaxID"))));
            tax->ShowTaxID = CInt(Variant(HostNumber(rs->Value("ShowTaxID"))));
            rs->MoveNext();
        }
    } catch (const ComError& e) {
        // Only ComError is turned into a message and false; other exceptions pass through to the
        // caller.
        MsgBox(e.Description(), vbInformation, "LoadAllSystemTaxes");
        if (error) *error = e.Description();
        return false;
    }
    return true;
}

} // namespace fiscora
