#pragma once
// The simulator's cancellation services: the key container (PFX) built from
// the key, certificate and password sent, the signing route, the
// cancellation actions of the stamping service ("CANCELAR",
// "CANCELAR_CONSULTAR_ESTADO", "CANCELAR_OBTENER_PENDIENTES",
// "CANCELAR_RESPONDER_CANCELACION") and the authority's SOAP status service
// ("ConsultaCFDIService.svc").
//
// State per UUID (table Cancellation in sim.db), on the server's clock:
//   not requested   "Vigente"; cancellable without acceptance, with
//                   acceptance, or not cancellable (a CFDI that relates to it
//                   and is not cancelled, other than its replacement);
//   pending         the receiver's acceptance is awaited (its pending list);
//                   after 72 hours without an answer it is cancelled;
//   cancelled       without acceptance, accepted, or by the 72-hour rule;
//   rejected        the receiver rejected it;
// and a UUID the server does not know.
//
// Keys, passwords and key containers never reach the request log or a file.
#include <string>

namespace fiscora::sim {

class Simulator;

// The fixed password of every key container the tools service builds.
inline constexpr const char* kSimKeyContainerPassword = "Hb4t8#k-5qw29zd";

// A CFDI the authority knows besides those the server stamped (a CFDI the
// company received from a supplier, for instance).
struct KnownCfdi {
    std::string uuid;
    std::string issuerRfc;
    std::string receiverRfc;
    std::string total = "0";
    std::string relatedTo;          // the UUID this CFDI relates to ("" none)
    int needsAcceptance = -1;       // -1 by the rule (amount and kind), 0 no, 1 yes
};
void RegisterKnownCfdi(Simulator& sim, const KnownCfdi& cfdi);
// Whether cancelling the UUID needs the receiver's acceptance (overrides the rule).
void SetNeedsAcceptance(Simulator& sim, const std::string& uuid, bool needsAcceptance);
// Dates the stamp of the UUID as certified at `certifiedAt` (the server's
// local time, "yyyy-mm-ddThh:nn:ss"): the authority's window after issue,
// in which no acceptance is needed, is judged on it.
void SetCertificationDate(Simulator& sim, const std::string& uuid, const std::string& certifiedAt);
// Dates the stamp of the UUID a week before the server's clock: cancelled
// now, it is outside that window and judged by the rest of the rule.
void DateBeforeIssueWindow(Simulator& sim, const std::string& uuid);
// The issuer asks for the cancellation of a known CFDI, as a supplier does
// outside this company (it then stands in the receiver's pending list).
void RequestCancellationAsIssuer(Simulator& sim, const std::string& uuid);
// The receiver accepts or rejects a pending request (outside this company).
// False when the UUID has no pending request.
bool AnswerAsReceiver(Simulator& sim, const std::string& uuid, bool accept);
// "" (unknown or not requested), "pending", "cancelled", "rejected".
std::string CancellationState(Simulator& sim, const std::string& uuid);
// What the service holds for a UUID: its state as above, how it was
// cancelled ("sin", "con", "plazo"), the reason and replacing UUID of the
// request the state answers, and when it was cancelled ("yyyy-mm-ddThh:nn:ss"
// on the server's clock, as its answers give it; "" while not cancelled);
// when the request it holds was taken and when it ended (cancelled or
// rejected), in the same form ("" for none).
struct ServiceCancellation {
    std::string state, how, reason, replacement, cancelledAt;
    std::string requestedAt, endedAt;
};
ServiceCancellation CancellationHeld(Simulator& sim, const std::string& uuid);

} // namespace fiscora::sim
