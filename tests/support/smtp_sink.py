"""A loopback SMTP server for the tests: stores every message it receives.

Usage: smtp_sink.py FOLDER [USER PASSWORD | --stall]
Listens on 127.0.0.1 on a free port, prints the port on its first output
line, and stores each message as FOLDER/NNNN.eml (the bytes received) with
FOLDER/NNNN.env (line 1 the sender, then one recipient a line), written
before the server answers 250. With USER and PASSWORD the server asks for
that login (AUTH PLAIN or LOGIN, without TLS). With --stall it takes each
message, marks it as FOLDER/NNNN.stalled and never answers it. Runs until it
is terminated.
"""
import asyncio
import os
import signal
import socket
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Sink:
    def __init__(self, folder, stall=False):
        self.folder = folder
        self.count = 0
        self.stall = stall
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            base = os.path.join(self.folder, "%04d" % self.count)
        if self.stall:
            open(base + ".stalled", "w").close()
            await asyncio.sleep(3600)
        data = envelope.original_content or envelope.content
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(base + ".eml.part", "wb") as f:
            f.write(data)
        with open(base + ".env", "w", encoding="utf-8") as f:
            f.write(envelope.mail_from + "\n")
            for r in envelope.rcpt_tos:
                f.write(r + "\n")
        os.rename(base + ".eml.part", base + ".eml")
        return "250 Message accepted"


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def authenticator_for(user, password):
    def check(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        return AuthResult(success=ok)
    return check


def main():
    folder = sys.argv[1]
    auth = {}
    stall = len(sys.argv) == 3 and sys.argv[2] == "--stall"
    if len(sys.argv) >= 4:
        auth = dict(authenticator=authenticator_for(sys.argv[2], sys.argv[3]), auth_required=True,
                    auth_require_tls=False)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    for _ in range(20):
        port = free_port()
        controller = Controller(Sink(folder, stall), hostname="127.0.0.1", port=port, **auth)
        try:
            controller.start()
            break
        except Exception:
            continue
    else:
        sys.exit("no free port")
    print(port, flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
