"""Benchmark: xelo-exporter under load and attack, scraped by a real
Prometheus at the shipped 60 s interval, the exporter pinned to two cores
(taskset -c 0,1) with its default flags. Three scenarios, one run each, each
writing its own section of bench/RESULTS.md:

  scale     N healthy enclosures (10,000; 50,000 writes a section of its own
            with tighter goals): every target up in every interval after the
            first, probe p99, CPU per probe, resident memory, and what
            Prometheus itself took.
  peer      N healthy enclosures (50,000) scraped by the bench's own asyncio
            peer (bench/exporter_peer.py) instead of Prometheus, whose
            storage alone at that size outgrows a shared machine: every
            target up after the first interval, probe p99, CPU per probe,
            resident memory; the run stops when its processes pass 4 GiB.
  overload  twice the configured capacity (--probe.max-concurrent=C): the
            probes within capacity stay up and on time, the rest fail at once
            and are counted.
  attacks   2,000 idle and 200 slowloris connections held while /probe and
            /metrics are timed; then 20 connections flooding 10^6 headers each
            while the resident memory is sampled.

Run it through bench/run-exporter-load (a private network namespace, root).
"""
import argparse
import datetime
import json
import os
import resource
import signal
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "exporter"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine import EXPORTER, PROMETHEUS, Failure, http_get, run_in_engine  # noqa: E402
import exporter_peer  # noqa: E402
from exporter_rack import (INTERVAL, LINES, PAUSE, machine, percentile, process_usage,  # noqa: E402
                           version, write_results)

SAMPLE = 2.0          # seconds between the attack's latency samples
CONNECT_TIMEOUT = 5
ATTACK_SOURCES = 10   # idle connections come from 127.0.2.1 .. 127.0.2.10
# A simulator is one thread; at 10,000 enclosures a minute one alone is
# saturated and its queue shows up as probe time.
ENCLOSURES_PER_SIMULATOR = 1000
ARGS = None


def rack(n):
    return ["127.1.%d.%d" % (i // 250, i % 250 + 1) for i in range(n)]


def metric_sum(text, prefix):
    return sum(float(line.rsplit(" ", 1)[1]) for line in text.splitlines() if line.startswith(prefix))


def loadavg():
    return "%.2f / %.2f / %.2f" % os.getloadavg()


def sim_shards(n):
    return max(1, -(-n // ENCLOSURES_PER_SIMULATOR))


def keep_off_exporter_cpus(cpus):
    """Everything but the exporter (the simulators, Prometheus, this script)
    runs on the other cores, so the exporter's two are its own."""
    mine = set()
    for part in cpus.split(","):
        lo, _, hi = part.partition("-")
        mine.update(range(int(lo), int(hi or lo) + 1))
    rest = os.sched_getaffinity(0) - mine
    if len(rest) >= 2:
        os.sched_setaffinity(0, rest)
        return True
    return False


def start(engine, addresses, flags=(), prometheus=True):
    healthy = engine.healthy()
    ARGS.shards = sim_shards(len(addresses))
    engine.start_simulator({a: healthy for a in addresses}, shards=ARGS.shards, conversations=prometheus)
    if engine.write_targets(addresses) != addresses:
        raise Failure("xelo-exporter targets does not list the rack")
    env = engine.unit_environment()
    # The unit's open-file limit, from which the exporter sizes its default
    # number of probes at once; a container may hold the hard limit lower.
    unit = int(engine.unit_setting("LimitNOFILE") or 0)
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    files = min(unit, hard) if unit and hard != resource.RLIM_INFINITY else unit
    limit = ["prlimit", "--nofile=%d:%d" % (files, files)] if files else []
    ARGS.open_files = "%d" % files if files == unit else "%d: the unit's %d held down by this machine's hard limit" % (
        files, unit)
    exporter = engine.start_exporter(list(flags), env=env, prefix=limit + ["taskset", "-c", ARGS.cpus])
    if prometheus:
        engine.start_prometheus()
    return exporter


def prometheus_self():
    """Prometheus's own figures: series in its head, series made so far, Go heap in use (MiB)."""
    m = http_get("http://%s/metrics" % PROMETHEUS)
    return (metric_sum(m, "prometheus_tsdb_head_series "), metric_sum(m, "prometheus_tsdb_head_series_created_total "),
            metric_sum(m, "go_memstats_heap_inuse_bytes ") / 2**20)


def watch_intervals(engine, exporter, addresses, intervals, on_tick=None):
    """Per interval: targets up (at its end), probes, CPU, resident memory.
    Stops early (ARGS.stopped says why) when Prometheus passes
    --prometheus-memory-max, so its storage cannot take the machine."""
    q = engine.query
    t0 = time.monotonic()
    cpu0, _ = process_usage(exporter.pid)
    prometheus = engine.procs["prometheus"].pid
    last_prom, _ = process_usage(prometheus)
    done0 = metric_sum(http_get("http://%s/metrics" % EXPORTER), "xelo_exporter_probes_total{")
    out = []
    last_cpu, last_done = cpu0, done0
    for k in range(1, intervals + 1):
        while time.monotonic() < t0 + k * INTERVAL:
            if on_tick:
                on_tick()
            prom_rss = process_usage(prometheus)[1]
            if prom_rss > ARGS.prometheus_memory_max:
                ARGS.stopped = "stopped %.0f s into interval %d: Prometheus passed %d MiB resident" % (
                    time.monotonic() - t0 - (k - 1) * INTERVAL, k, ARGS.prometheus_memory_max)
                print(ARGS.stopped, flush=True)
                return out
            time.sleep(1)
        r = q('count(up{job="xelo"} == 1)')
        up = int(float(r[0]["value"][1])) if r else 0
        r = q('count(probe_success{job="xelo"} == 1)')
        ok = int(float(r[0]["value"][1])) if r else 0
        cpu, rss = process_usage(exporter.pid)
        prom_cpu, prom_rss = process_usage(prometheus)
        series, created, heap = prometheus_self()
        m = http_get("http://%s/metrics" % EXPORTER)
        done = metric_sum(m, "xelo_exporter_probes_total{")
        out.append({"interval": k, "up": up, "ok": ok, "probes": done - last_done, "cpu": cpu - last_cpu,
                    "rss": rss, "refused": metric_sum(m, "xelo_exporter_probes_refused_total{"),
                    "prom_cores": (prom_cpu - last_prom) / INTERVAL, "prom_rss": prom_rss,
                    "prom_series": series, "prom_created": created, "prom_heap": heap,
                    "load": os.getloadavg()[0]})
        last_cpu, last_done, last_prom = cpu, done, prom_cpu
        print("interval %(interval)d: up %(up)d, success %(ok)d, %(probes)d probes, %(cpu).2f s CPU, "
              "%(rss).1f MiB, refused so far %(refused)d; Prometheus %(prom_cores).2f cores, %(prom_rss).0f MiB "
              "(heap %(prom_heap).0f MiB), %(prom_series)d series (%(prom_created)d made); "
              "load %(load).1f" % out[-1], flush=True)
    return out


def samples(engine, promql):
    return [float(v[1]) for r in engine.query(promql) for v in r["values"]]


def header(title, args, extra):
    return [
        "<!-- exporter-%s:begin -->" % section_name(args),
        "## Exporter: %s" % title,
        "",
        "Written by `bench/run-exporter-load --mode %s%s` on %s." % (
            args.mode, " --enclosures %d" % args.enclosures if args.mode in ("scale", "peer") and args.enclosures !=
            {"scale": 10000, "peer": 50000}[args.mode] else "",
            datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")),
        "",
        "- Machine: %s; load average (1/5/15 min) at the start %s, at the end %s (the machine is "
        "shared with other builds)." % (machine(), args.load_start, loadavg()),
    ] + ([
        "- %s" % version([args.exporter, "--version"]),
        "- Scraped by the bench's own asyncio peer (`bench/exporter_peer.py`, %d processes) as Prometheus "
        "would at the shipped settings: every target once every %d s at its own offset, the time-out header "
        "15 s, kept-alive connections with at most %d idle; the exporter pinned to two cores "
        "(`taskset -c %s`), the environment and open-file limit (%s) of the shipped unit, %s; a private "
        "network namespace, loopback addresses only." % (
            exporter_peer.WORKERS, INTERVAL, exporter_peer.MAX_IDLE, args.cpus, args.open_files, extra),
    ] if args.mode == "peer" else [
        "- %s; %s" % (version(["prometheus", "--version"]), version([args.exporter, "--version"])),
        "- Prometheus with the shipped `packaging/prometheus/prometheus.yml` (scrape every %d s, time-out "
        "15 s) and rules; the exporter pinned to two cores (`taskset -c %s`), the environment and "
        "open-file limit (%s) of the shipped unit, %s; a private network namespace, loopback addresses "
        "only." % (INTERVAL, args.cpus, args.open_files, extra),
    ]) + [
        "- %d simulator processes (at most %d enclosures each); the simulators, the scraper and the bench %s."
        % (args.shards, ENCLOSURES_PER_SIMULATOR,
           "run on the other cores" if args.isolated else "share the cores with the exporter"),
        "",
    ]


def per_interval(rows):
    lines = ["| interval | targets up | probe_success 1 | probes | CPU s | CPU ms/probe | resident MiB "
             "| Prometheus cores / resident MiB / Go heap in use MiB | Prometheus head series / made | "
             "machine load (1 min) |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for i in rows:
        lines.append("| %d | %d | %d | %d | %.2f | %.2f | %.1f | %.2f / %.0f / %.0f | %d / %d | %.1f |" % (
            i["interval"], i["up"], i["ok"], i["probes"], i["cpu"],
            1000 * i["cpu"] / i["probes"] if i["probes"] else 0, i["rss"], i["prom_cores"], i["prom_rss"],
            i["prom_heap"], i["prom_series"], i["prom_created"], i["load"]))
    return lines


def section_name(args):
    """Each mode's default size keeps its section; other sizes get their own."""
    default = {"scale": 10000, "peer": 50000}.get(args.mode)
    if default and args.enclosures != default:
        return "%s-%d" % (args.mode, args.enclosures)
    return args.mode


# --- scale ---------------------------------------------------------------------

def scale(args, engine):
    addresses = rack(args.enclosures)
    exporter = start(engine, addresses)
    rows = watch_intervals(engine, exporter, addresses, args.intervals)
    if not rows:
        raise Failure(args.stopped or "no interval watched")
    window = "%ds" % (len(rows) * INTERVAL)
    d = samples(engine, 'probe_duration_seconds{job="xelo"}[%s]' % window)
    s = samples(engine, 'scrape_duration_seconds{job="xelo"}[%s]' % window)
    failed = sum(1 for v in samples(engine, 'probe_success{job="xelo"}[%s]' % window) if v != 1)
    floor = LINES * PAUSE
    steady = rows[1:]
    cpu = sum(i["cpu"] for i in steady)
    probes = sum(i["probes"] for i in steady)
    rss = [i["rss"] for i in rows]
    # At 50,000 a minute the goals are those the default must meet on two cores.
    large = len(addresses) >= 50000
    cpu_goal, rss_goal = (0.6, 96) if large else (1, 64)
    lines = header("%d enclosures, default flags" % len(addresses), args, "default flags") + [
        "| Figure | Goal | Measured |",
        "|---|---|---|",
        "| intervals after the first with every target up | all %d | %d of %d |" % (
            len(steady), sum(1 for i in steady if i["up"] == len(addresses) and i["ok"] == len(addresses)),
            len(steady)),
        "| probes in the run / failed | | %d / %d |" % (len(d), failed),
        "| probe duration p50 / p99 / max | p99 <= %.2f s (1.05 x %.1f s) | %.3f / %.3f / %.3f s (p99 %.3f x floor) |"
        % (1.05 * floor, floor, percentile(d, 50), percentile(d, 99), max(d) if d else float("nan"),
           percentile(d, 99) / floor),
        "| scrape duration p50 / p99 (Prometheus's view) | | %.3f / %.3f s |" % (percentile(s, 50), percentile(s, 99)),
        "| exporter CPU per probe (intervals 2..%d) | <= %s ms | %.3f ms |" % (
            len(rows), cpu_goal, 1000 * cpu / probes if probes else float("nan")),
        "| exporter resident memory, interval 1 / last / max | <= %d MiB, flat | %.1f / %.1f / %.1f MiB |"
        % (rss_goal, rss[0], rss[-1], max(rss)),
        "| probes refused (overload, budget spent, client gone) | 0 | %d |" % rows[-1]["refused"],
        "| Prometheus, intervals 2..%d: cores mean / max; resident memory at the end | | %.2f / %.2f; %.0f MiB |" % (
            len(rows), sum(i["prom_cores"] for i in steady) / len(steady) if steady else float("nan"),
            max(i["prom_cores"] for i in steady) if steady else float("nan"), rows[-1]["prom_rss"]),
        "| Prometheus at the end: head series; Go heap in use | | %d; %.0f MiB |" % (
            rows[-1]["prom_series"], rows[-1]["prom_heap"]),
        "| machine load (1 min) over the intervals, min / max | | %.1f / %.1f |" % (
            min(i["load"] for i in rows), max(i["load"] for i in rows)),
    ] + (["| the run | %d intervals | %s |" % (args.intervals, args.stopped)] if args.stopped else []) + [
        "",
    ] + per_interval(rows) + ["", "<!-- exporter-%s:end -->" % section_name(args)]
    return "\n".join(lines) + "\n"


# --- peer ---------------------------------------------------------------------

MEMORY_CAP_MIB = 4096   # the run's processes together, the scraper's included


def tree_rss_mib(pids):
    total = 0.0
    for pid in pids:
        try:
            total += process_usage(pid)[1]
        except OSError:
            pass
    return total


def tcp_counters():
    """The namespace's TCP counters: listen queue drops, retransmitted segments."""
    out = {}
    for path in ("/proc/net/netstat", "/proc/net/snmp"):
        with open(path) as f:
            lines = f.read().splitlines()
        for names, values in zip(lines[::2], lines[1::2]):
            kind = names.split(":")[0]
            for n, v in zip(names.split()[1:], values.split()[1:]):
                out[kind + "." + n] = int(v)
    return out


def peer(args, engine):
    addresses = rack(args.enclosures)
    exporter = start(engine, addresses, prometheus=False)
    host, port = EXPORTER.split(":")
    begin, procs, paths = exporter_peer.start(host, int(port), addresses, INTERVAL, args.intervals, engine.dir)
    pids = [p.pid for p in engine.procs.values()] + [p.pid for p in procs]
    tcp0 = tcp_counters()
    rows = []
    try:
        cpu0, _ = process_usage(exporter.pid)
        done0 = metric_sum(engine.wait_for("the exporter's metrics", lambda: http_get("http://%s/metrics" % EXPORTER),
                                           30), "xelo_exporter_probes_total{")
        last_cpu, last_done, peak = cpu0, done0, 0.0
        for k in range(1, args.intervals + 1):
            while time.time() < begin + k * INTERVAL:
                peak = max(peak, tree_rss_mib(pids))
                if peak > MEMORY_CAP_MIB:
                    raise Failure("the run's processes passed %d MiB" % MEMORY_CAP_MIB)
                time.sleep(1)
            cpu, rss = process_usage(exporter.pid)
            m = engine.wait_for("the exporter's metrics", lambda: http_get("http://%s/metrics" % EXPORTER), 30)
            done = metric_sum(m, "xelo_exporter_probes_total{")
            rows.append({"interval": k, "probes": done - last_done, "cpu": cpu - last_cpu, "rss": rss,
                         "refused": metric_sum(m, "xelo_exporter_probes_refused_total{"),
                         "load": os.getloadavg()[0], "peak": peak})
            last_cpu, last_done = cpu, done
            print("interval %(interval)d: %(probes)d probes, %(cpu).2f s CPU, %(rss).1f MiB, refused so far "
                  "%(refused)d; load %(load).1f; the run's processes %(peak).0f MiB at most" % rows[-1], flush=True)
        seen = exporter_peer.collect(procs, paths, args.intervals)
        tcp = {k: v - tcp0.get(k, 0) for k, v in tcp_counters().items()}
        m = http_get("http://%s/metrics" % EXPORTER)
        cut = {r: metric_sum(m, 'xelo_exporter_http_connections_refused_total{reason="%s"}' % r)
               for r in ("limit", "per_address")}
    finally:
        for p in procs:
            if p.is_alive():
                p.terminate()
    for row, s in zip(rows, seen):
        row.update(up=s["up"], ok=s["success"], failed=s["failed"], errors=s["errors"],
                   p99=percentile(s["durations"], 99))
    n = len(addresses)
    steady, steady_seen = rows[1:], seen[1:]
    d = [x for s in steady_seen for x in s["durations"]]
    t = [x for s in steady_seen for x in s["seconds"]]
    floor = LINES * PAUSE
    cpu = sum(i["cpu"] for i in steady)
    probes = sum(i["probes"] for i in steady)
    rss = [i["rss"] for i in rows]
    errors = {}
    for s in seen:
        for e, c in s["errors"].items():
            errors[e] = errors.get(e, 0) + c
    lines = header("%d enclosures a minute, default flags, the bench's own scraper" % n, args, "default flags") + [
        "| Figure | Goal | Measured |",
        "|---|---|---|",
        "| intervals after the first with every target up and probe_success 1 | all %d | %d of %d |" % (
            len(steady), sum(1 for i in steady if i["up"] == n and i["ok"] == n), len(steady)),
        "| scrapes failed over the run (by kind) | 0 | %d %s |" % (
            sum(i["failed"] for i in rows), json.dumps(errors, sort_keys=True) if errors else ""),
        "| probe duration (intervals 2..%d) p50 / p99 / max | p99 <= %.2f s (1.05 x %.1f s) | "
        "%.3f / %.3f / %.3f s (p99 %.3f x floor) |" % (
            len(rows), 1.05 * floor, floor, percentile(d, 50), percentile(d, 99), max(d) if d else float("nan"),
            percentile(d, 99) / floor),
        "| scrape time, the scraper's view, p50 / p99 | | %.3f / %.3f s |" % (percentile(t, 50), percentile(t, 99)),
        "| exporter CPU per probe (intervals 2..%d) | <= 0.6 ms | %.3f ms |" % (
            len(rows), 1000 * cpu / probes if probes else float("nan")),
        "| exporter resident memory, interval 1 / last / max | <= 96 MiB, flat | %.1f / %.1f / %.1f MiB |"
        % (rss[0], rss[-1], max(rss)),
        "| probes refused (overload, budget spent, client gone) | 0 | %d |" % rows[-1]["refused"],
        "| machine load (1 min) over the intervals, min / max | | %.1f / %.1f |" % (
            min(i["load"] for i in rows), max(i["load"] for i in rows)),
        "| the run's processes (exporter, simulators, scraper), resident at most | <= %d MiB | %.0f MiB |" % (
            MEMORY_CAP_MIB, max(i["peak"] for i in rows)),
        "| connections the exporter closed at once: past --web.max-connections / past one address's share "
        "| 0 | %d / %d |" % (cut["limit"], cut["per_address"]),
        "| TCP in the namespace over the run: connections dropped at a full listen queue / segments "
        "retransmitted / SYNs retransmitted | | %d / %d / %d |" % (
            tcp.get("TcpExt.ListenDrops", 0), tcp.get("Tcp.RetransSegs", 0), tcp.get("TcpExt.TCPSynRetrans", 0)),
        "",
        "| interval | targets up | probe_success 1 | probe p99 s | probes | CPU s | CPU ms/probe | resident MiB "
        "| machine load (1 min) |",
        "|---|---|---|---|---|---|---|---|---|",
    ] + ["| %d | %d | %d | %.3f | %d | %.2f | %.2f | %.1f | %.1f |" % (
        i["interval"], i["up"], i["ok"], i["p99"], i["probes"], i["cpu"],
        1000 * i["cpu"] / i["probes"] if i["probes"] else 0, i["rss"], i["load"]) for i in rows] + ["", "<!-- exporter-%s:end -->" % section_name(args)]
    return "\n".join(lines) + "\n"


# --- overload ---------------------------------------------------------------------

def overload(args, engine):
    capacity = int(args.max_concurrent * INTERVAL / (LINES * PAUSE))
    addresses = rack(2 * capacity)
    exporter = start(engine, addresses, ["--probe.max-concurrent=%d" % args.max_concurrent])
    rows = watch_intervals(engine, exporter, addresses, args.intervals)
    window = "%ds" % (args.intervals * INTERVAL)
    d = samples(engine, 'probe_duration_seconds{job="xelo"}[%s]' % window)
    m = http_get("http://%s/metrics" % EXPORTER)
    refused = metric_sum(m, 'xelo_exporter_probes_refused_total{reason="overload"}')
    spent = metric_sum(m, 'xelo_exporter_probes_refused_total{reason="budget_spent"}')
    wait_sum = metric_sum(m, "xelo_exporter_probe_wait_seconds_sum")
    wait_count = metric_sum(m, "xelo_exporter_probe_wait_seconds_count")
    steady = rows[1:]
    lines = header("twice the configured capacity", args,
                   "`--probe.max-concurrent=%d` (capacity %d x 60 / 1.8 = %d enclosures a minute), %d enclosures"
                   % (args.max_concurrent, args.max_concurrent, capacity, len(addresses))) + [
        "| Figure | Goal | Measured |",
        "|---|---|---|",
        "| probes that succeeded per interval after the first, min / max | about %d, never 0 | %d / %d |" % (
            capacity, min(i["ok"] for i in steady), max(i["ok"] for i in steady)),
        "| probes refused at once (overload) / given up while waiting | the rest, counted | %d / %d |"
        % (refused, spent),
        "| duration of the probes that ran: p50 / p99 | on time | %.3f / %.3f s |" % (
            percentile([x for x in d if x > 0.5], 50), percentile([x for x in d if x > 0.5], 99)),
        "| answer time of the refused probes (p99 of those under 0.5 s) | at once | %.4f s |"
        % percentile([x for x in d if x <= 0.5], 99),
        "| mean wait for a slot | | %.3f s |" % (wait_sum / wait_count if wait_count else float("nan")),
        "",
    ] + per_interval(rows) + ["", "<!-- exporter-%s:end -->" % args.mode]
    return "\n".join(lines) + "\n"


# --- attacks ---------------------------------------------------------------------

class Attackers:
    """Idle and slowloris connections, each group refilled as the exporter
    closes them, bounded in number; loopback only."""

    def __init__(self, idle, slow):
        self.idle_target, self.slow_target = idle, slow
        self.idle, self.slow = [], []
        self.closed_slow = 0
        self.stop = False
        host, port = EXPORTER.split(":")
        self.addr = (host, int(port))
        self.n = 0

    def connect(self):
        self.n += 1
        s = socket.socket()
        s.bind(("127.0.2.%d" % (self.n % ATTACK_SOURCES + 1), 0))
        s.settimeout(CONNECT_TIMEOUT)
        s.connect(self.addr)
        s.setblocking(False)
        return s

    def alive(self, s):
        try:
            return s.recv(1, socket.MSG_PEEK) != b""
        except BlockingIOError:
            return True
        except OSError:
            return False

    def tick(self):
        self.idle = [s for s in self.idle if self.alive(s) or s.close()]
        kept = []
        for s in self.slow:
            if self.alive(s):
                try:
                    s.send(b"X")
                    kept.append(s)
                    continue
                except OSError:
                    pass
            s.close()
            self.closed_slow += 1
        self.slow = kept
        while len(self.idle) < self.idle_target:
            self.idle.append(self.connect())
        while len(self.slow) < self.slow_target:
            s = self.connect()
            s.send(b"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ")
            self.slow.append(s)

    def close(self):
        for s in self.idle + self.slow:
            s.close()


def timed_get(url):
    t = time.monotonic()
    http_get(url)
    return time.monotonic() - t


def flood(connections, headers, rss_samples, pid):
    """connections threads, each sending `headers` header lines over as many
    connections as the exporter's bound makes it take."""
    host, port = EXPORTER.split(":")
    line = b"X-Flood: v\r\n"
    chunk = line * 1000

    def one(i):
        sent = 0
        while sent < headers:
            s = socket.socket()
            s.bind(("127.0.3.%d" % (i + 1), 0))
            s.settimeout(CONNECT_TIMEOUT)
            try:
                s.connect((host, int(port)))
                s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\n")
                while sent < headers:
                    s.sendall(chunk)
                    sent += 1000
            except OSError:
                pass
            finally:
                s.close()

    threads = [threading.Thread(target=one, args=(i,)) for i in range(connections)]
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        rss_samples.append(process_usage(pid)[1])
        time.sleep(0.2)
    for t in threads:
        t.join()


def attacks(args, engine):
    addresses = rack(args.enclosures)
    exporter = start(engine, addresses)
    target = addresses[0]
    # Prometheus first fills its scrape loops; the attack starts one interval in.
    watch_intervals(engine, exporter, addresses, 1)
    a = Attackers(args.idle, args.slowloris)
    probe_times, metrics_times = [], []
    last = [0.0]

    def tick():
        a.tick()
        if time.monotonic() - last[0] >= SAMPLE:
            last[0] = time.monotonic()
            probe_times.append(timed_get("http://%s/probe?target=%s" % (EXPORTER, target)))
            metrics_times.append(timed_get("http://%s/metrics" % EXPORTER))

    for _ in range(10):
        a.tick()
    rows = watch_intervals(engine, exporter, addresses, args.intervals, tick)
    m = http_get("http://%s/metrics" % EXPORTER)
    held = metric_sum(m, "xelo_exporter_http_connections ")
    a.close()
    rss_before = process_usage(exporter.pid)[1]
    rss = []
    flood(args.flood_connections, args.flood_headers, rss, exporter.pid)
    time.sleep(2)
    rss_after = process_usage(exporter.pid)[1]
    m = http_get("http://%s/metrics" % EXPORTER)
    lines = header("idle, slowloris and header-flood clients", args,
                   "default flags, %d enclosures" % len(addresses)) + [
        "| Figure | Goal | Measured |",
        "|---|---|---|",
        "| connections held by %d idle + %d slowloris clients (refilled as closed; from 127.0.2.x) | | "
        "%d open at the end; %d slowloris connections closed by the head deadline |"
        % (args.idle, args.slowloris, held, a.closed_slow),
        "| `/probe` answer time while held: p50 / max (%d samples) | within 1 s beyond the probe's 1.8 s | %.3f / %.3f s |"
        % (len(probe_times), percentile(probe_times, 50), max(probe_times)),
        "| `/metrics` answer time while held: p50 / max | within 1 s | %.4f / %.4f s |"
        % (percentile(metrics_times, 50), max(metrics_times)),
        "| targets up per interval while held, min | all %d | %d |" % (len(addresses), min(i["up"] for i in rows)),
        "| header flood: %d connections x %d header lines; resident memory before / max / after | < 100 MiB | "
        "%.1f / %.1f / %.1f MiB |" % (args.flood_connections, args.flood_headers, rss_before, max(rss) if rss else
                                      float("nan"), rss_after),
        "| requests cut off at the head's byte bound (431) | | %d |"
        % metric_sum(m, 'xelo_exporter_http_errors_total{reason="header_too_large"}'),
        "",
    ] + per_interval(rows) + ["", "<!-- exporter-%s:end -->" % args.mode]
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--mode", choices=("scale", "peer", "overload", "attacks"), required=True)
    parser.add_argument("--enclosures", type=int, help="default: 10000, for peer 50000")
    parser.add_argument("--intervals", type=int, default=10)
    parser.add_argument("--max-concurrent", type=int, default=100)
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--slowloris", type=int, default=200)
    parser.add_argument("--flood-connections", type=int, default=20)
    parser.add_argument("--flood-headers", type=int, default=1000000)
    parser.add_argument("--prometheus-memory-max", type=int, default=12288,
                        help="MiB; Prometheus past this stops the run (default: 12288)")
    parser.add_argument("--cpus", default="0,1", help="the exporter's two cores (taskset -c)")
    parser.add_argument("--results", help="default: SOURCE/bench/RESULTS.md")
    args = parser.parse_args()
    if args.enclosures is None:
        args.enclosures = 50000 if args.mode == "peer" else 10000
    global ARGS
    ARGS = args
    args.stopped = None
    args.exporter = os.path.abspath(args.exporter)
    args.load_start = loadavg()
    args.isolated = keep_off_exporter_cpus(args.cpus)
    results = args.results or os.path.join(args.source, "bench", "RESULTS.md")
    body = {"scale": scale, "peer": peer, "overload": overload, "attacks": attacks}[args.mode]
    # A stop by SIGTERM still stops every peer the run started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        section = run_in_engine(args.source, args.exporter, args.sim, "xelo-bench-load-",
                                lambda engine: body(args, engine))
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    write_results(results, section, section_name(args))
    print(section)
    return 0


if __name__ == "__main__":
    sys.exit(main())
