#pragma once
// The reference host's data layer over SQLite. It reports DBEngine 1 (the Jet
// dialect: True/False literals, IIF, Format, SELECT ... INTO a work table)
// and takes the SQL Server shapes as well; every statement passes through
// SqlTranslator before SQLite runs it.
#include "platform/db/SqliteConnection.h"
#include "platform/engine/IDataLayer.h"

#include <memory>

namespace fiscora {

class HostDataLayer : public IDataLayer {
public:
    static constexpr int kDBEngine = 1;

    explicit HostDataLayer(std::shared_ptr<SqliteConnection> connection);

    RecordsetRef GetRecordset(const std::string& sql, const Variant& flag = Variant(),
                              const Variant& flag2 = Variant()) override;
    Variant DLookup(const std::string& field, const std::string& table, const std::string& criteria) override;
    Variant ExecuteScalar(const std::string& sql) override;
    long ExecuteNonQuery(const std::string& sql) override;
    long ExecuteNonQueryWithValues(const std::string& sql, const std::vector<Variant>& values) override;
    Variant ExecuteTempTable(const std::string& sql) override;
    void Dispose(RecordsetRef& rs) override;
    void Dispose(Variant& rs) override;
    int DBEngine() const override { return kDBEngine; }
    ConnectionRef cn() override { return connection_; }
    RecordsetRef GetRecordsetWithParameter_Improved(const std::string& sql, Variant& id, int16_t mode) override;
    bool FieldExistsInQuery(const std::string& sql, const std::string& field) override;
    bool FieldExistsInQuery_Improved(std::string& queryName, const std::string& field) override;

    const std::shared_ptr<SqliteConnection>& Connection() const { return connection_; }

    // The SELECT that DLookup runs.
    static std::string LookupSql(const std::string& field, const std::string& table, const std::string& criteria);

private:
    std::shared_ptr<SqliteConnection> connection_;
};

} // namespace fiscora
