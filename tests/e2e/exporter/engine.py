"""A rack of simulated enclosures and the engine around xelo-exporter
(Prometheus, Alertmanager, an SMTP sink, snmptrapd), each a process with its
log in one temporary folder, started from the shipped configurations in
packaging/. Shared by the end-to-end test and the benchmark; run it only in
the private network namespace of tests/common/netns-run.
"""
import argparse
import email
import email.policy
import base64
import crypt
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request
import warnings

PASSWORD = "57362655"
# The scrape's basic auth user (bcrypt-hashed in the exporter's web config).
SCRAPE_USER = "prometheus"
SCRAPE_PASSWORD = "scrape-secret"
EXPORTER = "127.0.0.1:9723"
PROMETHEUS = "127.0.0.1:9090"
ALERTMANAGER = "127.0.0.1:9093"
SMTP_PORT = 2525

START_TIMEOUT = 30
HTTP_TIMEOUT = 5
STOP_TIMEOUT = 10
POLL_INTERVAL = 0.25


class Failure(Exception):
    pass


# Set by Engine.start_exporter(tls=True): how to reach the exporter.
EXPORTER_ACCESS = {"scheme": "http", "context": None, "auth": None}


def http_get(url):
    headers = {}
    context = None
    if url.startswith("http://%s/" % EXPORTER) and EXPORTER_ACCESS["scheme"] == "https":
        url = "https" + url[4:]
    if url.startswith("https://%s/" % EXPORTER):
        context = EXPORTER_ACCESS["context"]
        if EXPORTER_ACCESS["auth"]:
            headers["Authorization"] = EXPORTER_ACCESS["auth"]
    request = urllib.request.Request(url, headers=headers)
    with urllib.request.urlopen(request, timeout=HTTP_TIMEOUT, context=context) as r:
        return r.read().decode("utf-8")


def edit(path, replacements):
    """Changes shipped settings in a copy; every pattern must occur, so a
    changed configuration fails loudly instead of running unedited. A
    replacement is a text, or a function of the match."""
    with open(path) as f:
        text = f.read()
    for pattern, replacement in replacements:
        text, n = re.subn(pattern, replacement if callable(replacement) else lambda _m: replacement, text)
        if n == 0:
            raise Failure("%s: no %r to replace" % (path, pattern))
    with open(path, "w") as f:
        f.write(text)


def terminate(p):
    """SIGTERM, then SIGKILL when it does not end in time."""
    p.send_signal(signal.SIGTERM)
    try:
        p.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait(STOP_TIMEOUT)


def require_netns():
    if os.environ.get("XELO_NETNS") != "1":
        raise Failure("run through tests/common/netns-run: the rack needs ports 23 and 162 of its own")
    for tool in ("prometheus", "prometheus-alertmanager", "snmptrapd"):
        if shutil.which(tool) is None:
            raise Failure("%s is missing; scripts/setup installs it" % tool)


def run_in_engine(source, exporter, sim, prefix, body, keep=False):
    """body(engine) with every peer stopped and the folder removed afterwards
    (kept with keep); on any fault the peers' logs are printed and Failure
    raised."""
    engine = None
    try:
        require_netns()
        engine = Engine(source, exporter, sim, prefix)
        return body(engine)
    except Exception as e:  # any fault: show the peers' logs
        if engine:
            engine.stop_all()
            engine.dump_logs()
        raise Failure(str(e)) from e
    finally:
        if engine:
            engine.stop_all()
            if keep:
                print("kept %s" % engine.dir)
            else:
                engine.remove()


def main(prefix, scenario):
    """The command line of a test over the engine: --exporter, --sim, --source,
    --keep; runs scenario(engine) and exits 0 when it passed."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    args = parser.parse_args()
    started = time.monotonic()
    try:
        run_in_engine(args.source, args.exporter, args.sim, prefix, scenario, args.keep)
    except Failure as e:
        print("FAIL: %s" % e)
        sys.exit(1)
    print("PASS in %.1f s" % (time.monotonic() - started))
    sys.exit(0)


class Engine:
    def __init__(self, source, exporter, sim, prefix):
        self.source = os.path.abspath(source)
        self.exporter = os.path.abspath(exporter)
        self.sim = os.path.abspath(sim)
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.procs = {}
        self.stopped = {}
        self.argv = {}
        with open(os.path.join(self.source, "tools/enclosure-sim/scenarios/demo-healthy.json")) as f:
            self._healthy = json.load(f)

    def path(self, *parts):
        return os.path.join(self.dir, *parts)

    def healthy(self):
        return json.loads(json.dumps(self._healthy))

    # --- processes -----------------------------------------------------------

    def start(self, name, argv, env=None, stdin=False, append=False):
        full_env = dict(os.environ)
        full_env.update(env or {})
        self.argv[name] = (list(argv), env, stdin)
        with open(self.path(name + ".log"), "ab" if append else "wb") as out:
            p = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, cwd=self.dir,
                                 env=full_env,
                                 stdin=subprocess.PIPE if stdin else subprocess.DEVNULL)
        self.procs[name] = p
        return p

    def log(self, name):
        try:
            with open(self.path(name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop_all(self):
        for p in reversed(list(self.procs.values())):
            if p.poll() is None:
                terminate(p)

    def dump_logs(self, lines=60):
        for name in list(self.procs) + list(self.stopped):
            print("----- %s (last %d lines) -----" % (name, lines))
            print("\n".join(self.log(name).splitlines()[-lines:]))

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def wait_for(self, what, predicate, timeout):
        """Polls predicate until it gives a true value, within timeout; a
        peer that exits meanwhile ends the wait at once."""
        deadline = time.monotonic() + timeout
        last_error = None
        while time.monotonic() < deadline:
            for name, p in self.procs.items():
                if p.poll() is not None:
                    raise Failure("%s exited (status %s) while waiting for %s"
                                  % (name, p.returncode, what))
            try:
                value = predicate()
                if value:
                    return value
            except (OSError, ValueError, KeyError) as e:
                last_error = e
            time.sleep(POLL_INTERVAL)
        raise Failure("timed out after %ss waiting for %s%s" % (
            timeout, what, " (last error: %s)" % last_error if last_error else ""))

    def hold(self, what, check, duration):
        """Watches for something that must not happen: check() raises Failure
        when it did; it is called until duration has passed."""
        deadline = time.monotonic() + duration
        while True:
            check()
            if time.monotonic() >= deadline:
                print("held for %ss: %s" % (duration, what))
                return
            time.sleep(POLL_INTERVAL)

    # --- the peers -------------------------------------------------------------

    def write_scenario(self, address, scenario):
        # Renamed into place: the simulator rereads it at the next connection.
        name = self.path("scen", address + ".json")
        with open(name + ".tmp", "w") as f:
            json.dump(scenario, f)
        os.replace(name + ".tmp", name)

    def start_simulator(self, scenarios, shards=1):
        """One simulator process, or shards of them sharing the addresses
        out (one simulator's single thread is too slow for a large rack)."""
        os.makedirs(self.path("scen"), exist_ok=True)
        addresses = list(scenarios)
        for address, scenario in scenarios.items():
            self.write_scenario(address, scenario)
        names = ["simulator"] + ["simulator-%d" % k for k in range(1, shards)]
        for k, name in enumerate(names):
            log = "sim-conversations.log" if k == 0 else "sim-conversations-%d.log" % k
            argv = [self.sim, "--port", "23", "--log", self.path(log)]
            for address in addresses[k::shards]:
                argv += ["--listen", "%s=%s" % (address, self.path("scen", address + ".json"))]
            self.start(name, argv)
        for name in names:
            self.wait_for("the simulator's ready line", lambda n=name: "ready 23" in self.log(n), START_TIMEOUT)

    def start_smtp_sink(self):
        os.mkdir(self.path("mail"))
        self.start("smtpsink", ["/usr/bin/python3", os.path.join(self.source, "tests/common/smtpsink.py"),
                                "127.0.0.1", str(SMTP_PORT), self.path("mail")], stdin=True)
        self.wait_for("the SMTP sink", lambda: "READY" in self.log("smtpsink"), START_TIMEOUT)

    def mails(self):
        """(subject, plain text) of every mail the sink has taken, in order."""
        found = []
        for name in sorted(os.listdir(self.path("mail"))):
            if name.endswith(".eml"):
                with open(self.path("mail", name), "rb") as f:
                    m = email.message_from_binary_file(f, policy=email.policy.default)
                part = m.get_body(preferencelist=("plain",))
                found.append((str(m["Subject"]), part.get_content() if part else ""))
        return found

    def start_snmptrapd(self):
        with open(self.path("snmptrapd.conf"), "w") as f:
            f.write("disableAuthorization yes\n")
        self.start("snmptrapd", ["snmptrapd", "-f", "-Lo", "-n", "-C", "-c", self.path("snmptrapd.conf"),
                                 "-F", "TRAP|%P|%v\n", "udp:127.0.0.1:162"], env={"MIBS": ""})
        self.wait_for("snmptrapd", lambda: "NET-SNMP version" in self.log("snmptrapd"), START_TIMEOUT)

    def write_targets(self, addresses):
        """IPList.txt, and Prometheus's target file from the exporter's own
        sub-command; returns the addresses that file lists."""
        # As the console writes it: one line, the addresses joined by ",".
        with open(self.path("IPList.txt"), "w") as f:
            f.write(",".join(addresses))
        targets = subprocess.run([self.exporter, "targets", self.path("IPList.txt")],
                                 capture_output=True, check=True, timeout=HTTP_TIMEOUT).stdout
        with open(self.path("xelo-targets.json"), "wb") as f:
            f.write(targets)
        return [t for g in json.loads(targets) for t in g["targets"]]

    def make_web_config(self):
        """A CA, the exporter's certificate for 127.0.0.1, and a web config
        with TLS and the scrape user; returns the CA file."""
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run = lambda argv: subprocess.run(argv, cwd=self.dir, check=True, capture_output=True,
                                          timeout=HTTP_TIMEOUT)
        run(["openssl", "req", "-x509"] + key + ["-keyout", "ca.key", "-out", "ca.pem", "-days", "1",
                                                  "-subj", "/CN=xelo e2e CA"])
        run(["openssl", "req"] + key + ["-keyout", "exporter.key", "-out", "exporter.csr",
                                         "-subj", "/CN=xelo-exporter"])
        with open(self.path("exporter.ext"), "w") as f:
            f.write("subjectAltName=IP:127.0.0.1\n")
        run(["openssl", "x509", "-req", "-in", "exporter.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "exporter.pem", "-days", "1", "-extfile", "exporter.ext"])
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            hashed = crypt.crypt(SCRAPE_PASSWORD, crypt.mksalt(crypt.METHOD_BLOWFISH, rounds=16))
        with open(self.path("web.yml"), "w") as f:
            f.write("tls_server_config:\n  cert_file: exporter.pem\n  key_file: exporter.key\n"
                    "basic_auth_users:\n  %s: %s\n" % (SCRAPE_USER, hashed))
        with open(self.path("scrape-password"), "w") as f:
            f.write(SCRAPE_PASSWORD)
        EXPORTER_ACCESS["scheme"] = "https"
        EXPORTER_ACCESS["context"] = ssl.create_default_context(cafile=self.path("ca.pem"))
        EXPORTER_ACCESS["auth"] = "Basic " + base64.b64encode(
            ("%s:%s" % (SCRAPE_USER, SCRAPE_PASSWORD)).encode()).decode()
        return self.path("ca.pem")

    def scrape_edits(self):
        """prometheus.yml edits: both exporter jobs over TLS with basic auth."""
        access = ("    scheme: https\n    tls_config: {ca_file: %s}\n"
                  "    basic_auth: {username: %s, password_file: %s}\n"
                  % (self.path("ca.pem"), SCRAPE_USER, self.path("scrape-password")))
        return [(r"    metrics_path: /probe\n", "    metrics_path: /probe\n" + access),
                (r"  - job_name: xelo-exporter\n", "  - job_name: xelo-exporter\n" + access)]

    def webhook_edits(self):
        """alertmanager.yml edits: the webhook over TLS with basic auth."""
        return [(r'url: "http://127.0.0.1:9723/alertmanager"',
                 'url: "https://127.0.0.1:9723/alertmanager"\n'
                 '        http_config:\n'
                 '          basic_auth: {username: %s, password_file: %s}\n'
                 '          tls_config: {ca_file: %s}'
                 % (SCRAPE_USER, self.path("scrape-password"), self.path("ca.pem")))]

    def stop(self, name):
        """Stops one peer for good (it leaves the set wait_for watches)."""
        p = self.procs.pop(name)
        terminate(p)
        self.stopped[name] = p

    def kill(self, name):
        """SIGKILL, as a crash: the peer cleans nothing up."""
        p = self.procs.pop(name)
        p.kill()
        p.wait(STOP_TIMEOUT)
        self.stopped[name] = p

    def restart(self, name):
        """Starts a stopped or killed peer again as it was, its log appended to."""
        self.stopped.pop(name, None)
        argv, env, stdin = self.argv[name]
        return self.start(name, argv, env, stdin, append=True)

    def start_exporter(self, flags=(), env=None, tls=False, prefix=(), name="exporter", address=EXPORTER,
                       uid=None):
        """uid: run it as that user (its traffic then told apart by a
        firewall rule); its password file is its own."""
        password = self.path("cli-password" if uid is None else "cli-password-%d" % uid)
        with open(password, "w") as f:
            f.write(PASSWORD + "\n")
        os.chmod(password, 0o600)
        if uid is not None:
            os.chown(password, uid, uid)
            os.chmod(self.dir, 0o711)
            prefix = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"] + list(prefix)
        if tls:
            self.make_web_config()
            flags = ["--web.config.file=" + self.path("web.yml")] + list(flags)
        p = self.start(name, list(prefix) + [self.exporter,
                                "--web.listen-address=" + address,
                                "--cli-password-file=" + password,
                                "--targets.file=" + self.path("IPList.txt")] + list(flags), env)
        self.wait_for("the page of %s" % name, lambda: http_get("http://%s/" % address), START_TIMEOUT)
        return p

    def unit_environment(self):
        """The environment the shipped systemd unit gives the exporter."""
        env = {}
        with open(os.path.join(self.source, "packaging/systemd/xelo-exporter.service")) as f:
            for line in f:
                m = re.match(r"Environment=([A-Z_]+)=(\S+)\s*$", line)
                if m:
                    env[m.group(1)] = m.group(2)
        return env

    def unit_setting(self, key):
        """A setting of the shipped exporter unit (LimitNOFILE ...), or None."""
        with open(os.path.join(self.source, "packaging/systemd/xelo-exporter.service")) as f:
            for line in f:
                m = re.match(r"%s=(\S+)\s*$" % re.escape(key), line)
                if m:
                    return m.group(1)
        return None

    def start_prometheus(self, edits=(), rule_edits=(), name="prometheus", address=PROMETHEUS,
                         config="packaging/prometheus/prometheus.yml",
                         rules=("packaging/prometheus/xelo-rules.yml",), flags=()):
        """A Prometheus on a copy of config (a path in the source tree, or an
        absolute one), its rule files beside it, each copy edited; a server
        other than "prometheus" keeps its files in a folder of its name."""
        folder = self.dir if name == "prometheus" else self.path(name)
        os.makedirs(folder, exist_ok=True)
        for r in rules:
            copy = os.path.join(folder, os.path.basename(r))
            shutil.copy(os.path.join(self.source, r), copy)
            edit(copy, rule_edits)
        copy = os.path.join(folder, "prometheus.yml")
        shutil.copy(os.path.join(self.source, config), copy)
        edit(copy, [(r"/var/lib/xelo-targets/xelo-targets.json", self.path("xelo-targets.json"))]
             + list(edits))
        self.start(name, ["prometheus", "--config.file=" + copy,
                          "--storage.tsdb.path=" + os.path.join(folder, "prometheus-data"),
                          "--web.listen-address=" + address] + list(flags))
        self.wait_for("%s ready" % name, lambda: http_get("http://%s/-/ready" % address),
                      START_TIMEOUT)

    def start_alertmanager(self, edits=(), name="alertmanager", address=ALERTMANAGER,
                           cluster=("--cluster.listen-address=",)):
        """An Alertmanager on an edited copy of the shipped configuration,
        mailing to the SMTP sink; alone unless cluster gives its flags."""
        folder = self.dir if name == "alertmanager" else self.path(name)
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, "alertmanager.yml")
        shutil.copy(os.path.join(self.source, "packaging/alertmanager/alertmanager.yml"), copy)
        edit(copy, [
            (r'smtp_smarthost: "[^"]*"', 'smtp_smarthost: "127.0.0.1:%d"' % SMTP_PORT),
            (r"smtp_require_tls: true", "smtp_require_tls: false"),
        ] + list(edits))
        self.start(name, ["prometheus-alertmanager",
                          "--config.file=" + copy,
                          "--storage.path=" + os.path.join(folder, "alertmanager-data"),
                          "--web.listen-address=" + address] + list(cluster))
        self.wait_for("%s ready" % name, lambda: http_get("http://%s/-/ready" % address),
                      START_TIMEOUT)

    # --- what the engine shows -----------------------------------------------------

    def query(self, promql, address=PROMETHEUS):
        body = http_get("http://%s/api/v1/query?%s"
                        % (address, urllib.parse.urlencode({"query": promql})))
        reply = json.loads(body)
        if reply.get("status") != "success":
            raise Failure("query %s: %s" % (promql, body))
        return reply["data"]["result"]
