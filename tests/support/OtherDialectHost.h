/*
 * Code that asks this data layer for its dialect gets the number given at construction, while the
 * wrapped layer still does the work. Calls that run a query add its text to a public list, then
 * pass it on unaltered, so SQL written for the reported dialect still has to run on the inner
 * database. The engine hands out this layer in place of its inner engine's, and a test searches
 * the list afterwards.
 */
#pragma once
// A reference host whose data layer reports another SQL dialect (DBEngine)
// and keeps every statement it is given, for the loaders' dialect tests.
#include "platform/engine/IDataLayer.h"
#include "tests/gate/ForwardingEngine.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace fiscora::test {

// The reference host's data layer, reporting another dialect and keeping
// every statement it is given.
class OtherDialectDataLayer : public IDataLayer {
public:
    OtherDialectDataLayer(DataLayerRef inner, int dialect) : inner_(std::move(inner)), dialect_(dialect) {}
    std::vector<std::string> statements;

    RecordsetRef GetRecordset(const std::string& sql, const Variant& flag, const Variant& flag2) override {
        // Kept before the call is forwarded, so a statement that fails in the inner layer is still
        // in the list.
        statements.push_back(sql);
        return inner_->GetRecordset(sql, flag, flag2);
    }
    Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) override {
        // The inner layer gets the three parts, not this text, which is put together for the list
        // alone: Name, docX and ID = 5 are kept as "SELECT Name FROM docX WHERE ID = 5".
        statements.push_back("SELECT " + field + " FROM " + table + " WHERE " + criteria);
        return inner_->DLookup(field, table, criteria);
    }
    Variant ExecuteScalar(const std::string& sql) override {
        statements.push_back(sql);
        return inner_->ExecuteScalar(sql);
    }
    long ExecuteNonQuery(const std::string& sql) override {
        statements.push_back(sql);
        return inner_->ExecuteNonQuery(sql);
    }
    Variant ExecuteTempTable(const std::string& sql) override {
        statements.push_back(sql);
        return inner_->ExecuteTempTable(sql);
    }
    void Dispose(RecordsetRef& rs) override { inner_->Dispose(rs); }
    void Dispose(Variant& rs) override { inner_->Dispose(rs); }
    int DBEngine() const override { return dialect_; }
    // Statements run directly on this connection bypass the list.
    ConnectionRef cn() override { return inner_->cn(); }
    RecordsetRef GetRecordsetWithParameter_Improved(const std::string& sql, Variant& id, int16_t mode) override {
        statements.push_back(sql);
        return inner_->GetRecordsetWithParameter_Improved(sql, id, mode);
    }
    bool FieldExistsInQuery(const std::string& sql, const std::string& field) override {
        // Field probes are forwarded without being kept, so Sent does not see them.
        return inner_->FieldExistsInQuery(sql, field);
    }
    bool FieldExistsInQuery_Improved(std::string& queryName, const std::string& field) override {
        return inner_->FieldExistsInQuery_Improved(queryName, field);
    }

    bool Sent(const std::string& piece) const {
        // Case and spacing must match exactly, and an earlier statement still counts, since
        // nothing here empties the list.
        return std::any_of(statements.begin(), statements.end(),
                           [&](const std::string& s) { return s.find(piece) != std::string::npos; });
    }

private:
    DataLayerRef inner_;
    int dialect_;
};

class OtherDialectEngine : public ForwardingEngine {
public:
    OtherDialectEngine(HostEngineRef inner, std::shared_ptr<OtherDialectDataLayer> layer)
        : ForwardingEngine(std::move(inner)), layer_(std::move(layer)) {}
    DataLayerRef DataLayer() override { return layer_; }

private:
    // Shared, so a test can hold the same layer and read its statements.
    std::shared_ptr<OtherDialectDataLayer> layer_;
};

} // namespace fiscora::test
