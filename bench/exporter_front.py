#!/usr/bin/env python3
"""The exporter's HTTP front under two attacks, each beside an unattacked
baseline, in a private network namespace (bench/run-exporter-front):

  --mode tls-memory   rounds of idle TLS connections (connected, never a
                      byte sent): resident memory at the start, while held,
                      after they close; then TLS connections idle after
                      their handshake, for the cost of one.
  --mode pipelining   clients that each send a burst of `GET /metrics` in
                      one go and never read: a legitimate client's
                      `/metrics` and `/probe` times and failures, the time to
                      be accepted, the exporter's CPU; then `/metrics` with
                      thousands of connections open.

--old-exporter runs the same on a second binary (the code before the change)
and adds its column.
"""

import argparse
import datetime
import os
import resource
import select
import socket
import ssl
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "exporter"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine import EXPORTER, EXPORTER_ACCESS, Failure, http_get, run_in_engine  # noqa: E402
from exporter_rack import machine, percentile, process_usage, version, write_results  # noqa: E402

HOST, PORT = EXPORTER.split(":")[0], int(EXPORTER.split(":")[1])
# The exporter's per-address cap is 4096: the attack comes from several.
SOURCES = ["127.0.4.%d" % i for i in range(1, 9)]
ENCLOSURE = "127.1.0.1"


def loadavg():
    return "%.2f / %.2f / %.2f" % os.getloadavg()


def metric(text, name):
    for line in text.splitlines():
        if line.startswith(name + " "):
            return float(line.rsplit(" ", 1)[1])
    return float("nan")


def timed(url):
    """Seconds for one answer; None when it failed."""
    t = time.monotonic()
    try:
        http_get(url)
    except Exception:  # noqa: BLE001 - any failure counts as one
        return None
    return time.monotonic() - t


def open_idle(n):
    socks = []
    for i in range(n):
        s = socket.socket()
        s.bind((SOURCES[i % len(SOURCES)], 0))
        s.settimeout(5)
        try:
            s.connect((HOST, PORT))
        except OSError:
            s.close()
            continue
        socks.append(s)
    return socks


def wait_connections(at_least, at_most, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            n = metric(http_get("http://%s/metrics" % EXPORTER), "xelo_exporter_http_connections")
        except Exception:  # noqa: BLE001
            n = float("nan")
        if at_least <= n <= at_most:
            return n
        time.sleep(0.2)
    return n


def start_exporter(engine, binary, tls):
    engine.exporter = binary
    return engine.start_exporter([], env=engine.unit_environment(), tls=tls,
                                 prefix=["taskset", "-c", ARGS.cpus])


def stop_exporter(engine):
    engine.stop("exporter")
    engine.stopped.clear()


def tls_memory_one(engine, binary):
    p = start_exporter(engine, binary, tls=True)
    http_get("http://%s/metrics" % EXPORTER)
    time.sleep(1)
    start = process_usage(p.pid)[1]
    rounds = []
    for r in range(ARGS.rounds):
        socks = open_idle(ARGS.connections)
        wait_connections(len(socks), 1e9, timeout=10)
        held = max(process_usage(p.pid)[1] for _ in range(5) if time.sleep(0.2) is None)
        metrics_time = timed("http://%s/metrics" % EXPORTER)
        for s in socks:
            s.close()
        wait_connections(0, 1)
        time.sleep(2)
        after = process_usage(p.pid)[1]
        rounds.append({"opened": len(socks), "held": held, "after": after, "metrics": metrics_time})
        print("%s round %d: %d held, %.1f MiB held, %.1f MiB after" % (binary, r + 1, len(socks), held, after),
              flush=True)
    # Connections idle after their handshake: what a TLS session costs.
    context = ssl.create_default_context(cafile=engine.path("ca.pem"))
    before = process_usage(p.pid)[1]
    done = []
    for i in range(ARGS.handshaken):
        s = socket.socket()
        s.bind((SOURCES[i % len(SOURCES)], 0))
        s.settimeout(5)
        try:
            s.connect((HOST, PORT))
            done.append(context.wrap_socket(s, server_hostname=HOST))
        except OSError:
            s.close()
    time.sleep(1)
    handshaken = process_usage(p.pid)[1]
    refused = http_get("http://%s/metrics" % EXPORTER)
    for s in done:
        s.close()
    stop_exporter(engine)
    return {"start": start, "rounds": rounds, "handshaken": len(done),
            "per_session": (handshaken - before) * 1024 / max(1, len(done)),
            "refused": [line for line in refused.splitlines()
                        if line.startswith("xelo_exporter_http_connections_refused_total{") and
                        not line.endswith(" 0")]}


def tls_memory(args, engine):
    engine.write_targets([ENCLOSURE])
    runs = [("this build", tls_memory_one(engine, args.exporter))]
    if args.old_exporter:
        runs.append((args.old_label, tls_memory_one(engine, args.old_exporter)))
    lines = header("idle TLS connections", args) + [
        "Each round opens %d TCP connections to the TLS port from %d addresses and sends nothing; "
        "they are closed after the figures are taken (within the 10 s head deadline). "
        "Goal: held ≤ 128 MiB, after each round within 10 %% of the start. Then %d TLS connections "
        "complete their handshake and stay idle: the growth over them, per connection (a build that "
        "kept the rounds' memory reuses it here, so its figure is low)." % (args.connections, len(SOURCES),
                                                                           args.handshaken),
        "",
        "| exporter | start MiB | " + " | ".join("round %d held / after MiB" % (i + 1) for i in range(args.rounds))
        + " | `/metrics` while held, s | TLS session idle after its handshake |",
        "|---|---|" + "---|" * args.rounds + "---|---|",
    ]
    for name, r in runs:
        cells = ["%.1f / %.1f" % (x["held"], x["after"]) for x in r["rounds"]]
        lines.append("| %s | %.1f | %s | %s | %.0f KiB each (%d held) |" % (
            name, r["start"], " | ".join(cells),
            " / ".join("%.3f" % x["metrics"] if x["metrics"] is not None else "failed" for x in r["rounds"]),
            r["per_session"], r["handshaken"]))
    for name, r in runs:
        if r["refused"]:
            lines.append("")
            lines.append("%s refused: %s" % (name, ", ".join("`%s`" % x for x in r["refused"])))
    lines += ["", "<!-- exporter-%s:end -->" % args.mode]
    return "\n".join(lines) + "\n"


def pipeliner(i, stop, stats):
    """Sends its burst in one go and never reads; connects again whenever
    the exporter closes the connection."""
    burst = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n" * ARGS.burst
    while not stop.is_set():
        s = socket.socket()
        s.bind((SOURCES[i % len(SOURCES)], 0))
        s.settimeout(5)
        try:
            s.connect((HOST, PORT))
            s.setblocking(False)
            stats["connections"] += 1
            sent = 0
            poller = select.poll()
            poller.register(s, select.POLLRDHUP)
            while not stop.is_set():
                if sent < len(burst):
                    try:
                        sent += s.send(burst[sent:])
                    except BlockingIOError:
                        pass
                if poller.poll(10):
                    break  # closed by the exporter
        except OSError:
            pass
        finally:
            s.close()


def accept_time():
    t = time.monotonic()
    s = socket.socket()
    s.settimeout(5)
    try:
        s.connect((HOST, PORT))
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
        s.recv(1)
        return time.monotonic() - t
    except OSError:
        return None
    finally:
        s.close()


def sample(n, target):
    probes, metrics, accepts = [], [], []
    for _ in range(n):
        probes.append(timed("http://%s/probe?target=%s" % (EXPORTER, target)))
        metrics.append(timed("http://%s/metrics" % EXPORTER))
        accepts.append(accept_time())
    return probes, metrics, accepts


def summary(values):
    ok = [v for v in values if v is not None]
    if not ok:
        return "all failed"
    return "%.3f / %.3f / %.3f s, %d failed" % (percentile(ok, 50), percentile(ok, 99), max(ok),
                                                len(values) - len(ok))


def open_kept_alive(n):
    """n connections that each had one answer and stay open (90 s idle)."""
    socks = open_idle(n)
    for s in socks:
        s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
    for s in socks:
        try:
            s.recv(65536)
        except OSError:
            pass
    return socks


def pipelining_one(engine, binary):
    p = start_exporter(engine, binary, tls=False)
    # The attack of the report: with thousands of connections open, as
    # Prometheus keeps them, each /metrics cost more.
    held = open_kept_alive(ARGS.idle)
    wait_connections(len(held), 1e9, timeout=10)
    base = sample(ARGS.samples, ENCLOSURE)
    cpu0 = process_usage(p.pid)[0]
    stop = threading.Event()
    stats = {"connections": 0}
    threads = [threading.Thread(target=pipeliner, args=(i, stop, stats)) for i in range(ARGS.clients)]
    t0 = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(0.5)
    attacked = sample(ARGS.samples, ENCLOSURE)
    cpu = process_usage(p.pid)[0] - cpu0
    wall = time.monotonic() - t0
    stop.set()
    for t in threads:
        t.join()
    for s in held:
        s.close()
    stop_exporter(engine)
    return {"base": base, "attacked": attacked, "cpu": cpu, "wall": wall, "idle_n": len(held),
            "connections": stats["connections"]}


def pipelining(args, engine):
    engine.start_simulator({ENCLOSURE: engine.healthy()})
    engine.write_targets([ENCLOSURE])
    runs = [("this build", pipelining_one(engine, args.exporter))]
    if args.old_exporter:
        runs.append((args.old_label, pipelining_one(engine, args.old_exporter)))
    lines = header("pipelining clients", args) + [
        "%d connections are held open after one request each (kept alive, as Prometheus does), from %d "
        "addresses. Then %d clients each send %d `GET /metrics` in one go and never read (connecting "
        "again whenever the exporter closes); a legitimate client "
        "asks in turn for `/probe`, `/metrics` and `/` on a fresh connection (%d times each, the last "
        "timed from connect to the first byte). Goal under attack: `/metrics` ≤ 1 s, `/probe` ≤ 1.05 × "
        "unattacked, 0 failures. Figures p50 / p99 / max." % (args.idle, len(SOURCES), args.clients, args.burst,
                                                       args.samples),
        "",
        "| exporter | figure | unattacked | under attack |",
        "|---|---|---|---|",
    ]
    for name, r in runs:
        for k, label in enumerate(("`/probe`", "`/metrics`", "accepted and answered (`/`)")):
            lines.append("| %s | %s | %s | %s |" % (name, label, summary(r["base"][k]), summary(r["attacked"][k])))
        base_probe = percentile([v for v in r["base"][0] if v is not None], 50)
        att_probe = [v for v in r["attacked"][0] if v is not None]
        lines.append("| %s | `/probe` p50 under attack / unattacked | | %.3f × |" % (
            name, percentile(att_probe, 50) / base_probe if att_probe else float("nan")))
        lines.append("| %s | exporter CPU during the attack; the attackers' connections | | %.1f s in %.1f s; %d |" % (
            name, r["cpu"], r["wall"], r["connections"]))
    lines += ["", "<!-- exporter-%s:end -->" % args.mode]
    return "\n".join(lines) + "\n"


def header(title, args):
    return [
        "<!-- exporter-%s:begin -->" % args.mode,
        "## Exporter: %s" % title,
        "",
        "Written by `bench/run-exporter-front --mode %s` on %s." % (
            args.mode, datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        "",
        "- Machine: %s; load average (1/5/15 min) at the start %s, at the end %s (the machine is "
        "shared with other builds, which slows every figure)." % (machine(), args.load_start, loadavg()),
        "- %s; the exporter pinned to two cores (`taskset -c %s`), the environment of the shipped unit, "
        "default flags; a private network namespace, loopback addresses only." % (
            version([args.exporter, "--version"]), args.cpus),
        "",
    ]


ARGS = None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--old-exporter", help="the same on this binary too, as a column")
    parser.add_argument("--old-label", default="before the change", help="its column's name")
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--mode", choices=("tls-memory", "pipelining"), required=True)
    parser.add_argument("--connections", type=int, default=8000)
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--handshaken", type=int, default=2000)
    parser.add_argument("--clients", type=int, default=50)
    parser.add_argument("--burst", type=int, default=2000)
    parser.add_argument("--samples", type=int, default=15)
    parser.add_argument("--idle", type=int, default=6600)
    parser.add_argument("--cpus", default="0,1")
    parser.add_argument("--results", help="default: SOURCE/bench/RESULTS.md")
    args = parser.parse_args()
    global ARGS
    ARGS = args
    args.exporter = os.path.abspath(args.exporter)
    if args.old_exporter:
        args.old_exporter = os.path.abspath(args.old_exporter)
    args.load_start = loadavg()
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    results = args.results or os.path.join(args.source, "bench", "RESULTS.md")
    body = {"tls-memory": tls_memory, "pipelining": pipelining}[args.mode]
    try:
        section = run_in_engine(args.source, args.exporter, args.sim, "xelo-bench-front-",
                                lambda engine: body(args, engine))
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    write_results(results, section, args.mode)
    print(section)
    return 0


if __name__ == "__main__":
    sys.exit(main())
