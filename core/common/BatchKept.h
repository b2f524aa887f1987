#pragma once
// What a batch keeps on its thread for one host engine: answers that cannot
// change while it runs. The first `Begin` and the last `End` start it empty,
// as does a call for another engine; outside a batch nothing is kept.
namespace fiscora {

class IHostEngine;

template <class Rows>
class BatchKept {
public:
    void Begin() {
        if (batches_++ == 0) Clear();
    }
    void End() {
        if (--batches_ == 0) Clear();
    }
    // Lets the kept rows go; the batch goes on.
    void Clear() {
        engine_ = nullptr;
        rows_ = Rows{};
    }
    // The rows kept for `engine`, or nullptr outside a batch.
    Rows* For(const IHostEngine& engine) {
        if (batches_ == 0) return nullptr;
        if (engine_ != &engine) {
            Clear();
            engine_ = &engine;
        }
        return &rows_;
    }

private:
    int batches_ = 0;  // Batch objects alive on the thread
    const IHostEngine* engine_ = nullptr;
    Rows rows_;
};

} // namespace fiscora
