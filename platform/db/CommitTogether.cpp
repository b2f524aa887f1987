#include "platform/db/CommitTogether.h"

namespace fiscora {

CommitTogether::CommitTogether(ConnectionRef cn) : cn_(std::move(cn)) {
    if (!cn_ || cn_->InTransaction()) return;
    cn_->BeginWriteTrans(false);
    open_ = true;
}

CommitTogether::~CommitTogether() {
    if (!open_) return;
    try {
        Commit();
    } catch (...) {
        // A commit that cannot be made leaves nothing half-written.
        try {
            cn_->RollbackTrans();
        } catch (...) {
        }
    }
}

void CommitTogether::Commit() {
    if (!open_) return;
    open_ = false;
    cn_->CommitTrans();
}

} // namespace fiscora
