// `fiscora awaiting`: the documents whose sealed text was sent to the
// stamping service without an answer, and, with --ask, the service asked
// what it holds for each (core/stamp/AwaitedStamp.h). A person never edits the
// stamping record by hand: a document leaves "awaiting" by the service's
// word.
#include "cfdi_v40/OutputProfile40.h"
#include "cli/AwaitedStampRecord.h"
#include "cli/CommandOptions.h"
#include "cli/DocumentNames.h"
#include "cli/ServiceSession.h"
#include "cli/StampCommands.h"
#include "core/output/DocumentFiles.h"
#include "core/output/DocumentMail.h"
#include "core/stamp/AwaitedStamp.h"
#include "core/stamp/StampClaim.h"
#include "platform/runtime/ScreenLine.h"
#include "host/HostEngine.h"

#include <iostream>

namespace fiscora::cli {

namespace {

const char* kAwaitingHelp =
    "uso: fiscora awaiting [--ask] [--db RUTA] [--service URL | --sim [--sim-data CARPETA]]\n"
    "  Los documentos cuyo XML sellado se envió al servicio de timbrado sin recibir respuesta (una\n"
    "  corrida detenida, una respuesta perdida, un reenvío rechazado).\n"
    "  --ask               pregunta al servicio qué tiene de cada uno: si lo timbró, registra ese\n"
    "                      timbre en su documento, sin enviarlo de nuevo, con sus archivos (XML,\n"
    "                      HTML, PDF) y su correo, como `stamp`; si no lo timbró, el documento queda\n"
    "                      libre para sellarse de nuevo; si el servicio no responde, sigue en espera\n"
    "  --db RUTA           la base de datos del anfitrión (predeterminada: la de la demostración)\n"
    "  --service URL       la dirección base del servicio de timbrado (solo para esta corrida;\n"
    "                      `fiscora service --set URL` la guarda)\n"
    "  --sim               inicia el simulador del servicio en un puerto local libre para esta corrida\n"
    "  --sim-data CARPETA  la carpeta de datos del simulador (predeterminada: sim/ junto a la base)\n"
    "  códigos de salida: 0 ningún documento sigue en espera, 1 alguno sigue en espera,\n"
    "                     2 error de uso o de preparación\n";

struct AwaitingArgs : ServiceOptions {
    bool ask = false, help = false;
};

const OptionTable<AwaitingArgs>& AwaitingOptions() {
    static const OptionTable<AwaitingArgs> table = {
        {"--help", &AwaitingArgs::help},       {"-h", &AwaitingArgs::help},   {"--db", &AwaitingArgs::db},
        {"--service", &AwaitingArgs::service}, {"--sim", &AwaitingArgs::sim}, {"--sim-data", &AwaitingArgs::simData},
        {"--ask", &AwaitingArgs::ask},
    };
    return table;
}

// The stamped-file road of the awaited text's version.
StampedFileRoad RoadOf(const std::string& version) {
    if (version == "4.0") return {OutputProfile40().stampedFileAddress, OutputProfile40().stampedFileBytes};
    return {output::FixedServiceStampedFileAddress, output::ResultDocumentXmlBytes};
}

// What was done with the awaited text, in words: sent (its sends counted),
// sealed with its batch's group and never sent, or answered with a stamp
// whose record the database refused (its answer kept).
std::string AwaitingLine(const StampClaim::Awaiting& a) {
    std::string line = a.key.SentenceName() + ": ";
    if (const std::string kept = KeptAnswerText(StampClaim::KeptAnswer(a.key, a.sealedXml)); !kept.empty())
        line += kept;
    else if (a.sends == 0)
        line += "XML sellado, no enviado (ning\xC3\xBAn env\xC3\xADo contado; el servicio se consulta antes de "
                "enviarlo)";
    else
        line += "XML sellado enviado sin respuesta del servicio (env\xC3\xADos contados: " + std::to_string(a.sends) +
                ")";
    if (!a.heldBy.empty()) line += "; en proceso en otra ejecuci\xC3\xB3n hasta " + LeaseEndText(a.leaseUntil);
    return line;
}

// The count of the list: the texts sent that await the service's answer
// apart from those sealed and never sent (the service is asked about them
// before they go), each part only when there is one.
std::string AwaitingCount(const std::vector<StampClaim::Awaiting>& awaiting) {
    std::size_t sent = 0, unsent = 0;
    for (const auto& a : awaiting)
        (a.sends > 0 ? sent : unsent) += 1;
    std::string text;
    if (sent > 0)
        text = std::to_string(sent) + (sent == 1 ? " documento espera" : " documentos esperan") +
               " respuesta del servicio";
    if (unsent > 0)
        text += (text.empty() ? "" : ", ") + std::to_string(unsent) +
                (unsent == 1 ? " documento sellado no enviado espera" : " documentos sellados no enviados esperan") +
                " que se consulte al servicio antes de enviarse";
    return text;
}

} // namespace

int AwaitingCommand(const std::vector<std::string>& args) {
    int answered = kExitDone;
    const auto parsed = ReadCommandOptions("awaiting", args, AwaitingOptions(), kAwaitingHelp, answered);
    if (!parsed) return answered;
    const AwaitingArgs o = *parsed;
    return RunCommand([&]() -> int {
        int code = kExitUsage;
        auto session = OpenServiceSession(o, kAwaitingHelp, code);
        if (!session) return code;
        // A stamped row whose record a stopped run left awaiting awaits nothing.
        SettleRecordedAwaiting();
        const std::vector<StampClaim::Awaiting> awaiting = StampClaim::AwaitingAnswer();
        if (awaiting.empty()) {
            session->Close();
            ScreenLine(std::cout) << "Ning\xC3\xBAn documento espera respuesta del servicio.\n";
            return kExitDone;
        }
        if (!o.ask) {
            for (const auto& a : awaiting) ScreenLine(std::cout) << AwaitingLine(a) << "\n";
            session->Close();
            ScreenLine(std::cout) << AwaitingCount(awaiting) << "; para preguntarle: " << kAskAwaitingCommand << "\n";
            return kExitSomeFailed;
        }
        if (const auto unanswered = RefuseUnansweredService(o, *session)) return *unanswered;
        long still = 0, freed = 0, stamped = 0, recorded = 0;
        std::vector<AwaitingAsked> answers;
        // The stamps the service holds are recorded by the stamp road, each
        // on its own document, before the lines are told.
        std::vector<AwaitedStampRecording> holds;
        for (const auto& a : awaiting) {
            answers.push_back(AskAboutAwaiting(*session->engine, a, RoadOf));
            if (answers.back().kind == AwaitingAsked::Kind::ServiceHoldsStamp) {
                AwaitedStampRecording held;
                held.awaiting = a;
                held.uuid = answers.back().uuid;
                holds.push_back(std::move(held));
            }
        }
        RecordStampsTheServiceHolds(session->engine, holds);
        std::size_t held = 0;
        for (const AwaitingAsked& asked : answers) {
            switch (asked.kind) {
            case AwaitingAsked::Kind::Freed: ++freed; break;
            case AwaitingAsked::Kind::Settled: ++stamped; break;
            case AwaitingAsked::Kind::ServiceHoldsStamp: {
                const AwaitedStampRecording& r = holds[held++];
                ScreenLine(std::cout) << asked.text
                          << (r.recorded ? std::string("; se registr\xC3\xB3, sin enviarlo de nuevo") +
                                               (r.mailOwed.empty() ? std::string()
                                                                   : output::MailFailureRowText(r.mailOwed) +
                                                                         " (queda pendiente: fiscora mail --pending)")
                                         : "; no se registr\xC3\xB3: " + r.why)
                          << "\n";
                ++(r.recorded ? recorded : still);
                continue;
            }
            case AwaitingAsked::Kind::HeldElsewhere:
            case AwaitingAsked::Kind::StillAwaiting: ++still; break;
            }
            ScreenLine(std::cout) << asked.text << "\n";
        }
        session->Close();
        // Each count agrees with its number ("1 consultado", "2 consultados").
        ScreenLine(std::cout) << CountOf(static_cast<long>(awaiting.size()), "consultado", "consultados") << ": "
                  << CountOf(recorded, "registrado", "registrados") << " con el timbre del servicio, "
                  << CountOf(freed, "liberado", "liberados") << ", " << CountOf(stamped, "ya registrado", "ya registrados")
                  << ", " << CountOf(still, "sigue", "siguen") << " en espera\n";
        return still > 0 ? kExitSomeFailed : kExitDone;
    });
}

} // namespace fiscora::cli
