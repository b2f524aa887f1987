#pragma once
// The per-thread settings block: one copy per host thread, shared by every
// object of the component created on that thread, all fields zero, empty or
// nothing until the host sets a property or an operation writes them. The
// host fills the settings part through clsMain's properties; the other code
// reads and writes the fields directly (Settings().gSoftwareType ...).
//
// Flags are plain bools here; where they cross the host interface as the
// 16-bit Boolean they read -1 for true.
#include <cstdint>
#include <memory>
#include <string>

namespace fiscora {

class IHostEngine;
class IConnection;
using HostEngineRef = std::shared_ptr<IHostEngine>;
using ConnectionRef = std::shared_ptr<IConnection>;

struct ThreadSettings {
    HostEngineRef gQuindleLib;           // the host engine (QuindleLib property only)
    ConnectionRef gConn;                 // the host's open connection (Conn property only)
    int32_t gCFDIBusinessEntityID = 0;   // issuing business entity
    bool gStopRequest = false;           // the user asked to stop the batch
    std::string gDestinationDirectory;   // output folder of the batch, ending in "\"
    int16_t gSoftwareType = 0;           // 9 Orvan9, 10 QD engine, 1 host chooses the action
    std::string gSoftwareVersion;        // version of the calling program
    bool gTestMode = false;              // test stamping
    std::string gLogoEmpresa;            // path of the company logo
    int32_t gPrintFormatID = 0;          // print format of the batch; 0 not chosen yet
    bool gBusy = false;                  // a stamping batch is running
    bool gMustRefreshList = false;       // the host should reload its list (only ever set)
    std::string gFileCER;                // CSD certificate path
    std::string gFileKEY;                // CSD private-key path
    std::string gCSDPassword;            // the key's password, deciphered (never logged)
    bool gOpenPDF = false;               // after-process actions
    bool gOpenHTML = false;
    bool gOpenXML = false;
    bool gEmailFiles = false;
    bool gEmailPDF = false;
    bool gEmailHTML = false;
    bool gEmailXML = false;
    std::string gMailFailure;            // why this thread's last mail did not go ("" when it did)
    bool gShowMsg = false;               // show the optional message boxes
    bool gSDKMode = false;               // silent road

    // This thread's block (the same as Settings()).
    static ThreadSettings& Current();
};

// This thread's block.
ThreadSettings& Settings();

// Shorthands for the two object references (nullptr until the host sets them).
HostEngineRef gQuindleLib();
ConnectionRef gConn();
// The host engine of this thread; raises 91 (object variable not set) when
// the host has not set it.
HostEngineRef RequireQuindleLib();

// The two per-thread id cells: the current document id (set by the batch
// drivers and the status validation before they work on a document) and the
// selected document id (set by the progress window from the row the user
// picks). Both read 0 until set.
struct ThreadIdCells {
    int32_t CurrentDocumentID = 0;
    int32_t SelectedDocumentID = 0;
};
ThreadIdCells& IdCells();
inline int32_t CurrentDocumentID() { return IdCells().CurrentDocumentID; }
inline int32_t SelectedDocumentID() { return IdCells().SelectedDocumentID; }
inline void SetCurrentDocumentID(int32_t id) { IdCells().CurrentDocumentID = id; }
inline void SetSelectedDocumentID(int32_t id) { IdCells().SelectedDocumentID = id; }

} // namespace fiscora
