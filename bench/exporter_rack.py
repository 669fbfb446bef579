"""Benchmark: a rack of simulated enclosures scraped through xelo-exporter by
a real Prometheus with the shipped configuration (60 s interval), side by
side with one serial monitoring cycle of the console over the same rack.
Writes its section of bench/RESULTS.md.

Run it through bench/run-exporter-rack (a private network namespace, root).
"""
import argparse
import datetime
import json
import os
import platform
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e", "exporter"))
from engine import EXPORTER, Failure, http_get, run_in_engine  # noqa: E402

INTERVAL = 60          # the shipped scrape interval
PAUSE = 0.2            # the exporter's and the console's pause after each line
LINES = 9              # the password and the eight monitor commands
BEGIN = "<!-- exporter-rack:begin -->"
END = "<!-- exporter-rack:end -->"


def rack(n):
    return ["127.1.%d.%d" % (i // 250, i % 250 + 1) for i in range(n)]


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    k = (len(values) - 1) * p / 100.0
    lo, hi = int(k), min(int(k) + 1, len(values) - 1)
    return values[lo] + (values[hi] - values[lo]) * (k - lo)


def process_usage(pid):
    """(CPU seconds, resident MiB) of a process from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(l.split()[1]) for l in f if l.startswith("VmRSS:")) / 1024.0
    return cpu, rss


def probes_done():
    total = 0.0
    for line in http_get("http://%s/metrics" % EXPORTER).splitlines():
        if line.startswith("xelo_exporter_probes_total{"):
            total += float(line.rsplit(" ", 1)[1])
    return total


def machine():
    model = "unknown CPU"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) / 1024 / 1024
    return "%s, %d cores, %.0f GiB, %s %s" % (model, os.cpu_count(), mem, platform.system(),
                                             platform.release())


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        return (out.stdout or out.stderr).splitlines()[0].strip()
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def run(args, engine, addresses):
    healthy = engine.healthy()
    engine.start_simulator({a: healthy for a in addresses})
    if engine.write_targets(addresses) != addresses:
        raise Failure("xelo-exporter targets does not list the rack")
    env = engine.unit_environment()
    exporter = engine.start_exporter(env=env)
    args.exporter_env = " ".join("%s=%s" % kv for kv in sorted(env.items())) or "none"

    # The console's cycle in a folder of its own, over the same list.
    console_dir = engine.path("console")
    os.mkdir(console_dir)
    with open(os.path.join(console_dir, "IPList.txt"), "w") as f:
        f.write(",".join(addresses))
    console = {}

    def console_cycle():
        try:
            out = subprocess.run([args.console_cycle, "--cli-password-file=" + engine.path("cli-password")],
                                 cwd=console_dir, capture_output=True, text=True,
                                 timeout=len(addresses) * LINES * PAUSE * 2 + 120)
            console.update(json.loads(out.stdout))
        except (OSError, ValueError, subprocess.TimeoutExpired) as e:
            console["error"] = str(e)
    console_thread = threading.Thread(target=console_cycle)

    engine.start_prometheus()
    t0 = time.monotonic()
    console_thread.start()
    cpu0, rss0 = process_usage(exporter.pid)
    probes0 = probes_done()

    q = engine.query

    def up_count():
        r = q('count(up{job="xelo"} == 1)')
        return int(float(r[0]["value"][1])) if r else 0

    all_up_after = None
    first_up_after = None      # Prometheus's first scrape of any target
    up_at_interval = None      # one interval after Prometheus started
    up_after_first = None      # one interval after its first scrape
    intervals = []
    last_cpu, last_probes = cpu0, probes0
    for k in range(1, args.intervals + 1):
        while time.monotonic() < t0 + k * INTERVAL:
            now = time.monotonic() - t0
            if all_up_after is None or up_after_first is None:
                n = up_count()
                if first_up_after is None and n > 0:
                    first_up_after = now
                if all_up_after is None and n == len(addresses):
                    all_up_after = now
                if up_after_first is None and first_up_after is not None \
                        and now >= first_up_after + INTERVAL:
                    up_after_first = n
            time.sleep(1)
        if k == 1:
            up_at_interval = up_count()
        cpu, rss = process_usage(exporter.pid)
        probes = probes_done()
        intervals.append({"interval": k, "probes": probes - last_probes, "cpu": cpu - last_cpu, "rss": rss})
        last_cpu, last_probes = cpu, probes
        print("interval %(interval)d: %(probes)d probes, %(cpu).2f s CPU, %(rss).1f MiB resident"
              % intervals[-1], flush=True)

    window = "%ds" % (args.intervals * INTERVAL)
    samples = lambda promql: [float(v[1]) for r in q(promql) for v in r["values"]]
    durations = samples('probe_duration_seconds{job="xelo"}[%s]' % window)
    scrapes = samples('scrape_duration_seconds{job="xelo"}[%s]' % window)
    failed = sum(1 for v in samples('probe_success{job="xelo"}[%s]' % window) if v != 1)

    console_thread.join()
    if "error" in console:
        raise Failure("the console's cycle: %s" % console["error"])
    return {
        "up_at_interval": up_at_interval, "all_up_after": all_up_after,
        "first_up_after": first_up_after, "up_after_first": up_after_first,
        "durations": durations, "scrapes": scrapes, "failed": failed,
        "intervals": intervals, "rss0": rss0, "console": console,
    }


def report(args, addresses, r):
    floor = LINES * PAUSE
    d, s = r["durations"], r["scrapes"]
    steady = r["intervals"][1:] or r["intervals"]
    cpu = sum(i["cpu"] for i in steady)
    probes = sum(i["probes"] for i in steady)
    rss = [i["rss"] for i in r["intervals"]]
    c = r["console"]
    c_polls = c.get("polls", [])
    c_seconds = c.get("seconds", float("nan"))
    # A tick that comes while a cycle runs is refused, so an entry is polled
    # once per whole number of periods the cycle spans.
    c_period = INTERVAL * max(1, -(-c_seconds // INTERVAL)) if c_polls else float("nan")
    all_up = "%.0f s" % r["all_up_after"] if r["all_up_after"] is not None else "not within the run"
    lines = [
        BEGIN,
        "## Exporter: %d enclosures through Prometheus, beside the console's cycle" % len(addresses),
        "",
        "Written by `bench/run-exporter-rack` on %s." % datetime.datetime.now(datetime.timezone.utc)
        .strftime("%Y-%m-%d %H:%M UTC"),
        "",
        "- Machine: %s" % machine(),
        "- %s; %s; %s" % (version(["prometheus", "--version"]), version([args.exporter, "--version"]),
                          "enclosure simulator from this tree"),
        "- Rack: %d healthy simulated enclosures (`demo-healthy.json`, password login), one simulator "
        "process, inside a private network namespace." % len(addresses),
        "- Prometheus with the shipped `packaging/prometheus/prometheus.yml` (scrape every %d s, "
        "time-out 15 s) and rules; the exporter with its defaults (pause %d ms after each line) and the environment of the shipped systemd unit (%s)."
        % (INTERVAL, PAUSE * 1000, args.exporter_env),
        "- %d scrape intervals%s. The console's cycle ran at the same time in its own process, "
        "against the same simulator." % (args.intervals, "" if args.intervals >= 10 else
                                          " (fewer than the planned 10, to fit the time available)"),
        "",
        "| Figure | Goal | Measured |",
        "|---|---|---|",
        "| targets up one interval (%d s) after start | all %d | %s |" % (INTERVAL, len(addresses),
                                                                      r["up_at_interval"]),
        "| targets up one interval after Prometheus's first scrape (at %s s) | all %d | %s |" % (
            "%.0f" % r["first_up_after"] if r["first_up_after"] is not None else "-", len(addresses),
            r["up_after_first"]),
        "| time from start until every target was up | | %s |" % all_up,
        "| probes in the run / failed | | %d / %d |" % (len(d), r["failed"]),
        "| floor of a probe's pauses (%d lines x %d ms) | | %.2f s |" % (LINES, PAUSE * 1000, floor),
        "| probe duration p50 (`probe_duration_seconds`) | <= %.2f s (1.10 x floor) | %.3f s (%.3f x floor) |"
        % (1.1 * floor, percentile(d, 50), percentile(d, 50) / floor),
        "| probe duration p99 | <= %.2f s | %.3f s (%.3f x floor) |"
        % (1.1 * floor, percentile(d, 99), percentile(d, 99) / floor),
        "| probe duration max | | %.3f s |" % (max(d) if d else float("nan")),
        "| scrape duration p50 / p99 (Prometheus's view) | | %.3f s / %.3f s |"
        % (percentile(s, 50), percentile(s, 99)),
        "| exporter CPU per probe (intervals 2..%d) | | %.2f ms |" % (
            len(r["intervals"]), 1000 * cpu / probes if probes else float("nan")),
        "| exporter resident memory, start / interval 1 / last / max | flat | %.1f / %.1f / %.1f / %.1f MiB |"
        % (r["rss0"], rss[0], rss[-1], max(rss)),
        "| every enclosure polled, exporter | | every %d s |" % INTERVAL,
        "| console: one serial cycle over the rack | | %.1f s (%d of %d polled fully) |"
        % (c_seconds, c.get("complete", 0), c.get("entries", 0)),
        "| console: one enclosure's poll p50 / max | | %.3f s / %.3f s |"
        % (percentile(c_polls, 50), max(c_polls) if c_polls else float("nan")),
        "| every enclosure polled, console (%d s ticks) | | every %.0f s |" % (INTERVAL, c_period),
        "",
        "Per interval (exporter process):",
        "",
        "| interval | probes | CPU s | CPU ms/probe | resident MiB |",
        "|---|---|---|---|---|",
    ]
    for i in r["intervals"]:
        lines.append("| %d | %d | %.2f | %.2f | %.1f |" % (
            i["interval"], i["probes"], i["cpu"], 1000 * i["cpu"] / i["probes"] if i["probes"] else 0,
            i["rss"]))
    lines += ["", END]
    return "\n".join(lines) + "\n"


def write_results(path, section, name="rack"):
    begin, end = "<!-- exporter-%s:begin -->" % name, "<!-- exporter-%s:end -->" % name
    text = ""
    if os.path.exists(path):
        with open(path) as f:
            text = f.read()
    if begin in text and end in text:
        head, rest = text.split(begin, 1)
        text = head + section.rstrip("\n") + rest.split(end, 1)[1]
    else:
        if not text:
            text = "# Benchmark results\n\nFigures written by the scripts of bench/; each keeps its own section.\n"
        text = text.rstrip("\n") + "\n\n" + section
    with open(path + ".new", "w") as f:
        f.write(text)
    os.replace(path + ".new", path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--console-cycle", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--enclosures", type=int, default=500)
    parser.add_argument("--intervals", type=int, default=10)
    parser.add_argument("--results", help="default: SOURCE/bench/RESULTS.md")
    args = parser.parse_args()
    args.exporter = os.path.abspath(args.exporter)
    args.console_cycle = os.path.abspath(args.console_cycle)
    results = args.results or os.path.join(args.source, "bench", "RESULTS.md")
    addresses = rack(args.enclosures)
    try:
        r = run_in_engine(args.source, args.exporter, args.sim, "xelo-bench-exporter-",
                          lambda engine: run(args, engine, addresses))
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    section = report(args, addresses, r)
    write_results(results, section)
    print(section)
    return 0


if __name__ == "__main__":
    sys.exit(main())
