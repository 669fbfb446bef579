"""A rack of 50 simulated enclosures watched through the shipped engine
configuration: xelo-exporter, a real Prometheus scraping it every 5 s, a real
Alertmanager, an SMTP sink and snmptrapd. One enclosure has a failed fan, one
is hot, one accepts and never speaks, one refuses the password. Prometheus and
Alertmanager reach the exporter over TLS with basic auth. The failed fan and
the hot sensor show in PromQL on the right enclosures; their alerts (and the
two reachability alerts) arrive by mail and the fan's as a trap; once the
rack heals, every alert arrives again as resolved. Then the exporter stops:
the exporter-down alert arrives by mail.

usage (inside tests/common/netns-run, as root):
  /usr/bin/python3 rack_alerts.py --exporter BIN --sim BIN --source DIR [--keep]
"""
from engine import EXPORTER, PASSWORD, SCRAPE_PASSWORD, Failure, main

RACK = ["127.0.0.%d" % n for n in range(2, 52)]
FAN_FAILED, HOT, SILENT, REFUSING = RACK[1], RACK[2], RACK[3], RACK[4]

# Bounds of the waits; a scrape every 5 s and alerts grouped within seconds
# keep the real waits far shorter.
SCRAPE_TIMEOUT = 60
ALERT_TIMEOUT = 90

ALERTS = [
    # (alertname, enclosure, the console's text)
    ("XeloFanFailed", FAN_FAILED, "Detect FAN fail. IP:" + FAN_FAILED),
    ("XeloTemperatureHigh", HOT, "Detect the temperature reach 55 degress. IP:" + HOT),
    ("XeloEnclosureUnreachable", SILENT, "Detect enclosure unreachable. IP:" + SILENT),
    ("XeloLoginRefused", REFUSING, "Detect login refused. IP:" + REFUSING),
]


def broken(engine, address):
    s = engine.healthy()
    if address == FAN_FAILED:
        s["fans"][1]["value"] = "fail"
    elif address == HOT:
        s["temperatures"][0]["value"] = "61"
    elif address == SILENT:
        s["faults"] = {"hangAfter": 0}
    elif address == REFUSING:
        s["password"] = "another-password"
    return s


def mail_with(engine, status, alertname, address, text):
    subject = "Xelo GUI [%s] %s %s" % (status, alertname, address)
    return any(s == subject and text in b for s, b in engine.mails())


def series(result):
    """(instance, element, value) of each series of a query's result."""
    def element(m):
        return next((m[k] for k in ("fan", "location", "stage", "check") if k in m), None)
    return sorted((r["metric"].get("instance"), element(r["metric"]), float(r["value"][1]))
                  for r in result)


def scenario(engine):
    engine.start_smtp_sink()
    engine.start_snmptrapd()
    engine.start_simulator({a: broken(engine, a) for a in RACK})
    listed = engine.write_targets(RACK)
    if listed != RACK:
        raise Failure("xelo-exporter targets gave %r" % listed)
    # Every probe of the rack at once: the default limit follows the core count,
    # and on a small machine 50 probes of 1.8 s would queue past a 5 s scrape.
    engine.start_exporter(["--snmp.receiver=127.0.0.1", "--probe.max-concurrent=%d" % len(RACK)], tls=True)
    engine.start_alertmanager([(r"group_wait: 30s", "group_wait: 1s"),
                               (r"group_interval: 4m30s", "group_interval: 2s")] + engine.webhook_edits())
    engine.start_prometheus([(r"scrape_interval: 60s", "scrape_interval: 5s"),
                             (r"evaluation_interval: 60s", "evaluation_interval: 1s"),
                             (r"scrape_timeout: 15s", "scrape_timeout: 4s")] + engine.scrape_edits(),
                            [(r"for: 3m", "for: 5s"), (r"for: 1m", "for: 5s")])

    q = engine.query
    engine.wait_for("every enclosure scraped",
                    lambda: len(q('up{job="xelo"} == 1')) == len(RACK), SCRAPE_TIMEOUT)
    # The silent enclosure ends its probe only at the probe's time-out.
    engine.wait_for("a failed probe of the silent and the refusing enclosure",
                    lambda: len(q('probe_success{job="xelo"} == 0')) == 2, SCRAPE_TIMEOUT)

    checks = [
        ('xelo_fan_failed == 1', [(FAN_FAILED, "FAN2", 1.0)]),
        ('xelo_fan_speed_rpm{instance="%s"}' % FAN_FAILED,
         [(FAN_FAILED, "FAN1", 4200.0), (FAN_FAILED, "FAN3", 4230.0)]),
        ('xelo_temperature_celsius >= 55', [(HOT, "CPU", 61.0)]),
        ('xelo_temperature_celsius{location="Ambient"}', []),  # "N/A": left out
        ('probe_success == 0', sorted([(SILENT, None, 0.0), (REFUSING, None, 0.0)])),
        ('xelo_probe_failed_stage_info{instance="%s"}' % REFUSING, [(REFUSING, "login", 1.0)]),
        ('xelo_health_check_failed == 1', sorted([(FAN_FAILED, "fan", 1.0), (HOT, "temperature", 1.0)])),
    ]
    mismatch = {}

    def shown():
        # A probe lost to a loaded machine empties its enclosure's series for
        # one scrape; the next one fills them again, so this is waited for.
        mismatch.clear()
        for promql, expected in checks:
            got = series(q(promql))
            if got != expected:
                mismatch[promql] = (got, expected)
        return not mismatch
    try:
        engine.wait_for("the readings in PromQL", shown, SCRAPE_TIMEOUT)
    except Failure:
        raise Failure("; ".join("%s gave %s, expected %s" % (k, g, e) for k, (g, e) in mismatch.items()))
    print("PromQL: the failed fan on %s and the hot sensor on %s" % (FAN_FAILED, HOT))

    for name, address, text in ALERTS:
        engine.wait_for("the mail of %s on %s" % (name, address),
                        lambda: mail_with(engine, "FIRING", name, address, text), ALERT_TIMEOUT)
    print("mail: every firing alert")

    trap = "Detect FAN fail. IP:" + FAN_FAILED
    engine.wait_for("the trap of the failed fan", lambda: trap in engine.log("snmptrapd"), ALERT_TIMEOUT)
    line = next(l for l in engine.log("snmptrapd").splitlines() if trap in l)
    if "SNMP v2c, community xelo-alert-traps01|" not in line:
        raise Failure("the fan's trap is not the console's alert trap: %s" % line)
    print("trap: %s" % line)

    for address in (FAN_FAILED, HOT, SILENT, REFUSING):
        engine.write_scenario(address, engine.healthy())
    engine.wait_for("the healed rack scraped",
                    lambda: not q('probe_success{job="xelo"} == 0')
                    and not q('xelo_health_check_failed == 1'), SCRAPE_TIMEOUT)
    for name, address, text in ALERTS:
        engine.wait_for("the resolved mail of %s on %s" % (name, address),
                        lambda: mail_with(engine, "RESOLVED", name, address, "Resolved: " + text),
                        ALERT_TIMEOUT)
    print("mail: every alert resolved")

    # The exporter itself fails: no probe_success is left, its own rule speaks.
    engine.stop("exporter")
    engine.wait_for("the mail of XeloExporterDown",
                    lambda: mail_with(engine, "FIRING", "XeloExporterDown", EXPORTER,
                                      "Detect exporter down. Exporter:" + EXPORTER), ALERT_TIMEOUT)
    print("mail: the exporter is down")

    # The simulator's log masks the password itself; nothing else may show it.
    shown = [n for n in list(engine.procs) + list(engine.stopped)
             if n != "simulator" and (PASSWORD in engine.log(n) or SCRAPE_PASSWORD in engine.log(n))]
    if shown or any(PASSWORD in body for _, body in engine.mails()):
        raise Failure("the CLI password shows in %s" % (shown or "a mail"))


if __name__ == "__main__":
    main("xelo-e2e-exporter-", scenario)
