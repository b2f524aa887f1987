"""A loopback SMTP server for the tests: stores every message it receives.

Usage: smtp_sink.py FOLDER [USER PASSWORD | --stall | --MODE [SECONDS]]
Listens on 127.0.0.1 on a free port, prints the port on its first output
line, and stores each message as FOLDER/NNNN.eml (the bytes received) with
FOLDER/NNNN.env (line 1 the sender, then one recipient a line), written
before the server answers 250. With USER and PASSWORD the server asks for
that login (AUTH PLAIN or LOGIN, without TLS). With --stall it takes each
message, marks it as FOLDER/NNNN.stalled and never answers it.

The misbehaving servers are a plain socket server of their own (each mode
one way a real server fails), every connection counted in FOLDER/NNNN.conn:
  --refuse          refuses every recipient: "550 5.1.1 <addr>: no such user"
  --quote-login-plain, --quote-login-login
                    offers that AUTH mechanism and refuses the login quoting it
  --say-secrets-STEP
                    says the texts of the folder's "secrets" file (one a line)
                    in every reply, and refuses STEP (mail, rcpt or data) with
                    a multi-line reply that quotes them again
  --quote-password-FORM
                    offers AUTH LOGIN and refuses it quoting the password in
                    FORM: hex, spacedhex, url4, ncr (&#NN without ";"), qp
                    (=XX), b64b64 (Base64 of its Base64), utf16 (UTF-16LE as
                    "\\xNN"), xnn, or split (its halves on the lines of a
                    multi-line "535-" reply)
  --close-mid-data  reads part of the message after DATA, then hangs up
  --stall-connect   accepts the connection and never greets
  --stall-mid-data  reads part of the message, then neither reads nor answers
  --slow SECONDS    answers every line (greeting, EHLO, ...) SECONDS late and
                    takes the message
  --quit-stall      takes the message and never answers QUIT
Runs until it is terminated.
"""
import asyncio
import os
import signal
import socket
import sys
import threading
import time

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


def store(folder, count, sender, rcpts, data):
    base = os.path.join(folder, "%04d" % count)
    with open(base + ".eml.part", "wb") as f:
        f.write(data)
    with open(base + ".env", "w", encoding="utf-8") as f:
        f.write(sender + "\n")
        for r in rcpts:
            f.write(r + "\n")
    os.rename(base + ".eml.part", base + ".eml")


def address_of(line):
    text = line.split(":", 1)[1].strip() if ":" in line else ""
    if text.startswith("<"):
        text = text[1:text.find(">")] if ">" in text else text[1:]
    return text.split(" ")[0]


def quoted_password(form, base64_password):
    """The refusal of a server that quotes the password it was sent in `form`."""
    import base64
    import urllib.parse
    raw = base64.b64decode(base64_password)
    if form == "hex":
        text = raw.hex()
    elif form == "spacedhex":
        text = " ".join("%02x" % b for b in raw)
    elif form == "url4":
        text = raw.decode("utf-8", "replace")
        for _ in range(4):
            text = urllib.parse.quote(text, safe="")
    elif form == "ncr":
        text = "".join("&#%d" % b for b in raw)
    elif form == "qp":
        text = "".join("=%02X" % b for b in raw)
    elif form == "b64b64":
        text = base64.b64encode(base64.b64encode(raw)).decode()
    elif form == "utf16":
        text = "".join("\\x%02x" % b for b in raw.decode("utf-8", "replace").encode("utf-16-le"))
    elif form == "xnn":
        text = "".join("\\x%02x" % b for b in raw)
    elif form == "split":
        half = len(raw) // 2
        return ("535-5.7.8 Authentication failed for " + raw[:half].decode("utf-8", "replace") +
                "\r\n535 5.7.8 " + raw[half:].decode("utf-8", "replace"))
    else:
        text = raw.decode("utf-8", "replace")
    return "535 5.7.8 Authentication failed for " + text


class Misbehaving:
    """One thread per connection; `mode` says how the server fails."""

    def __init__(self, folder, mode, delay):
        self.folder, self.mode, self.delay = folder, mode, delay
        self.secrets = ""
        self.refused_step = ""
        if mode.startswith("say-secrets-"):
            self.refused_step = mode[len("say-secrets-"):].upper()
            with open(os.path.join(folder, "secrets"), encoding="utf-8") as f:
                self.secrets = " ".join(l.rstrip("\n") for l in f if l.strip())
        self.lock = threading.Lock()
        self.messages = 0
        self.connections = 0

    def serve(self, conn):
        with self.lock:
            self.connections += 1
            open(os.path.join(self.folder, "%04d.conn" % self.connections), "w").close()
        held = threading.Event()
        try:
            if self.mode == "stall-connect":
                held.wait(3600)
                return
            reader = conn.makefile("rb")

            def say(text):
                if self.mode == "slow":
                    time.sleep(self.delay)
                if self.secrets:
                    # Every line of every reply carries them.
                    text = "\r\n".join(l + " " + self.secrets for l in text.split("\r\n"))
                conn.sendall(text.encode() + b"\r\n")

            def refuses(step):
                if self.refused_step != step:
                    return False
                code = "554 5.6.0" if step == "DATA" else "550 5.1.1"
                say(code.replace(" ", "-", 1) + " refused: " + self.secrets + "\r\n" + code + " again")
                return True

            say("220 127.0.0.1 ESMTP pruebas")
            sender, rcpts = "", []
            while True:
                line = reader.readline()
                if not line:
                    return
                cmd = line.decode("utf-8", "replace").rstrip("\r\n")
                verb = cmd.split(" ")[0].upper()
                if verb in ("EHLO", "HELO"):
                    if verb == "EHLO" and self.mode.startswith("quote-"):
                        # A careless server: it offers one mechanism and its
                        # refusal quotes the login it was given.
                        mechanism = "PLAIN" if self.mode == "quote-login-plain" else "LOGIN"
                        say("250-127.0.0.1\r\n250-AUTH " + mechanism + "\r\n250 SIZE 52428800")
                    else:
                        say("250-127.0.0.1\r\n250-8BITMIME\r\n250 SIZE 52428800" if verb == "EHLO" else "250 127.0.0.1")
                elif verb == "AUTH":
                    words = cmd.split(" ")
                    quoted = words[2:]
                    if not quoted:
                        say("334 " if words[1].upper() == "PLAIN" else "334 VXNlcm5hbWU6")
                        quoted.append(reader.readline().decode("utf-8", "replace").strip())
                    if words[1].upper() == "LOGIN":
                        if len(quoted) < 2:
                            say("334 UGFzc3dvcmQ6")
                            quoted.append(reader.readline().decode("utf-8", "replace").strip())
                    if self.mode.startswith("quote-password-"):
                        say(quoted_password(self.mode[len("quote-password-"):], quoted[-1]))
                    else:
                        say("535 5.7.8 Authentication failed for " + " ".join(quoted))
                elif verb == "MAIL":
                    sender, rcpts = address_of(cmd), []
                    if not refuses("MAIL"):
                        say("250 OK")
                elif verb == "RCPT":
                    if refuses("RCPT"):
                        pass
                    elif self.mode == "refuse":
                        say("550 5.1.1 <%s>: no such user" % address_of(cmd))
                    else:
                        rcpts.append(address_of(cmd))
                        say("250 OK")
                elif verb == "DATA":
                    say("354 End data with <CR><LF>.<CR><LF>")
                    if self.mode in ("close-mid-data", "stall-mid-data"):
                        reader.read(200)
                        if self.mode == "close-mid-data":
                            conn.shutdown(socket.SHUT_RDWR)
                            return
                        # Held half-read: a test may stop the sender now.
                        with self.lock:
                            self.messages += 1
                            count = self.messages
                        open(os.path.join(self.folder, "%04d.stalled" % count), "w").close()
                        held.wait(3600)
                        return
                    lines = []
                    while True:
                        l = reader.readline()
                        if not l or l == b".\r\n":
                            break
                        lines.append(l[1:] if l.startswith(b"..") else l)
                    if not l:
                        return
                    with self.lock:
                        self.messages += 1
                        count = self.messages
                    if refuses("DATA"):
                        continue
                    store(self.folder, count, sender, rcpts, b"".join(lines))
                    if self.mode == "drop-after-data":
                        # Stored, and the connection gone before the answer.
                        conn.shutdown(socket.SHUT_RDWR)
                        return
                    say("250 Message accepted")
                elif verb == "QUIT":
                    if self.mode == "quit-stall":
                        held.wait(3600)
                        return
                    say("221 Bye")
                    return
                elif verb in ("RSET", "NOOP"):
                    say("250 OK")
                else:
                    say("502 Command not implemented")
        except OSError:
            pass
        finally:
            conn.close()


def serve_misbehaving(folder, mode, delay):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    server = Misbehaving(folder, mode, delay)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=server.serve, args=(conn,), daemon=True).start()


def main():
    folder = sys.argv[1]
    if len(sys.argv) >= 3 and sys.argv[2].startswith("--") and sys.argv[2] != "--stall":
        delay = float(sys.argv[3]) if len(sys.argv) >= 4 else 0.0
        serve_misbehaving(folder, sys.argv[2][2:], delay)
        return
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
