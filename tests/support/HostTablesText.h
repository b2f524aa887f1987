#pragma once
// Every text the host's database holds, for a test that looks for what must
// never be stored: each table's every non-empty value, "table.column: value"
// a line.
#include "platform/engine/IDataLayer.h"
#include "platform/runtime/Strings.h"

#include <string>
#include <vector>

namespace fiscora::test {

inline std::string HostTablesText(IDataLayer& data) {
    std::vector<std::string> tables;
    RecordsetRef names = data.GetRecordset("SELECT name FROM sqlite_master WHERE type = 'table'");
    for (; !names->Eof(); names->MoveNext()) tables.push_back(Str(names->Value("name")));
    data.Dispose(names);
    std::string all;
    for (const std::string& table : tables) {
        RecordsetRef rs = data.GetRecordset("SELECT * FROM \"" + table + "\"");
        for (; !rs->Eof(); rs->MoveNext())
            for (const auto& field : rs->GetFields()->All()) {
                const std::string value = Str(field->Value());
                if (!value.empty()) all += table + "." + field->Name() + ": " + value + "\n";
            }
        data.Dispose(rs);
    }
    return all;
}

} // namespace fiscora::test
