#!/usr/bin/python3
# An SMTP sink for the tests: STARTTLS with the given certificate, every message kept as
# OUT/<n>.eml with its envelope in OUT/<n>.rcpt; while OUT/refuse exists, messages are answered
# 550. Writes its port to PORT_FILE once it listens; runs until SIGTERM.
import asyncio
import os
import signal
import socket
import ssl
import sys

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import SMTP


class Sink:
    def __init__(self, out):
        self.out = out
        self.count = 0

    async def handle_DATA(self, server, session, envelope):
        if os.path.exists(os.path.join(self.out, "refuse")):
            return "550 5.7.1 refused by the test"
        name = os.path.join(self.out, str(self.count))
        self.count += 1
        with open(name + ".rcpt", "w") as f:
            f.write("\n".join(envelope.rcpt_tos) + "\n")
        with open(name + ".tls", "w") as f:
            f.write("yes\n" if session.ssl else "no\n")
        with open(name + ".eml", "wb") as f:
            f.write(envelope.original_content)
        return "250 2.0.0 kept"


class TLSController(Controller):
    def __init__(self, handler, context, **kw):
        self.context = context
        super().__init__(handler, **kw)

    def factory(self):
        return SMTP(self.handler, tls_context=self.context, require_starttls=True)


def main():
    cert, key, out, port_file = sys.argv[1:5]
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = TLSController(Sink(out), context, hostname="127.0.0.1", port=port)
    controller.start()
    with open(port_file + ".tmp", "w") as f:
        f.write(str(port))
    os.rename(port_file + ".tmp", port_file)
    signal.sigwait({signal.SIGTERM, signal.SIGINT})
    controller.stop()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})
    main()
