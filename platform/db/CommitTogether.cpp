#include "platform/db/CommitTogether.h"

#include "platform/runtime/ComError.h"

namespace fiscora {

namespace {

constexpr const char* kSavepoint = "fiscora_all_or_nothing";

constexpr const char* kTransactionLostText =
    "La base de datos deshizo la transacci\xC3\xB3n (disco lleno o error de E/S): no se guard\xC3\xB3 nada de ella";

} // namespace

CommitTogether::CommitTogether(ConnectionRef cn, Mode mode) : cn_(std::move(cn)), mode_(mode) {
    if (!cn_) return;
    if (cn_->InTransaction()) {
        if (mode_ != Mode::AllOrNothing) return;
        cn_->Execute(std::string("SAVEPOINT ") + kSavepoint);
        savepoint_ = true;
        open_ = true;
        return;
    }
    cn_->BeginWriteTrans(false);
    open_ = true;
}

CommitTogether::~CommitTogether() {
    if (!open_) return;
    if (mode_ == Mode::AllOrNothing) {
        // Not committed: an error or an exception on the way.
        Rollback();
        return;
    }
    try {
        Commit();
    } catch (...) {
        // A commit that cannot be made leaves nothing half-written.
        try {
            if (cn_->InTransaction()) cn_->RollbackTrans();
        } catch (...) {
        }
    }
}

void CommitTogether::Commit() {
    if (!open_) return;
    if (!cn_->InTransaction()) {
        // SQLite rolled the transaction back by itself: the writes before
        // are lost, and those after it stand alone.
        open_ = false;
        RaiseError(5, kTransactionLostText, "CommitTogether");
    }
    if (savepoint_) {
        open_ = false;
        cn_->Execute(std::string("RELEASE ") + kSavepoint);
        return;
    }
    open_ = false;
    cn_->CommitTrans();
}

void CommitTogether::Rollback() {
    if (!open_) return;
    open_ = false;
    try {
        if (!cn_->InTransaction()) return;
        if (savepoint_) {
            cn_->Execute(std::string("ROLLBACK TO ") + kSavepoint);
            cn_->Execute(std::string("RELEASE ") + kSavepoint);
        } else if (mode_ == Mode::AllOrNothing) {
            cn_->RollbackTrans();
        } else {
            // Grouped writes stand as they would alone.
            try {
                cn_->CommitTrans();
            } catch (...) {
                cn_->RollbackTrans();
            }
        }
    } catch (...) {
    }
}

} // namespace fiscora
