"""The fleet view's client against the shipped engine: xelo-exporter probing
a rack of simulated enclosures, a real Prometheus scraping it every 5 s and a
real Alertmanager mailing to a sink. Between its steps it runs the stages of
tst_fleetengine, which reads the rack through the fleet poller: every state of
the tree derived right, a silence made for one alert (Alertmanager's own API
shows it with its matchers, and no mail of that alert comes while it holds),
the silence expired, the history of one enclosure, and Prometheus stopped.

usage (inside tests/common/netns-run --drop-echo 127.0.0.8, as root):
  /usr/bin/python3 fleet_view.py --exporter BIN --sim BIN --source DIR --fleet-test BIN
"""
import json
import os
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "exporter"))
import engine as E  # noqa: E402
from engine import ALERTMANAGER, PROMETHEUS, Failure  # noqa: E402

HEALTHY, FAN, SUPPLY, SILENT, REFUSING, NO_ENCLOSURE, ABSENT = ["127.0.0.%d" % n for n in range(2, 9)]
RACK = [HEALTHY, FAN, SUPPLY, SILENT, REFUSING, NO_ENCLOSURE, ABSENT]
STAGE_TIMEOUT = 60
ALERT_TIMEOUT = 90
# Alertmanager's intervals shortened for the test: a firing alert is mailed
# again every 3 s (repeat_interval), so a silence that holds shows as mails
# that stop coming.
REPEAT = 3
WATCH = 4 * REPEAT

fleet_test = None
fleet_window = None  # the window's stages; absent in a tree built without the window


def broken(engine, address):
    s = engine.healthy()
    if address == FAN:
        s["fans"][1]["value"] = "fail"
    elif address == SUPPLY:
        s["powers"][0]["status"] = "fail"
    elif address == SILENT:
        s["faults"] = {"hangAfter": 0}
    elif address == REFUSING:
        s["password"] = "another-password"
    return s


def stage(engine, name, program=None):
    program = program or fleet_test
    if program is None:
        print("fleet: %s not built here" % name)
        return
    env = dict(os.environ, XELO_FLEET_PROMETHEUS="http://" + PROMETHEUS,
               XELO_FLEET_ALERTMANAGER="http://" + ALERTMANAGER, XELO_FLEET_STATE=engine.path("fleet-state"),
               XELO_FLEET_CLI_PASSWORD=E.PASSWORD, QT_QPA_PLATFORM="offscreen")
    r = subprocess.run([program, name], env=env, capture_output=True, text=True, timeout=STAGE_TIMEOUT,
                       cwd=engine.dir)
    if r.returncode != 0:
        raise Failure("%s %s failed:\n%s%s" % (os.path.basename(program), name, r.stdout[-6000:], r.stderr[-3000:]))
    print("fleet: %s passed" % name)


def am(path):
    with urllib.request.urlopen("http://%s%s" % (ALERTMANAGER, path), timeout=E.HTTP_TIMEOUT) as r:
        return json.loads(r.read())


def fan_mails(engine):
    return sum(1 for subject, _ in engine.mails() if subject == "Xelo GUI [FIRING] XeloFanFailed %s" % FAN)


def supply_mails(engine):
    return sum(1 for subject, _ in engine.mails() if subject == "Xelo GUI [FIRING] XeloPowerSupplyFailed %s" % SUPPLY)


def scenario(engine):
    engine.start_smtp_sink()
    engine.start_simulator({a: broken(engine, a) for a in (HEALTHY, FAN, SUPPLY, SILENT, REFUSING)})
    engine.write_targets(RACK)
    engine.start_exporter(["--probe.max-concurrent=%d" % len(RACK)])
    engine.start_alertmanager([(r"group_wait: 30s", "group_wait: 1s"),
                               (r"group_interval: 4m30s", "group_interval: 1s"),
                               (r"repeat_interval: 12h", "repeat_interval: %ds" % REPEAT)])
    engine.start_prometheus([(r"scrape_interval: 60s", "scrape_interval: 5s"),
                             (r"evaluation_interval: 60s", "evaluation_interval: 1s"),
                             (r"scrape_timeout: 15s", "scrape_timeout: 4s")],
                            [(r"for: 3m", "for: 5s"), (r"for: 1m", "for: 5s")])
    q = engine.query
    engine.wait_for("every enclosure probed once",
                    lambda: len(q('probe_success{job="xelo"}')) == len(RACK)
                    and len(q('probe_success{job="xelo"} == 0')) == 4, ALERT_TIMEOUT)
    engine.wait_for("the fan's and the supply's alerts mailed",
                    lambda: fan_mails(engine) and supply_mails(engine), ALERT_TIMEOUT)
    engine.wait_for("the reachability alerts firing",
                    lambda: len([a for a in am("/api/v2/alerts")
                                 if a["labels"]["alertname"] in ("XeloEnclosureUnreachable", "XeloLoginRefused")]) == 4,
                    ALERT_TIMEOUT)
    stage(engine, "fleetMatchesRack")
    if fleet_window:
        stage(engine, "treeShowsFleet", fleet_window)

    # The silence is made from the window's Problems list when the window is
    # built, by the client alone otherwise.
    if fleet_window:
        stage(engine, "acknowledgeFromWindow", fleet_window)
    else:
        stage(engine, "silenceFanAlert")
    with open(engine.path("fleet-state")) as f:
        kept = f.read().split("\n")
    silence_id = kept[0].strip()
    user = kept[1].strip() if len(kept) > 1 and kept[1].strip() else "operator"
    silences = [s for s in am("/api/v2/silences") if s["id"] == silence_id]
    if len(silences) != 1 or silences[0]["status"]["state"] != "active":
        raise Failure("Alertmanager does not hold the silence %s: %r" % (silence_id, silences))
    matchers = sorted((m["name"], m["value"], m["isRegex"], m.get("isEqual", True)) for m in silences[0]["matchers"])
    if matchers != [("alertname", "XeloFanFailed", False, True), ("instance", FAN, False, True)]:
        raise Failure("the silence's matchers are %r" % matchers)
    if silences[0]["createdBy"] != user or silences[0]["comment"] != "new fan ordered":
        raise Failure("the silence is by %r: %r" % (silences[0]["createdBy"], silences[0]["comment"]))
    print("Alertmanager: silence %s for XeloFanFailed on %s by %s" % (silence_id, FAN, user))

    # While it holds, the fan's mail stops and the supply's goes on.
    time.sleep(REPEAT)  # a notification already on its way when the silence came
    fans, supplies = fan_mails(engine), supply_mails(engine)
    engine.wait_for("the supply's alert mailed again", lambda: supply_mails(engine) >= supplies + 2, WATCH * 3)
    if fan_mails(engine) != fans:
        raise Failure("%d mails of the silenced fan alert" % (fan_mails(engine) - fans))
    print("mail: none of the silenced alert while the supply's came again")

    if fleet_window:
        stage(engine, "expireFromWindow", fleet_window)
    else:
        stage(engine, "expireSilence")
    states = [s["status"]["state"] for s in am("/api/v2/silences") if s["id"] == silence_id]
    if states != ["expired"]:
        raise Failure("the silence is %r after expiring it" % states)
    engine.wait_for("the fan's alert mailed again", lambda: fan_mails(engine) > fans, ALERT_TIMEOUT)
    print("Alertmanager: the silence expired, the fan's alert mailed again")

    stage(engine, "historyFromPrometheus")
    if fleet_window:
        stage(engine, "historyFromPrometheusWindow", fleet_window)
    engine.stop("prometheus")
    stage(engine, "prometheusDown")
    if fleet_window:
        stage(engine, "prometheusDownLeavesMonitor", fleet_window)


if __name__ == "__main__":
    args = sys.argv[1:]
    i = args.index("--fleet-test")
    fleet_test = args[i + 1]
    args = args[:i] + args[i + 2:]
    if "--fleet-window" in args:
        i = args.index("--fleet-window")
        fleet_window = args[i + 1]
        args = args[:i] + args[i + 2:]
    sys.argv = [sys.argv[0]] + args
    E.main("xelo-e2e-fleet-", scenario)
