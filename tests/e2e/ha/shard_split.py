"""Which enclosures each shard's configuration scrapes, as Prometheus itself
relabels them (promtool check service-discovery, a file target list, no
traffic): every split keeps each enclosure on exactly one shard, and the
files of a change from OLD to NEW shards, growing or shrinking, are one for
each of the larger number, each enclosure scraped by its old shard and its
new one and by no other.

  shard_split.py SOURCE_FOLDER
"""
import concurrent.futures
import json
import os
import shutil
import subprocess
import sys
import tempfile

TARGETS = ["10.1.%d.%d" % (i // 200, i % 200 + 1) for i in range(120)]
CHANGES = [(3, 4), (4, 3), (1, 2), (2, 1), (3, 3)]


def write_configs(source, work, name, shards, old=None):
    out = os.path.join(work, name)
    args = [os.path.join(source, "packaging/ha/xelo-shard-config")]
    if old is not None:
        args += ["--from", str(old)]
    listed = subprocess.run(args + [str(shards), out], check=True, capture_output=True, text=True).stdout.split()
    for f in listed:
        with open(f) as fh:
            text = fh.read()
        with open(f, "w") as fh:
            fh.write(text.replace("/var/lib/xelo-targets/xelo-targets.json", os.path.join(work, "targets.json")))
    shutil.copy(os.path.join(source, "packaging/prometheus/xelo-rules.yml"), out)
    return listed


def scraped(config):
    """The targets the xelo job of config keeps after relabelling. promtool
    reports what discovery found within its time-out, so a report short of
    the whole file (a slow host) is asked again with a longer one."""
    for timeout in (1, 4, 16):
        r = subprocess.run(["promtool", "check", "service-discovery", "--timeout=%ds" % timeout, config, "xelo"],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise SystemExit("promtool failed on %s: %s" % (config, r.stderr[-2000:]))
        found = json.loads(r.stdout)
        if len(found) == len(TARGETS):
            return {t["discoveredLabels"]["__address__"] for t in found if t["labels"]}
    raise SystemExit("promtool found %d of the %d targets of %s" % (len(found), len(TARGETS), config))


def main():
    source = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory(prefix="xelo-shard-split-") as work:
        with open(os.path.join(work, "targets.json"), "w") as f:
            json.dump([{"targets": TARGETS, "labels": {}}], f)
        files = {}
        for n in sorted({n for change in CHANGES for n in change}):
            files[("split", n)] = write_configs(source, work, "split-%d" % n, n)
        for old, new in CHANGES:
            files[("change", old, new)] = write_configs(source, work, "change-%d-%d" % (old, new), new, old)
        with concurrent.futures.ThreadPoolExecutor(16) as pool:
            asked = {key: [pool.submit(scraped, p) for p in paths] for key, paths in files.items()}
            kept = {key: [f.result() for f in futures] for key, futures in asked.items()}

        owner = {}
        for key, shards in kept.items():
            if key[0] != "split":
                continue
            n = key[1]
            for t in TARGETS:
                holders = [s for s, got in enumerate(shards) if t in got]
                if len(holders) != 1:
                    failures.append("split of %d: %s scraped by shards %s" % (n, t, holders))
                owner[(n, t)] = holders[0] if holders else None
            sizes = [len(got) for got in shards]
            if n > 1 and min(sizes) == 0:
                failures.append("split of %d: a shard scrapes nothing (%s)" % (n, sizes))
        for old, new in CHANGES:
            shards = kept[("change", old, new)]
            if len(shards) != max(old, new):
                failures.append("change %d -> %d: %d files, not %d" % (old, new, len(shards), max(old, new)))
            for t in TARGETS:
                holders = {s for s, got in enumerate(shards) if t in got}
                want = {owner[(old, t)], owner[(new, t)]}
                if holders != want:
                    failures.append("change %d -> %d: %s scraped by shards %s, not %s" % (
                        old, new, t, sorted(holders), sorted(want)))
    for f in failures[:20]:
        print("FAIL: " + f)
    if failures:
        return 1
    print("shard splits and changes: %d targets, %d changes, every one scraped as it must" % (
        len(TARGETS), len(CHANGES)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
