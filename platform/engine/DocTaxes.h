#pragma once
// The tax collection of the host's document-calculation library (`DocTaxes`)
// and its entries (`DocTax`): the type of the `ImpuestosTrasladados` and
// `ImpuestosRetenidos` of documents and document lines.
//
// The calculation library belongs to the host. The component only needs what
// is declared here; `MemoryDocTaxes` / `MemoryDocTax` are a plain in-memory
// implementation that the reference host's calculation and the tests fill, and
// that a line creates when its tax field is read before anything was set.
#include "platform/runtime/Variant.h"

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fiscora {

// One tax of a collection.
class DocTax : public Object {
public:
    std::string TypeName() const override { return "DocTax"; }

    // Key under which the entry is filed in its collection.
    virtual const std::string& Key() const = 0;
    virtual void SetKey(std::string key) = 0;

    // CFDI view of the tax: base, tax code ("001", "002", "003"), factor type
    // ("Tasa", "Cuota", "Exento"), rate or quota as a fraction (0.16), amount.
    virtual double Base() const = 0;
    virtual void SetBase(double v) = 0;
    virtual const std::string& Impuesto() const = 0;
    virtual void SetImpuesto(std::string v) = 0;
    virtual const std::string& TipoFactor() const = 0;
    virtual void SetTipoFactor(std::string v) = 0;
    virtual double TasaOCuota() const = 0;
    virtual void SetTasaOCuota(double v) = 0;
    virtual double Importe() const = 0;
    virtual void SetImporte(double v) = 0;

    // Host view: name of the tax ("IVA", "IVA Exento", a local tax name...),
    // regional tax id (above 0 for a local tax), local-tax flag (1 marks a
    // local tax), local rate as a fraction and local amount.
    virtual const std::string& TaxName() const = 0;
    virtual void SetTaxName(std::string v) = 0;
    virtual int16_t RegionalTaxID() const = 0;
    virtual void SetRegionalTaxID(int16_t v) = 0;
    virtual int16_t LocalTax() const = 0;
    virtual void SetLocalTax(int16_t v) = 0;
    virtual double LocalRate() const = 0;
    virtual void SetLocalRate(double v) = 0;
    virtual double LocalAmount() const = 0;
    virtual void SetLocalAmount(double v) = 0;

    // Late-bound access by property name (case-insensitive). The names of the
    // typed members above reach them; any other name (the layout texts
    // "ImpuestoTrasladadoTasa", "ImpuestoTrasladadoMonto", "Nombre", ...) is
    // a free property of the entry. The 3.2 layouts' names are one stored
    // value each: "Nombre" = "ImpuestoTrasladadoNombre" =
    // "ImpuestoRetenidoNombre" (never set: IVA, IEPS or ISR by `Impuesto`,
    // else `TaxName`), "Tasa" = "ImpuestoTrasladadoTasa" (never set:
    // `TasaOCuota` x 100), "Monto" = "ImpuestoTrasladadoMonto" =
    // "ImpuestoRetenidoMonto" (never set: `Importe`); "TaxBase" is `Base`.
    // An unknown name reads as Empty.
    virtual Variant Value(const std::string& name) const = 0;
    virtual void SetValue(const std::string& name, const Variant& value) = 0;
};

// The tax collection.
class DocTaxes : public Object {
public:
    std::string TypeName() const override { return "DocTaxes"; }

    virtual int32_t Count() const = 0;
    // A 1-based position or a key (case-insensitive). A missing key gives
    // Nothing; a position outside 1..Count raises 9.
    virtual std::shared_ptr<DocTax> Item(const Variant& indexOrKey) const = 0;
    // Files a new entry under `key` and returns it. "IDNew" is replaced by the
    // first free key "ID" followed by a number counting up from Count + 1, and
    // written back into `key`. A key already present raises 457.
    virtual std::shared_ptr<DocTax> Add(std::string& key) = 0;
    std::shared_ptr<DocTax> Add(const std::string& key) {
        std::string k = key;
        return Add(k);
    }
    // Removes the entry under that key or at that position; later positions
    // move down. A missing key raises 5, a bad position 9.
    virtual void Remove(const Variant& indexOrKey) = 0;

    // Sum of the amounts (`Importe`) of every entry.
    virtual double TotalAmount() const = 0;
    double Total() const { return TotalAmount(); }
    // Sum of the local amounts of the entries that are local taxes
    // (`LocalTax` not 0 or `RegionalTaxID` above 0).
    virtual double LocalTotal() const = 0;

    // Enumeration in collection order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::shared_ptr<DocTax>;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;
        const_iterator() = default;
        const_iterator(const DocTaxes* owner, int32_t pos) : owner_(owner), pos_(pos) {}
        value_type operator*() const { return owner_->Item(Variant(pos_)); }
        const_iterator& operator++() { ++pos_; return *this; }
        const_iterator operator++(int) { auto t = *this; ++pos_; return t; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.pos_ == b.pos_; }
    private:
        const DocTaxes* owner_ = nullptr;
        int32_t pos_ = 1;
    };
    const_iterator begin() const { return const_iterator(this, 1); }
    const_iterator end() const { return const_iterator(this, Count() + 1); }
};

// ---- Plain in-memory implementation ----------------------------------------

class MemoryDocTax : public DocTax {
public:
    const std::string& Key() const override { return key_; }
    void SetKey(std::string key) override { key_ = std::move(key); }
    double Base() const override { return base_; }
    void SetBase(double v) override { base_ = v; }
    const std::string& Impuesto() const override { return impuesto_; }
    void SetImpuesto(std::string v) override { impuesto_ = std::move(v); }
    const std::string& TipoFactor() const override { return tipoFactor_; }
    void SetTipoFactor(std::string v) override { tipoFactor_ = std::move(v); }
    double TasaOCuota() const override { return tasaOCuota_; }
    void SetTasaOCuota(double v) override { tasaOCuota_ = v; }
    double Importe() const override { return importe_; }
    void SetImporte(double v) override { importe_ = v; }
    const std::string& TaxName() const override { return taxName_; }
    void SetTaxName(std::string v) override { taxName_ = std::move(v); }
    int16_t RegionalTaxID() const override { return regionalTaxID_; }
    void SetRegionalTaxID(int16_t v) override { regionalTaxID_ = v; }
    int16_t LocalTax() const override { return localTax_; }
    void SetLocalTax(int16_t v) override { localTax_ = v; }
    double LocalRate() const override { return localRate_; }
    void SetLocalRate(double v) override { localRate_ = v; }
    double LocalAmount() const override { return localAmount_; }
    void SetLocalAmount(double v) override { localAmount_ = v; }

    Variant Value(const std::string& name) const override;
    void SetValue(const std::string& name, const Variant& value) override;

private:
    std::string key_;
    double base_ = 0.0;
    std::string impuesto_;
    std::string tipoFactor_;
    double tasaOCuota_ = 0.0;
    double importe_ = 0.0;
    std::string taxName_;
    int16_t regionalTaxID_ = 0;
    int16_t localTax_ = 0;
    double localRate_ = 0.0;
    double localAmount_ = 0.0;
    // Free properties set by name, in the order first set.
    std::vector<std::pair<std::string, Variant>> extra_;
};

class MemoryDocTaxes : public DocTaxes {
public:
    int32_t Count() const override { return static_cast<int32_t>(items_.size()); }
    std::shared_ptr<DocTax> Item(const Variant& indexOrKey) const override;
    std::shared_ptr<DocTax> Add(std::string& key) override;
    using DocTaxes::Add;
    void Remove(const Variant& indexOrKey) override;
    double TotalAmount() const override;
    double LocalTotal() const override;

private:
    // Position (0-based) of the entry under key, or -1.
    int32_t Find(const std::string& key) const;
    std::vector<std::shared_ptr<DocTax>> items_;
};

// A new, empty host tax collection (the in-memory implementation).
std::shared_ptr<DocTaxes> NewDocTaxes();

} // namespace fiscora
