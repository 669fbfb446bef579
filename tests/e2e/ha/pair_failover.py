"""The monitoring pair of packaging/ha/ over a rack of 30 simulated
enclosures with four failing: two Prometheus servers (replicas a and b), each
with its own xelo-exporter, and two clustered Alertmanagers mailing one SMTP
sink; or three shards of xelo-shard-config that become four.

Every mail is counted as it arrives: the run fails on the first one that
comes twice or that no change of state explains, and on one that does not
come in time. One fault at a time on one side (XELO_HA_SIDE, a or b), each
repaired before the next (XELO_HA_FAULTS, in this order):

- blind: the side's exporter stays up but its traffic to port 23 is dropped
  (nftables, by the exporter's user): one XeloExporterBlind naming it, no
  mail about the enclosures;
- exporter: kill -9 of the side's exporter: its down alert, nothing about
  the enclosures; restarted, as systemd would, the alert resolves;
- prometheus, alertmanager: kill -9 of the side's Prometheus or
  Alertmanager: its down alert, nothing about the enclosures; the other
  works alone from then on (so these come last);
- partition: the side's gossip port is cut off (nftables) for less than the
  peer time-out, while an enclosure fails: one mail for it.

Each fault is watched for WATCH seconds after its own mail: two group
intervals and the second Alertmanager's wait twice. Then every failure is
healed: one resolved mail each.

XELO_HA_FAULTS=reshard: three shards, their failures mailed once; the
transition configurations of xelo-shard-config --from 3 4 loaded (SIGHUP) and
a fourth shard started; once the new shards alert on what they took over,
the four-shard configurations loaded, and watched until the old shards' hold
of what they gave away has ended. No mail comes again, and at every check
each enclosure is scraped by at least one shard, by exactly one outside the
transition.

The "hosts" are loopback addresses: monitor-a is 127.0.1.1, monitor-b
127.0.1.2, the shards 127.0.2.1 to 127.0.2.4. For the run the intervals are
shortened: enclosures scraped every 4 s (3.5 s time-out) instead of every
minute, and every duration of the rules by the same factor 15 (a "for: 3m" is
12 s, a [5m] window 20 s, the 1 h hold 240 s); the watchers scraped every
1 s, the rules evaluated every 1.1 s; group_wait 1 s, group_interval 5 s, the
Alertmanagers' peer time-out 2 s and full state sync every 0.5 s; Prometheus
resends a firing alert every 10 min instead of every minute (see
RESEND_DELAY).

usage (inside tests/common/netns-run, as root):
  XELO_HA_SIDE=a XELO_HA_FAULTS=blind,exporter \\
    /usr/bin/python3 pair_failover.py --exporter BIN --sim BIN --source DIR [--keep]
"""
import collections
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "exporter"))
from engine import Failure, edit, http_get, main  # noqa: E402

RACK = ["127.0.0.%d" % n for n in range(2, 32)]
HOSTS = {"a": "127.0.1.1", "b": "127.0.1.2"}
SHARD_HOSTS = ["127.0.2.%d" % n for n in (1, 2, 3, 4)]
PROMETHEUS_PORT, EXPORTER_PORT, ALERTMANAGER_PORT, GOSSIP_PORT = 9090, 9723, 9093, 9094
# Each exporter runs as its own user, so a firewall rule can blind one.
EXPORTER_UID = {"a": 64001, "b": 64002}

# The test's intervals (see above).
PROBE_INTERVAL = "4s"
PROBE_TIMEOUT = "3500ms"
WATCH_INTERVAL = "1s"
# The shipped rules' durations are for a scrape a minute; the test's probes
# come 15 times as often, and so every duration is 15 times shorter.
RULE_TIME_FACTOR = 15
GROUP_WAIT = "1s"
# The second Alertmanager in the cluster's order sends a peer time-out after
# the first, unless the first's notification reached it by then; it compares
# the alerts as they were when it began. A group interval shorter than that
# wait lets the first mail a newer state meanwhile, and the second then mails
# its older one again (the shipped 5m and 15s keep far apart).
PEER_TIMEOUT_S = 2
GROUP_INTERVAL_S = 5
# A group's ticks start at its first notification, which comes at an
# evaluation. A group interval that is a whole number of evaluation intervals
# puts every later tick on an evaluation of the server that opened the group:
# a change it sends then can reach one Alertmanager just before its tick and
# the other just after, and the second, which waited on the older state,
# mails that again. With 1.1 s a tick falls on such an evaluation only every
# 11th time.
EVALUATION_INTERVAL = "1100ms"
# The drop-in's full state sync every 5 s (15 s peer time-out), here ten
# times as often: a partition that heals a sync interval before the second
# Alertmanager's wait ends is mended by the sync.
def pushpull_interval(source):
    """The drop-in's sync interval, shortened like the peer time-out."""
    with open(os.path.join(source, "packaging/ha/prometheus-alertmanager.service.d/cluster.conf")) as f:
        m = re.search(r"--cluster\.pushpull-interval=(\d+)s\b", f.read())
    if not m:
        raise Failure("the Alertmanager drop-in sets no --cluster.pushpull-interval")
    return "%dms" % (int(m.group(1)) * 100)
# Prometheus resends a firing alert every --rules.alert.resend-delay. The
# replica that sees a heal a scrape later than the other would, by a resend in
# that gap, open the alert again in the Alertmanagers (README.md tells it);
# kept beyond the run, only a change of state can be the cause of a mail.
RESEND_DELAY = "10m"

# Bounds of the waits; the real ones are seconds.
START_TIMEOUT = 60
MAIL_TIMEOUT = 60
# How long a fault is watched after its own mail: a second mail of anything
# would come within a group interval and the second Alertmanager's wait;
# twice that.
WATCH = 2 * (GROUP_INTERVAL_S + PEER_TIMEOUT_S)
# How long the rules hold an alert of a target no longer scraped (5 minutes
# in xelo-rules.yml).
TARGET_HOLD_S = 5 * 60 // RULE_TIME_FACTOR
# The gossip partition ends before the peer time-out.
PARTITION_S = 1.5

FAN, HOT, PSU, SILENT = RACK[1], RACK[2], RACK[3], RACK[4]
# Made to fail while the gossip is cut.
DURING_PARTITION = RACK[20]

ALERT_OF = {"fan": "XeloFanFailed", "hot": "XeloTemperatureHigh",
            "psu": "XeloPowerSupplyFailed", "silent": "XeloEnclosureUnreachable"}


def broken(engine, how):
    s = engine.healthy()
    if how == "fan":
        s["fans"][1]["value"] = "fail"
    elif how == "hot":
        s["temperatures"][0]["value"] = "61"
    elif how == "psu":
        s["powers"][1]["status"] = "fail"
    elif how == "silent":
        s["faults"] = {"hangAfter": 0}
    return s


def hashmod(address, modulus):
    """Prometheus's hashmod relabelling of one label value."""
    return int.from_bytes(hashlib.md5(address.encode()).digest()[8:], "big") % modulus


class Mails:
    """Every mail the sink took, checked against the changes of state the
    run made: each (status, alertname, instance) once, and only those
    expected so far."""

    def __init__(self, engine):
        self.engine = engine
        self.expected = set()

    def counts(self):
        counts = collections.Counter()
        for subject, _ in self.engine.mails():
            m = re.fullmatch(r"Xelo GUI \[(FIRING|RESOLVED)\] (\S+) (\S+)", subject)
            if not m:
                raise Failure("a mail of another subject: %r" % subject)
            counts[m.groups()] += 1
        return counts

    def check(self):
        counts = self.counts()
        twice = {k: n for k, n in counts.items() if n > 1}
        if twice:
            raise Failure("mailed more than once: %s" % twice)
        unexplained = sorted(set(counts) - self.expected)
        if unexplained:
            raise Failure("mailed though nothing changed: %s" % unexplained)

    def wait(self, keys, what, also=lambda: True):
        self.expected |= set(keys)

        def arrived():
            self.check()
            counts = self.counts()
            return all(counts[k] == 1 for k in keys) and also()
        self.engine.wait_for(what, arrived, MAIL_TIMEOUT)
        print("mail: %s" % what)

    def hold(self, what, duration=WATCH, also=lambda: None):
        def checks():
            self.check()
            also()
        self.engine.hold(what, checks, duration)


def scaled_duration(m):
    value, unit = int(m.group(1)), m.group(2)
    seconds = value * {"m": 60, "h": 3600}[unit] // RULE_TIME_FACTOR
    return "%ds" % seconds


# Each duration of a rule file: a "for:" and a range selector's window.
RULE_EDITS = [(r"(?:(?<=for: )|(?<=\[))(\d+)([mh])\b", scaled_duration)]


def host_edits(host):
    """The shipped host names and exporter address as this run has them."""
    return [(r"monitor-a\.example\.org", HOSTS["a"]), (r"monitor-b\.example\.org", HOSTS["b"]),
            (r"127\.0\.0\.1:9723", "%s:%d" % (host, EXPORTER_PORT))]


PROBE_JOB_EDITS = [(r"(?m)^    metrics_path: /probe\n",
                    "    metrics_path: /probe\n    scrape_interval: %s\n" % PROBE_INTERVAL),
                   (r"scrape_timeout: 15s", "scrape_timeout: " + PROBE_TIMEOUT)]
SERVER_EDITS = [(r"(?m)^  scrape_interval: 60s$", "  scrape_interval: " + WATCH_INTERVAL),
                (r"evaluation_interval: 60s", "evaluation_interval: " + EVALUATION_INTERVAL)]


def prometheus(host):
    return "%s:%d" % (host, PROMETHEUS_PORT)


def exporter(side):
    return "%s:%d" % (HOSTS[side], EXPORTER_PORT)


def alertmanager(side):
    return "%s:%d" % (HOSTS[side], ALERTMANAGER_PORT)


def firing(engine, host):
    return sorted((r["metric"]["alertname"], r["metric"].get("instance"))
                  for r in engine.query('ALERTS{alertstate="firing"}', prometheus(host)))


def every_enclosure_since(engine, host, since, rack=RACK):
    """Every enclosure has a successful scrape newer than since (Unix time)."""
    result = engine.query('count(timestamp(up{job="xelo"} == 1) > %f)' % since, prometheus(host))
    return result and int(float(result[0]["value"][1])) == len(rack)


def nft(*commands):
    for c in commands:
        subprocess.run(["nft"] + c.split(), check=True, capture_output=True, timeout=10)


def cluster_status(host):
    return json.loads(http_get("http://%s:%d/api/v2/status" % (host, ALERTMANAGER_PORT)))["cluster"]


def clustered():
    for host in HOSTS.values():
        status = cluster_status(host)
        if status.get("status") != "ready" or len(status.get("peers", [])) != len(HOSTS):
            return False
    return True


def start_alertmanagers(engine):
    for name, host in HOSTS.items():
        # Both peers listed on both, as the shipped drop-in has it.
        peers = ["--cluster.peer=%s:%d" % (h, GOSSIP_PORT) for h in HOSTS.values()]
        engine.start_alertmanager(
            [(r"group_wait: 30s", "group_wait: " + GROUP_WAIT),
             (r"group_interval: 4m30s", "group_interval: %ds" % GROUP_INTERVAL_S),
             (r"http://127\.0\.0\.1:9723/", "http://%s:%d/" % (host, EXPORTER_PORT))],
            name="alertmanager-" + name, address="%s:%d" % (host, ALERTMANAGER_PORT),
            cluster=["--cluster.listen-address=%s:%d" % (host, GOSSIP_PORT),
                     "--cluster.peer-timeout=%ds" % PEER_TIMEOUT_S,
                     "--cluster.pushpull-interval=" + pushpull_interval(engine.source)] + peers)
    engine.wait_for("the Alertmanagers clustered", clustered, START_TIMEOUT)


def start_rack(engine, failing):
    engine.start_smtp_sink()
    engine.start_simulator({a: broken(engine, failing[a]) if a in failing else engine.healthy()
                            for a in RACK})
    allow_ping_for_exporter_users()
    if engine.write_targets(RACK) != RACK:
        raise Failure("xelo-exporter targets does not list the rack")


def allow_ping_for_exporter_users():
    """The exporters run as users of their own, and ping before they probe:
    unprivileged ICMP sockets for every group, in this namespace only."""
    with open("/proc/sys/net/ipv4/ping_group_range", "w") as f:
        f.write("0 2147483647\n")


def start_exporter(engine, side):
    engine.start_exporter(["--probe.max-concurrent=%d" % len(RACK)], name="exporter-" + side,
                          address=exporter(side), uid=EXPORTER_UID[side])


def start_pair(engine):
    for side in HOSTS:
        start_exporter(engine, side)
    start_alertmanagers(engine)
    rules = ("packaging/prometheus/xelo-rules.yml", "packaging/ha/xelo-ha-rules.yml")
    for side, host in HOSTS.items():
        engine.start_prometheus(
            host_edits(host) + PROBE_JOB_EDITS + SERVER_EDITS,
            RULE_EDITS, name="prometheus-" + side, address=prometheus(host),
            config="packaging/ha/prometheus-%s.yml" % side, rules=rules,
            flags=["--rules.alert.resend-delay=" + RESEND_DELAY])


def wait_ready(engine, name, url):
    engine.wait_for("%s answers again" % name, lambda: http_get(url), START_TIMEOUT)


# --- the faults: each makes its fault on side, waits for its mail, watches,
# and repairs it.

def blind(engine, mails, side):
    table = "xelo_blind_" + side
    nft("add table inet " + table,
        "add chain inet %s output { type filter hook output priority 0 ; policy accept ; }" % table,
        "add rule inet %s output meta skuid %d tcp dport 23 drop" % (table, EXPORTER_UID[side]))
    key = ("XeloExporterBlind", exporter(side))
    mails.wait([("FIRING",) + key], "exporter %s blind, told once" % side)
    mails.hold("exporter %s blind" % side)
    nft("delete table inet " + table)
    mails.wait([("RESOLVED",) + key], "exporter %s sees again" % side)


def kill_exporter(engine, mails, side):
    engine.kill("exporter-" + side)
    key = ("XeloExporterDown", exporter(side))
    mails.wait([("FIRING",) + key], "exporter %s killed" % side)
    mails.hold("exporter %s killed" % side)
    engine.restart("exporter-" + side)
    wait_ready(engine, "exporter-" + side, "http://%s/" % exporter(side))
    restarted = time.time()
    mails.wait([("RESOLVED",) + key], "exporter %s back" % side,
               lambda: every_enclosure_since(engine, HOSTS[side], restarted))


def kill_prometheus(engine, mails, side):
    """Left down: the other server alone alerts from then on. (Restarted
    under a full test run, its down alert's "resolved" was now and then
    mailed by both Alertmanagers: README.md tells it.)"""
    engine.kill("prometheus-" + side)
    key = ("XeloPrometheusDown", prometheus(HOSTS[side]))
    mails.wait([("FIRING",) + key], "Prometheus %s killed" % side)
    mails.hold("Prometheus %s killed" % side)


def kill_alertmanager(engine, mails, side):
    """Left down: its peer mails alone from then on. (Restarted, it would
    know the alerts only from each server's next resend, with its groups'
    timers out of step with its peer's: README.md tells what that risks.)"""
    engine.kill("alertmanager-" + side)
    key = ("XeloAlertmanagerDown", alertmanager(side))
    mails.wait([("FIRING",) + key], "Alertmanager %s killed" % side)
    mails.hold("Alertmanager %s killed" % side)


def partition(engine, mails, side):
    """Cut while a new alert is in both Alertmanagers, before either mailed
    it: the first mails it during the cut, the second's wait ends after."""
    table = "xelo_gossip_" + side
    engine.write_scenario(DURING_PARTITION, broken(engine, "fan"))

    def received():
        return all(any(a["labels"].get("instance") == DURING_PARTITION
                       for a in json.loads(http_get("http://%s/api/v2/alerts" % alertmanager(s))))
                   for s in HOSTS)
    engine.wait_for("the new alert in both Alertmanagers", received, MAIL_TIMEOUT)
    nft("add table inet " + table,
        "add chain inet %s output { type filter hook output priority 0 ; policy accept ; }" % table,
        "add rule inet %s output ip daddr %s th dport %d drop" % (table, HOSTS[side], GOSSIP_PORT),
        "add rule inet %s output ip saddr %s th sport %d drop" % (table, HOSTS[side], GOSSIP_PORT))
    time.sleep(PARTITION_S)  # the fault's length itself, not a wait for a condition
    nft("delete table inet " + table)
    key = ("FIRING", "XeloFanFailed", DURING_PARTITION)
    mails.wait([key], "gossip of %s cut for %.1f s while %s failed" % (side, PARTITION_S, DURING_PARTITION))
    mails.hold("gossip of %s healed" % side)
    engine.write_scenario(DURING_PARTITION, engine.healthy())
    mails.wait([("RESOLVED",) + key[1:]], "%s healed" % DURING_PARTITION)


FAULTS = {"blind": blind, "exporter": kill_exporter, "prometheus": kill_prometheus,
          "alertmanager": kill_alertmanager, "partition": partition}


def scenario_pair(engine, side, faults):
    failing = {FAN: "fan", HOT: "hot", PSU: "psu", SILENT: "silent"}
    start_rack(engine, failing)
    start_pair(engine)
    mails = Mails(engine)
    for host in HOSTS.values():
        engine.wait_for("every enclosure scraped by %s" % host,
                        lambda: every_enclosure_since(engine, host, 0), START_TIMEOUT)
    print("both replicas scrape all %d enclosures" % len(RACK))

    alerts = sorted((ALERT_OF[how], a) for a, how in failing.items())
    # Each replica alerts on its own: the one mail each is the cluster's doing.
    for host in HOSTS.values():
        engine.wait_for("the failing enclosures' alerts in %s" % host,
                        lambda: set(alerts) <= set(firing(engine, host)), MAIL_TIMEOUT)
    mails.wait([("FIRING", n, a) for n, a in alerts], "one firing mail per alert and enclosure")
    for host in HOSTS.values():
        held = [a["labels"] for a in json.loads(http_get("http://%s:%d/api/v2/alerts"
                                                         % (host, ALERTMANAGER_PORT)))]
        kinds = collections.Counter((labels["alertname"], labels.get("instance")) for labels in held)
        if any("replica" in labels for labels in held) or any(kinds[k] != 1 for k in alerts):
            raise Failure("Alertmanager %s holds %s, not one alert without replica for each of %s"
                          % (host, held, alerts))

    for fault in faults:
        FAULTS[fault](engine, mails, side)

    healed = time.monotonic()
    for address in failing:
        engine.write_scenario(address, engine.healthy())
    mails.wait([("RESOLVED", n, a) for n, a in alerts], "one resolved mail each for the healed rack")
    # What the holds cost a heal: nothing beyond a probe, an evaluation and a group interval.
    print("the last resolved mail %.1f s after the heal" % (time.monotonic() - healed))
    mails.hold("the healed rack")


# --- re-sharding -------------------------------------------------------------

def shard_targets(engine, host):
    reply = json.loads(http_get("http://%s/api/v1/targets?%s"
                                % (prometheus(host), urllib.parse.urlencode({"state": "any"}))))
    data = reply["data"]
    active = {t["labels"]["instance"] for t in data["activeTargets"] if t["labels"]["job"] == "xelo"}
    dropped = [t for t in data["droppedTargets"] if t["discoveredLabels"].get("job") == "xelo"]
    return active, len(active) + len(dropped)


def scenario_reshard(engine):
    # Failures that move (one to the new shard) and one that stays.
    moving = [a for a in RACK if hashmod(a, 3) != hashmod(a, 4)]
    staying = [a for a in RACK if hashmod(a, 3) == hashmod(a, 4)]
    to_new = [a for a in moving if hashmod(a, 4) == 3]
    silent = next(a for a in moving if a not in to_new)
    fan = to_new[0]
    hot = next(a for a in moving if a not in (silent, fan))
    psu = staying[0]
    failing = {fan: "fan", hot: "hot", psu: "psu", silent: "silent"}
    start_rack(engine, failing)
    start_exporter(engine, "a")
    start_alertmanagers(engine)
    mails = Mails(engine)

    tool = os.path.join(engine.source, "packaging/ha/xelo-shard-config")

    def generate(folder, *args):
        subprocess.run([tool] + list(args) + [engine.path(folder)], check=True, capture_output=True,
                       timeout=10)
        return engine.path(folder)

    def start_shard(n, folder):
        engine.start_prometheus(host_edits(HOSTS["a"]) + PROBE_JOB_EDITS + SERVER_EDITS, RULE_EDITS,
                                name="shard-%d" % n, address=prometheus(SHARD_HOSTS[n]),
                                config=os.path.join(folder, "prometheus-shard-%d.yml" % n),
                                rules=("packaging/prometheus/xelo-rules.yml",),
                                flags=["--rules.alert.resend-delay=" + RESEND_DELAY])

    def reload_shard(n, folder):
        """The shard's configuration replaced in place and reloaded (SIGHUP),
        with the same edits as at its start."""
        name = "shard-%d" % n
        copy = engine.path(name, "prometheus.yml")
        with open(os.path.join(folder, "prometheus-shard-%d.yml" % n)) as f:
            text = f.read()
        with open(copy + ".new", "w") as f:
            f.write(text)
        edit(copy + ".new", [(r"/var/lib/xelo-targets/xelo-targets.json", engine.path("xelo-targets.json"))]
             + host_edits(HOSTS["a"]) + PROBE_JOB_EDITS + SERVER_EDITS)
        os.replace(copy + ".new", copy)
        before = reloaded_at(n)
        engine.procs[name].send_signal(signal.SIGHUP)
        engine.wait_for("%s reloaded" % name, lambda: reloaded_at(n) > before, START_TIMEOUT)

    def reloaded_at(n):
        for line in http_get("http://%s/metrics" % prometheus(SHARD_HOSTS[n])).splitlines():
            if line.startswith("prometheus_config_last_reload_success_timestamp_seconds "):
                return float(line.split()[1])
        raise ValueError("no reload time")

    running = []
    # watching: from the moment every shard has read the target file.
    watching = [False]
    transition = [False]
    coverage = collections.Counter()

    def covered():
        """Each enclosure scraped by at least one running shard; by exactly
        one outside the transition."""
        if not watching[0]:
            return
        counts = collections.Counter()
        for n in running:
            counts.update(shard_targets(engine, SHARD_HOSTS[n])[0])
        lost = [a for a in RACK if counts[a] == 0]
        twice = [a for a in RACK if counts[a] > 1]
        if lost or (twice and not transition[0]):
            raise Failure("enclosures scraped by no shard %s, by more than one %s" % (lost, twice))
        coverage[max(counts.values())] += 1

    def checks():
        mails.check()
        covered()
        return True

    old = generate("shards-3", "3")
    for n in range(3):
        start_shard(n, old)
        running.append(n)
    engine.wait_for("every shard's targets", lambda: checks() and all(
        shard_targets(engine, SHARD_HOSTS[n])[1] == len(RACK) for n in running), START_TIMEOUT)
    watching[0] = True
    alerts = sorted((ALERT_OF[how], a) for a, how in failing.items())
    mails.wait([("FIRING", n, a) for n, a in alerts], "three shards: one firing mail per alert and enclosure",
               checks)

    # The change: the old shards take on their new share too, the new one its share.
    both = generate("shards-3-to-4", "--from", "3", "4")
    transition[0] = True
    for n in range(3):
        reload_shard(n, both)
        checks()
    start_shard(3, both)
    running.append(3)

    def new_owners_alert():
        checks()
        for name, address in alerts:
            host = SHARD_HOSTS[hashmod(address, 4)]
            if (name, address) not in firing(engine, host):
                return False
        return True
    engine.wait_for("each failure firing in its new shard", new_owners_alert, MAIL_TIMEOUT)
    mails.hold("the transition", also=covered)

    new = generate("shards-4", "4")
    for n in range(4):
        reload_shard(n, new)
        checks()

    def shares_settled():
        checks()
        return all(shard_targets(engine, SHARD_HOSTS[n])[0]
                   == {a for a in RACK if hashmod(a, 4) == n} for n in running)
    # The transition ends once every shard has let go of what it gave away.
    engine.wait_for("each shard its share of four", shares_settled, START_TIMEOUT)
    transition[0] = False
    # A shard's alert of an enclosure it gave away ends when the hold does
    # (the target scraped within 5 minutes): its "resolved" must go nowhere.
    mails.hold("four shards", TARGET_HOLD_S + WATCH, also=covered)

    for address in failing:
        engine.write_scenario(address, engine.healthy())
    mails.wait([("RESOLVED", n, a) for n, a in alerts], "one resolved mail each for the healed rack",
               checks)
    mails.hold("the healed rack", also=covered)
    print("coverage checks (most shards scraping one enclosure: times): %s" % dict(coverage))


def scenario(engine):
    faults = [f for f in os.environ.get("XELO_HA_FAULTS", "").split(",") if f]
    if faults == ["reshard"]:
        return scenario_reshard(engine)
    side = os.environ.get("XELO_HA_SIDE")
    if side not in HOSTS or not faults or any(f not in FAULTS for f in faults):
        raise Failure("XELO_HA_SIDE=a|b and XELO_HA_FAULTS=%s, or XELO_HA_FAULTS=reshard"
                      % ",".join(FAULTS))
    scenario_pair(engine, side, faults)


if __name__ == "__main__":
    main("xelo-e2e-ha-", scenario)
