#pragma once
// A key container held by one document's exchange: registered with the
// process's scrubber while any exchange holds it, forgotten once the last
// one that holds it ends, so the secrets the scrubber keeps are those the
// run still uses, not one per document cancelled.
#include <string>

namespace fiscora::cancel {

class KeyContainerHold {
public:
    KeyContainerHold() = default;
    KeyContainerHold(const KeyContainerHold&) = delete;
    KeyContainerHold& operator=(const KeyContainerHold&) = delete;
    ~KeyContainerHold();

    // Holds `container` (a failure's text or an empty one holds nothing); a
    // second call lets the first go.
    void Hold(const std::string& container);

private:
    void Release();
    std::string held_;
};

} // namespace fiscora::cancel
