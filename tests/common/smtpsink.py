"""SMTP sink for the end-to-end tests: every accepted message becomes one
file <n>.eml in OUTDIR (written whole, then renamed into place).

usage: /usr/bin/python3 smtpsink.py HOST PORT OUTDIR
Prints "READY" once it listens; stops on SIGTERM or when stdin closes.
"""
import os
import signal
import sys
import threading

from aiosmtpd.controller import Controller


class Sink:
    def __init__(self, outdir):
        self.outdir = outdir
        self.count = 0
        self.lock = threading.Lock()

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            name = os.path.join(self.outdir, "%03d.eml" % self.count)
        header = "X-Envelope-From: %s\r\nX-Envelope-To: %s\r\n" % (
            envelope.mail_from, ",".join(envelope.rcpt_tos))
        tmp = name + ".tmp"
        with open(tmp, "wb") as f:
            f.write(header.encode("utf-8") + envelope.original_content)
        os.rename(tmp, name)
        return "250 OK"


def main():
    host, port, outdir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    controller = Controller(Sink(outdir), hostname=host, port=port)
    controller.start()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    threading.Thread(target=lambda: (sys.stdin.read(), stop.set()), daemon=True).start()
    print("READY", flush=True)
    stop.wait()
    controller.stop()


if __name__ == "__main__":
    main()
