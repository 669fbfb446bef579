"""The bench's own scraper: what Prometheus does to the exporter, without
Prometheus's storage (at 50,000 enclosures Prometheus alone took more memory
than a shared machine can give). Every target is scraped once per interval at
its own offset, with the scrape time-out header, over kept-alive connections
of which at most MAX_IDLE wait idle, as Prometheus's HTTP client keeps them.
The targets are shared out over WORKERS processes, each with its own asyncio
loop; each writes what it saw per interval to a JSON file."""
import asyncio
import json
import multiprocessing
import time

WORKERS = 4
MAX_IDLE = 1000            # Prometheus's idle connections per host
SCRAPE_TIMEOUT = 15        # the shipped scrape_timeout
MAX_BODY = 1 << 20


async def _exchange(pool, host, port, target, held):
    conn = pool.pop() if pool else None
    if conn is None:
        conn = await asyncio.open_connection(host, port)
    held.append(conn)
    reader, writer = conn
    writer.write(("GET /probe?target=%s HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: xelo-bench-peer\r\n"
                      "X-Prometheus-Scrape-Timeout-Seconds: %d\r\n\r\n" % (target, host, port, SCRAPE_TIMEOUT))
                 .encode())
    head = await reader.readuntil(b"\r\n\r\n")
    status = int(head[9:12])
    length = 0
    close = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value)
        elif name == b"connection" and value.strip().lower() == b"close":
            close = True
    if length > MAX_BODY:
        raise ValueError("answer of %d bytes" % length)
    return status, close, await reader.readexactly(length)


async def _scrape(pool, host, port, target, stats):
    t = time.monotonic()
    held = []
    try:
        status, close, body = await asyncio.wait_for(_exchange(pool, host, port, target, held), SCRAPE_TIMEOUT)
    except Exception as e:  # a failed scrape, as Prometheus would count it (up 0)
        if held:
            held[0][1].close()
        stats["failed"] += 1
        stats["errors"][type(e).__name__] = stats["errors"].get(type(e).__name__, 0) + 1
        return
    stats["seconds"].append(time.monotonic() - t)
    if status == 200:
        stats["up"] += 1
        for line in body.split(b"\n"):
            if line.startswith(b"probe_success "):
                stats["success"] += line.endswith(b" 1")
            elif line.startswith(b"probe_duration_seconds "):
                stats["durations"].append(float(line.split()[1]))
    else:
        stats["failed"] += 1
        stats["errors"]["HTTP %d" % status] = stats["errors"].get("HTTP %d" % status, 0) + 1
    if close or len(pool) >= MAX_IDLE // WORKERS:
        held[0][1].close()
    else:
        pool.append(held[0])


async def _run(host, port, targets, start, interval, intervals):
    """targets: (offset, address) pairs, scraped at start + k * interval + offset."""
    pool = []
    per = [{"up": 0, "success": 0, "failed": 0, "seconds": [], "durations": [], "errors": {}}
           for _ in range(intervals)]
    tasks = set()
    for k in range(intervals):
        for offset, target in targets:
            delay = start + k * interval + offset - time.time()
            if delay > 0:
                await asyncio.sleep(delay)
            task = asyncio.create_task(_scrape(pool, host, port, target, per[k]))
            tasks.add(task)
            task.add_done_callback(tasks.discard)
    if tasks:
        await asyncio.gather(*tasks)
    return per


def _worker(host, port, targets, start, interval, intervals, path):
    per = asyncio.run(_run(host, port, targets, start, interval, intervals))
    with open(path, "w") as f:
        json.dump(per, f)


def start(host, port, addresses, interval, intervals, folder):
    """Starts the workers; scraping begins one second from now. Returns
    (start time, processes, result paths)."""
    begin = time.time() + 1
    n = len(addresses)
    spread = [(interval * i / n, a) for i, a in enumerate(addresses)]
    procs, paths = [], []
    for w in range(WORKERS):
        path = "%s/peer-%d.json" % (folder, w)
        p = multiprocessing.Process(target=_worker,
                                    args=(host, port, spread[w::WORKERS], begin, interval, intervals, path))
        p.start()
        procs.append(p)
        paths.append(path)
    return begin, procs, paths


def collect(procs, paths, intervals):
    """Waits for the workers; per interval: up, success, failed, the scrape
    times and the probes' own durations, the errors by kind."""
    for p in procs:
        p.join()
    total = [{"up": 0, "success": 0, "failed": 0, "seconds": [], "durations": [], "errors": {}}
             for _ in range(intervals)]
    for path in paths:
        with open(path) as f:
            for k, s in enumerate(json.load(f)):
                for key in ("up", "success", "failed"):
                    total[k][key] += s[key]
                total[k]["seconds"] += s["seconds"]
                total[k]["durations"] += s["durations"]
                for e, c in s["errors"].items():
                    total[k]["errors"][e] = total[k]["errors"].get(e, 0) + c
    return total
