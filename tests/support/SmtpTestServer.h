#pragma once
// A real SMTP server on loopback for the mail tests: Debian's aiosmtpd run by
// /usr/bin/python3 on a free port, storing what it receives in a temporary
// folder; stopped when the object goes.
#include "tests/support/TestSupport.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace fiscora::test {

struct ReceivedMail {
    std::string from;                 // envelope sender
    std::vector<std::string> rcpt;    // envelope recipients
    std::string data;                 // the message as received
};

class SmtpTestServer {
public:
    // Raises std::runtime_error when the server does not start. With a user
    // the server takes mail only after that login.
    SmtpTestServer(const std::string& user = {}, const std::string& password = {});
    // A server that takes each message after DATA and never answers it.
    struct StallAfterData {};
    explicit SmtpTestServer(StallAfterData);
    // Servers that fail in one way each (a plain socket server of the test's
    // own): every recipient refused ("550 5.1.1 <addr>: no such user"), the
    // connection closed part-way through the message, no greeting ever,
    // silence part-way through the message, every answer `delaySeconds` late
    // (the message taken), no answer to QUIT after the message was taken, the
    // message stored and the connection closed before its answer; a login
    // refused quoting what the client sent (AUTH PLAIN or AUTH LOGIN offered).
    enum class Mode { Refuse, CloseMidData, StallAfterConnect, StallMidData, Slow, StallOnQuit, DropAfterData,
                      QuoteLoginPlain, QuoteLoginLogin };
    explicit SmtpTestServer(Mode mode, double delaySeconds = 0);
    // A server that offers AUTH LOGIN and refuses it quoting the password in
    // `form` (smtp_sink.py's --quote-password-FORM).
    struct QuotePassword {
        std::string form;
    };
    explicit SmtpTestServer(const QuotePassword& quote);
    // A server that says `secrets` in every reply and refuses `step` ("mail",
    // "rcpt" or "data": the message read, then refused) with a multi-line
    // reply quoting them (smtp_sink.py's --say-secrets-STEP).
    struct SaySecrets {
        std::string step;
        std::vector<std::string> secrets;
    };
    explicit SmtpTestServer(const SaySecrets& say);
    ~SmtpTestServer();
    SmtpTestServer(const SmtpTestServer&) = delete;
    SmtpTestServer& operator=(const SmtpTestServer&) = delete;

    int Port() const { return port_; }
    // The messages received so far, in order.
    std::vector<ReceivedMail> Messages() const;
    // How many messages a stalling server holds without answering (taken
    // whole, or half read by a server that stalls in the message).
    int StalledMessages() const;
    // How many connections a misbehaving server was opened (each mode's own).
    int Connections() const;

private:
    void Start(std::vector<std::string> args);
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// A loopback port bound but never listened on: connecting to it is refused
// at once, and no other process can take it while the object lives.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace fiscora::test
