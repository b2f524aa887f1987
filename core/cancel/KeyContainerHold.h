#pragma once
// A key container held by one document's exchange: registered with the
// process's scrubber while any exchange holds it, forgotten once the last
// one that holds it ends, so the secrets the scrubber keeps are those the
// run still uses, not one per document cancelled.
#include <cstddef>
#include <string>

namespace fiscora::cancel {

class KeyContainerHold {
public:
    KeyContainerHold() = default;
    KeyContainerHold(const KeyContainerHold&) = delete;
    KeyContainerHold& operator=(const KeyContainerHold&) = delete;
    ~KeyContainerHold();

    // Holds `container` when it is one (`IsKeyContainer`): a failure's text,
    // an empty one or any other answer holds nothing; a second call lets the
    // first go.
    void Hold(const std::string& container);
    // Whether the key-container service's answer is a key container: the
    // Base64 of one PKCS#12 structure, at most kLongestKeyContainer
    // characters. Only such a one is registered as a secret: any other
    // answer is another side's text, never a secret to search every text
    // for (a megabyte of it would cost every search that much).
    static bool IsKeyContainer(const std::string& answer);
    // A seal's key and certificate in a container take a few kilobytes.
    static constexpr size_t kLongestKeyContainer = 16 * 1024;

private:
    void Release();
    std::string held_;
};

} // namespace fiscora::cancel
