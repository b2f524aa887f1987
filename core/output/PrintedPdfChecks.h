#pragma once
// The check of a stamped document's printed PDF (core/output/PrintedPageCheck.h),
// run where it costs the road least. Reading the page costs some milliseconds
// of CPU a document; a batch road lets it run on a thread of its own while the
// road goes on to its next document (most of whose time is spent waiting on
// the PDF renderer), and takes the verdict when it tells the document's
// outcome.
//
// Until its verdict is taken a page is neither handed out nor refused: its
// PDF carries no mark of the stamp (core/output/PrintedFileMark.h), so a mail
// or a later run treats it as a file to make again. The verdict is taken by
// this thread, in the order the checks began:
//   - when the road tells the document's outcome (`SettlePrintedPdfChecks`);
//   - before anything reads a print's verdict or files on this thread (a
//     refusal's reason, a PDF that could not be checked, the files a stamped
//     document lacks, a mail's attachments), which settles every check of the
//     thread first;
//   - when the road's scope ends, whatever way it ends.
// Taking a verdict does what the check in line would have done: a refused
// page's PDF and HTML are removed and the reason kept, a page that could not
// be read keeps its files unmarked with the reason, an accepted one's PDF is
// marked. Then what waited on it runs (`AfterPrintedPdfCheck`).
#include <cstdint>
#include <functional>
#include <string>

namespace fiscora::output {

struct StampedPrint;

// While a road holds this on its thread, the PDFs its files steps print
// (`PdfCheckBeside`) are checked beside it. Its end settles every check
// still open. Scopes nest; only the outermost settles.
class PrintedPdfChecksBeside {
public:
    PrintedPdfChecksBeside();
    ~PrintedPdfChecksBeside();
    PrintedPdfChecksBeside(const PrintedPdfChecksBeside&) = delete;
    PrintedPdfChecksBeside& operator=(const PrintedPdfChecksBeside&) = delete;
    // Whether this thread's road lets checks run beside it.
    static bool Active();

private:
    bool outermost_;
};

// Held by a files step around its PDF: under a road's `PrintedPdfChecksBeside`
// the PDF printed meanwhile is checked beside the road; elsewhere it is
// checked in line, as every other print is.
class PdfCheckBeside {
public:
    PdfCheckBeside();
    ~PdfCheckBeside();
    PdfCheckBeside(const PdfCheckBeside&) = delete;
    PdfCheckBeside& operator=(const PdfCheckBeside&) = delete;
    // Whether the PDF printed now may be checked beside the road.
    static bool Now();

private:
    bool was_;
};

// Checks the PDF at `pdfPath` printed from `print`'s HTML, whose stamp is
// `uuid`, and takes the verdict: why the page is refused ("" when it is not,
// also when it could not be read; then `UncheckedPrintOf` says why).
std::string CheckPrintedPdf(const StampedPrint& print, const std::string& pdfPath, const std::string& uuid);
// The same check begun beside the road (`PdfCheckBeside::Now`); its verdict
// is taken later, as the top of this file says. A check still open for the
// same HTML is settled first.
void BeginPrintedPdfCheck(const StampedPrint& print, const std::string& pdfPath, const std::string& uuid);

// A document's PDF that stands beside its own HTML (marked with `uuid`)
// without a mark of its own: a page no check has passed, as a run killed
// while it read the page leaves it. It is read now, in line, before any road
// keeps it as the document's or mails it, and its verdict taken as for a page
// just printed (refused: kept under its refused name, its HTML removed;
// accepted: marked). The form named is the one its HTML was printed with.
// `xmlPath` is the stamped XML beside them. A PDF in any other state is left
// as it is (the roads that make a form again judge it).
enum class UnreadPdf {
    None,      // no such PDF: none there, or one with a mark
    Accepted,  // read and accepted: it stands as the document's now
    Refused,   // read and refused
    NotRead,   // it could not be read: it stays unmarked (`UncheckedPrintOf`)
};
UnreadPdf ReadUnreadPdf(const std::string& htmlPath, const std::string& pdfPath, const std::string& uuid,
                        const std::string& xmlPath, int32_t documentId, int32_t financialOperationId);

// Whether a check begun for the HTML at `htmlPath` waits for its verdict.
bool PrintedPdfCheckOpen(const std::string& htmlPath);
// Runs `then` once the verdict on the HTML's open check is taken (at once
// when none is open).
void AfterPrintedPdfCheck(const std::string& htmlPath, std::function<void()> then);
// Takes the verdicts of this thread's checks, in order, up to and including
// the one open for the HTML at `htmlPath` (none when none is open for it).
void SettlePrintedPdfChecksThrough(const std::string& htmlPath);
// Takes the verdicts of every check this thread began, in order.
void SettlePrintedPdfChecks();

} // namespace fiscora::output
