#pragma once
// Another side's bytes, from the client that received them to the sink.
//
// The body of a service's answer, each field parsed out of it, a header, the
// address a redirect pointed to, a mail server's reply, an entry of the
// service's list of suppliers' requests: bytes this system did not write.
// They are held as `ForeignBytes` from the web and mail clients on, and
// become text for a row, a log or a screen only through the seam
// (`Shown`, which is `FromAnotherSide`): there is no conversion to a string
// and no accessor that hands the bytes over, save the narrow readings below,
// each named for what its caller does with them.
//
// A writer that takes `ForeignText` or the host's own words cannot be handed
// a field by mistake: a change that reads a new field and writes it without
// the seam does not compile.
#include "platform/runtime/ForeignText.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace fiscora {

class ForeignBytes {
public:
    ForeignBytes() = default;

    // What arrived from another side: made by the clients that receive it,
    // by a parser reading a field out of an answer, and by tests.
    static ForeignBytes Received(std::string bytes) { return ForeignBytes(std::move(bytes)); }

    // The seam: the bytes fit for a row, a log or a screen (secrets masked,
    // controls escaped, one line), at most `limit` characters.
    ForeignText Shown(std::size_t limit = kForeignLineLimit) const { return FromAnotherSide(bytes_, limit); }
    // What a log says of an answer that is not the documented one: its kind
    // and size, never its text.
    std::string Described() const { return DescribedAnswer(bytes_); }

    std::size_t Size() const { return bytes_.size(); }
    bool Empty() const { return bytes_.empty(); }

    // Readings that tell nothing of the bytes but a verdict.
    bool Equals(std::string_view word) const { return bytes_ == word; }
    bool StartsWith(std::string_view word) const { return bytes_.substr(0, word.size()) == word; }
    bool Contains(std::string_view word) const { return bytes_.find(word) != std::string::npos; }
    // The bytes as a whole number (blanks around it allowed); none when they
    // are not one.
    std::optional<long long> AsInteger() const;

    // The bytes handed to a parser or a decoder (XML, JSON, Base64, a
    // status word classified), whose results are `ForeignBytes` again or the
    // verdict of a check, or, once checked to be the document's own stamp,
    // the stamped document itself. The callers are listed by
    // tests/runtime/test_foreign_bytes_readers.cpp: a new one is a decision.
    std::string_view BytesToParse() const { return bytes_; }
    // The bytes sent on, as they came, to the service that made them or its
    // peer (the signer's signed text put into the next request): a request's
    // body, never a row, a log or a screen. Listed with the parsers' callers.
    std::string_view BytesToSendOn() const { return bytes_; }

    friend bool operator==(const ForeignBytes&, const ForeignBytes&) = default;

private:
    explicit ForeignBytes(std::string bytes) : bytes_(std::move(bytes)) {}
    std::string bytes_;
};

} // namespace fiscora
