#pragma once
// `awaiting --ask` records the stamps the service says it holds for
// documents whose answer was lost, through the stamp road itself: each
// document's stamping driver takes its claim (no other run races it), asks
// the service again what it holds for the text sent, and records that stamp
// on that document only, with its files and its mail, sending nothing
// (core/stamp/StampExchange.h). Nothing here writes a stamp of its own.
#include "core/stamp/StampClaim.h"

#include <memory>
#include <string>
#include <vector>

namespace fiscora {
class HostEngine;
} // namespace fiscora

namespace fiscora::cli {

// A document whose stamp the service holds, and what became of it.
struct AwaitedStampRecording {
    StampClaim::Awaiting awaiting;
    std::string uuid;        // the stamp the service holds ("" when unread)
    bool recorded = false;   // the host's row records that stamp now
    std::string mailOwed;    // recorded: why its mail is still owed ("" when none is)
    std::string why;         // not recorded: why, as a person reads it
};

// Records each stamp through the driver of the road its awaited text goes
// down: a text sealed in 3.2 by the 3.2 driver, any other by the driver of
// the version the host issues ("CFDIAnexo20"), as a `stamp` run over that
// document would: its XML, HTML and PDF written and its mail sent, or left
// owed with the reason.
void RecordStampsTheServiceHolds(const std::shared_ptr<HostEngine>& engine,
                                 std::vector<AwaitedStampRecording>& documents);

} // namespace fiscora::cli
