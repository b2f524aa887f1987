#pragma once
// Room core/outcome/: what a document is when a command ends, and what that
// command's run did to it, read in one place for every command that stamps,
// cancels or asks (`stamp`, `cancel`, `call`, `status`, `awaiting`): their
// rows, lines, counts and exit codes are told from it. It may include
// core/stamp/ and core/cancel/ (and the rooms below them); no room includes it.
//
// The outcome is read from the document as it stands at the end (its host
// row, its stamping record: claim, owner and send mark, its cancellation
// mark) and from what this process noted on the way (the stamps the answer
// to its own request made, the cancellation requests it sent or was refused
// because another run held the document). A row this run wrote is no proof
// that its request made the stamp or the cancellation there.
#include "core/stamp/StampClaim.h"

#include <optional>
#include <string>

namespace fiscora {

class DocumentOutcome {
public:
    enum class Kind {
        // ---- Stamp side ----
        Stamped,        // stamped by the answer to this run's own request ("Timbrado")
        StampedBefore,  // found stamped, or its stamp learnt from the service and recorded now
        HeldElsewhere,  // another live run holds it at this run's end
        NotSent,        // sealed (or its request refused before it left): nothing reached the service
        Awaiting,       // its text may be at the service: the service's word is awaited
        NotProcessed,   // a stop, or a lock that ended the batch, left it untouched
        Failed,         // refused, or failed on the way (the text says why)
        // ---- Cancellation side ----
        Cancelled,        // cancelled by this run's request
        CancelledBefore,  // cancelled before the run, by another run, or by an earlier request
        CancelInProcess,  // the service took the request: the receiver's answer is awaited
        CancelAwaiting,   // the request may be at the service: its word is awaited
        CancelHeldElsewhere,  // another live run holds the document at this run's end
        CancelNotSent,    // no request of this run left (the text says why)
        CancelRefused,    // the service (or the host) refused it
    };

    // What the stamp side asks of one document of a run.
    struct StampAsked {
        bool stampedBeforeRun = false;  // its row held a stamp when the run began
        // The text of the row the batch marked failed ("" when none).
        std::string failedRow;
        bool rowFailed = false;
        // The run stopped (Ctrl-C, SIGTERM), or a lock another process held
        // ended its batch: an untouched document is not processed.
        bool stopped = false;
        bool interrupted = false;
    };
    static DocumentOutcome OfStamp(const StampKey& key, const StampAsked& asked);
    // What the stamp side reads of the document's own CFDI row; a command
    // that read the row at its end already hands it over instead of having
    // it read again.
    struct StampRow {
        bool found = false;
        int status = 0;
        std::string error;
    };
    static DocumentOutcome OfStamp(const StampKey& key, const StampAsked& asked, const StampRow& row);

    // What the cancellation side asks of one document of a run.
    struct CancelAsked {
        bool cancelledBeforeRun = false;  // its row was cancelled when the run began
        std::string version;              // "4.0", "3.3" or "3.2": the road it went down
        // The text of the row the driver marked failed ("" when none).
        std::string failedRow;
        // The run stopped (Ctrl-C, SIGTERM): a document its row shows
        // untouched since the run began (`atStart`) is not processed.
        bool stopped = false;
        struct RowState {
            int cancelled = 0;
            std::string error;
        };
        std::optional<RowState> atStart;
    };
    static DocumentOutcome OfCancellation(const StampKey& key, const CancelAsked& asked);

    Kind kind = Kind::Failed;
    // What its line and its row say after its name.
    std::string text;

    // Whether the outcome is settled for the run's exit code (0 when every
    // document's is): stamped or cancelled (by it or before), or a
    // cancellation the receiver is to answer.
    bool Settled() const;

private:
    // Where the document's cancellation stands, before what the run noted beside it.
    static DocumentOutcome CancellationOutcome(const StampKey& key, const CancelAsked& asked);
};

// The text of a document another live run holds now, after its name (""
// when none does): "está en proceso en otra ejecución; no se envió a timbrar
// en esta (la tiene hasta <fecha y hora locales> a más tardar)".
std::string HeldElsewhereReason(const StampKey& key);

// What a line says of a document the run found stamped already, and of one
// whose stamp the service held already (learnt now, recorded by this run).
inline constexpr const char* kStampedBeforeText = "Ya estaba timbrado";
inline constexpr const char* kStampLearntText =
    "Ya estaba timbrado: el servicio ya ten\xC3\xAD" "a su timbre (de un env\xC3\xADo anterior); se registr\xC3\xB3 ahora";
inline constexpr const char* kCancelledBeforeText = "Ya estaba cancelado";

} // namespace fiscora
