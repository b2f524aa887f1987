#pragma once
// Lookups a batch repeats for every document and every line though their
// answers cannot change while it runs: the product catalogue's keys, the
// modules' parameters, grid settings and print formats, currencies, a
// template's namespaces, a customer's template, a company's RFC and postal
// code, a document's own module and business entity, a line's document, the
// authority's regime catalogues, and the issuing company's rows the loaders
// read whole (a batch writes its documents' stamp rows, never these).
// While a `Batch` lives on the thread the answers read are kept per engine
// and criteria, and the last one to end lets them go; outside a batch, or
// for any other table or column, every call reads the host. Each call keeps
// its own host function's answer (Dlookupvalue's 0 for a missing row is not
// DLookup's Null). A `Batch` also keeps the configuration switches' file as
// the batch first read it (IsTestStamping in core/common/modMain.h), and whether a
// table or view exists (the host's custom line view).
#include "platform/runtime/Variant.h"

#include <optional>
#include <string>
#include <vector>

namespace fiscora {

class IHostEngine;

class BatchLookups {
public:
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };

    // engine.Dlookupvalue(field, table, criteria).
    static Variant Dlookupvalue(IHostEngine& engine, const std::string& field, const std::string& table,
                                const std::string& criteria);
    // engine.DataLayer()->DLookup(field, table, criteria).
    static Variant DLookup(IHostEngine& engine, const std::string& field, const std::string& table,
                           const std::string& criteria);

    // engine.TableExists(name). No step of a batch creates or drops a table
    // or view, so within a batch the answer is kept by the name as written.
    static bool TableExists(IHostEngine& engine, const std::string& name);

    // The named columns of the first row `sql` reads, or nullopt when it
    // reads none. For statements on rows no step of a batch writes (the
    // issuing company's main information and stamp settings): kept per
    // batch by the statement's text; outside a batch read each time. A
    // column the row lacks raises, and nothing is kept.
    static std::optional<std::vector<Variant>> FirstRow(IHostEngine& engine, const std::string& sql,
                                                        const std::vector<std::string>& columns);

    // After the template engine wrote a definition row.
    static void Forget();
};

} // namespace fiscora
