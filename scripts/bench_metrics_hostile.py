#!/usr/bin/env python3
"""Clients of the metrics endpoint for scripts/bench_metrics.sh: paced scrapes and hostile ones.

Only 127.0.0.0/8 of the bench's own network namespace is used; every phase is
bounded in connections and time.

  bench_metrics_hostile.py idle PORT SECONDS
      64 clients trickling one byte every 4 s and 500 idle connections, each
      reopened when the endpoint closes it, while a scrape from 127.0.0.1
      runs every second. Prints: scrapes failed longest_ms p50_ms
  bench_metrics_hostile.py hostile PORT
      256 MiB chunked body, a gzip bomb (512 MiB inflated), 1,000,000
      headers, 2,700 ranges, 5,000 connections opened and dropped.
      Prints one line per attack, then: ok|FAILED (a scrape after each).
  bench_metrics_hostile.py paced PORT RATE SECONDS
      RATE scrapes per second on one keep-alive connection, as Prometheus
      scrapes. Prints: scrapes failed seconds p50_ms p99_ms longest_ms bytes
  bench_metrics_hostile.py tls PORT CAFILE USER PASSWORD RATE SECONDS
      The same over TLS with basic auth, then as many on a new connection
      each. Prints the same line twice, each with the connections opened.
  bench_metrics_hostile.py lockout PORT SECONDS
      Two phases of SECONDS each, 5 scrapes per second from 127.0.0.1 on a
      new connection each: 16 idle and 16 trickling connections held from
      127.0.0.1 itself, then 1,120 idle ones from 70 addresses (16 each), all
      reopened when the endpoint closes them. Prints per phase: scrapes failed
      p50_ms p99_ms longest_ms
  bench_metrics_hostile.py guess PORT CAFILE USER PASSWORD SECONDS
      760 clients from 50 addresses guessing passwords over TLS, each again as
      soon as it has its answer, while a scraper with the right (remembered)
      password scrapes 5 times per second on a new connection each. Prints:
      scrapes failed p50_ms p99_ms longest_ms guesses answered_401 answered_429_503
"""
import base64
import http.client
import selectors
import socket
import ssl
import sys
import threading
import time
import zlib

PER_SOURCE = 10  # below the endpoint's per-address cap of 16


def source(block, i):
    return f"127.0.{block}.{1 + i // PER_SOURCE}"


def connect(port, src, timeout=5.0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((src, 0))
    s.connect(("127.0.0.1", port))
    return s


def scrape(port, timeout=5.0):
    """One GET /metrics on a new connection; (ok, milliseconds)."""
    t = time.monotonic()
    try:
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
        c.request("GET", "/metrics")
        r = c.getresponse()
        ok = r.status == 200 and r.read().startswith(b"# HELP")
        c.close()
    except Exception:
        ok = False
    return ok, (time.monotonic() - t) * 1000


def quantile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else 0.0


def idle(port, seconds):
    sel = selectors.DefaultSelector()
    clients = {}  # socket -> (kind, index, next byte due)

    def open_client(kind, i):
        try:
            s = connect(port, source(1 if kind == "trickle" else 2, i))
        except OSError:
            return
        s.setblocking(False)
        if kind == "trickle":
            s.send(b"GET /metrics HTTP/1.1\r\nX-Slow: ")
        clients[s] = (kind, i, time.monotonic() + 4)
        sel.register(s, selectors.EVENT_READ)

    for i in range(64):
        open_client("trickle", i)
    for i in range(500):
        open_client("idle", i)

    results = []
    stop = threading.Event()

    def scraper():
        while not stop.is_set():
            due = time.monotonic() + 1
            results.append(scrape(port))
            stop.wait(max(0.0, due - time.monotonic()))

    thread = threading.Thread(target=scraper)
    thread.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(timeout=0.2):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:  # closed by the endpoint: open it again
                kind, i, _ = clients.pop(s)
                sel.unregister(s)
                s.close()
                open_client(kind, i)
        now = time.monotonic()
        for s, (kind, i, due) in list(clients.items()):
            if kind == "trickle" and now >= due:
                try:
                    s.send(b"a")
                except OSError:
                    pass
                clients[s] = (kind, i, now + 4)
    stop.set()
    thread.join()
    for s in clients:
        s.close()
    times = [ms for _, ms in results]
    failed = sum(1 for ok, _ in results if not ok)
    print(f"{len(results)} {failed} {max(times):.1f} {quantile(times, 0.5):.1f}")


def send_until_closed(port, head, body_chunks, src="127.0.0.1"):
    """Sends head and then the chunks until the endpoint closes; returns
    (bytes of body sent, status line of the answer)."""
    s = connect(port, src, timeout=10)
    sent = 0
    answer = b""
    try:
        s.sendall(head)
        s.setblocking(False)
        for chunk in body_chunks:
            view = memoryview(chunk)
            while view:
                try:
                    n = s.send(view)
                    view = view[n:]
                    sent += n
                except BlockingIOError:
                    try:
                        more = s.recv(65536)
                        if not more:
                            raise ConnectionResetError
                        answer += more
                    except BlockingIOError:
                        time.sleep(0.001)
    except OSError:
        pass
    s.setblocking(True)
    s.settimeout(5)
    try:
        while True:
            more = s.recv(65536)
            if not more:
                break
            answer += more
    except OSError:
        pass
    s.close()
    return sent, answer.split(b"\r\n", 1)[0].decode(errors="replace")


def hostile(port):
    mib = 1 << 20
    ok = True

    def report(what, sent, status, unit="bytes taken"):
        nonlocal ok
        good, ms = scrape(port)
        ok = ok and good
        print(f"{what}: {sent} {unit}, answer '{status}', then a scrape {'ok' if good else 'FAILED'} in {ms:.1f} ms")

    def chunked():
        block = b"%x\r\n" % mib + b"c" * mib + b"\r\n"
        for _ in range(256):
            yield block
    report("256 MiB chunked body", *send_until_closed(
        port, b"POST /metrics HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", chunked()))

    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    bomb = b"".join(z.compress(b"\0" * mib) for _ in range(512)) + z.flush()
    report(f"gzip bomb ({len(bomb)} bytes, 512 MiB inflated)", *send_until_closed(
        port, b"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Encoding: gzip\r\n"
        b"Content-Length: %d\r\n\r\n" % len(bomb), [bomb]))

    def headers():
        block = b"X-Header: 0123456789012345678901234567890123456789012345678901234567890123456789012345\r\n" * 10000
        for _ in range(100):
            yield block
    report("1,000,000 headers (92 MB)", *send_until_closed(
        port, b"GET /metrics HTTP/1.1\r\nHost: x\r\n", headers()))

    ranges = "Range: bytes=0-" + "".join(f",0-{i}" for i in range(1, 2700)) + "\r\n"
    report("2,700 ranges", *send_until_closed(
        port, b"GET /metrics HTTP/1.1\r\nHost: x\r\n" + ranges.encode() + b"\r\n", []))

    dropped = 0
    for i in range(5000):
        try:
            connect(port, source(3, i % 500)).close()
            dropped += 1
        except OSError:
            pass
    report("5,000 connections opened and dropped", dropped, "-", "made")
    print("ok" if ok else "FAILED")


def paced(port, rate, seconds, context=None, headers=None, keep_alive=True):
    """RATE scrapes per second for SECONDS. Prints: scrapes failed seconds
    p50_ms p99_ms longest_ms body_bytes connections_opened"""
    n = int(rate * seconds)
    conn = None
    times, failed, size = [], 0, 0
    opened = 0
    start = time.monotonic()
    for i in range(n):
        due = start + i / rate
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        t = time.monotonic()
        try:
            if conn is None:
                conn = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
                        if context else http.client.HTTPConnection("127.0.0.1", port, timeout=10))
            if conn.sock is None:
                opened += 1  # http.client reconnects by itself: counted, not hidden
            conn.request("GET", "/metrics", headers=headers or {})
            r = conn.getresponse()
            body = r.read()
            size = len(body)
            good = r.status == 200 and body.startswith(b"# HELP")
        except Exception:
            good = False
            conn = None
        if not keep_alive and conn is not None:
            conn.close()
            conn = None
        times.append((time.monotonic() - t) * 1000)
        failed += 0 if good else 1
    elapsed = time.monotonic() - start
    print(f"{len(times)} {failed} {elapsed:.1f} {quantile(times, 0.5):.3f} {quantile(times, 0.99):.3f} "
          f"{max(times):.3f} {size} {opened}")


def tls(port, cafile, user, password, rate, seconds):
    context = ssl.create_default_context(cafile=cafile)
    auth = {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}
    for keep_alive in (True, False):
        paced(port, rate, seconds, context, auth, keep_alive)


def scrapes_while(port, seconds, rate=5, context=None, headers=None):
    """RATE scrapes per second on a new connection each, from 127.0.0.1;
    returns (scrapes, failed, p50, p99, longest)."""
    times, failed = [], 0
    start = time.monotonic()
    i = 0
    while time.monotonic() - start < seconds:
        due = start + i / rate
        i += 1
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        t = time.monotonic()
        try:
            c = (http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
                 if context else http.client.HTTPConnection("127.0.0.1", port, timeout=10))
            c.request("GET", "/metrics", headers=headers or {})
            r = c.getresponse()
            good = r.status == 200 and r.read().startswith(b"# HELP")
            c.close()
        except Exception:
            good = False
        times.append((time.monotonic() - t) * 1000)
        failed += 0 if good else 1
    return len(times), failed, quantile(times, 0.5), quantile(times, 0.99), max(times)


def lockout(port, seconds):
    def hold(plan):
        """plan: list of (source, trickle); keeps each connection open,
        reopening it when the endpoint closes it, until stopped."""
        stop = threading.Event()
        sel = selectors.DefaultSelector()
        held = {}

        def open_one(k):
            src, trickle = plan[k]
            try:
                s = connect(port, src)
            except OSError:
                return
            s.setblocking(False)
            if trickle:
                s.send(b"GET /metrics HTTP/1.1\r\nX-Slow: ")
            held[s] = k
            sel.register(s, selectors.EVENT_READ)

        def run():
            for k in range(len(plan)):
                open_one(k)
            last = time.monotonic()
            while not stop.is_set():
                for key, _ in sel.select(timeout=0.1):
                    s = key.fileobj
                    try:
                        data = s.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        k = held.pop(s)
                        sel.unregister(s)
                        s.close()
                        open_one(k)
                if time.monotonic() - last >= 0.5:
                    last = time.monotonic()
                    for s, k in list(held.items()):
                        if plan[k][1]:
                            try:
                                s.send(b"a")
                            except OSError:
                                pass
            for s in held:
                s.close()

        thread = threading.Thread(target=run)
        thread.start()
        time.sleep(1)
        return stop, thread

    own = [("127.0.0.1", i % 2 == 1) for i in range(32)]
    many = [(f"127.0.5.{1 + a}", False) for a in range(70) for _ in range(16)]
    for plan in (own, many):
        stop, thread = hold(plan)
        n, failed, p50, p99, longest = scrapes_while(port, seconds)
        stop.set()
        thread.join()
        print(f"{n} {failed} {p50:.2f} {p99:.2f} {longest:.2f}")
        time.sleep(1)


def guessers(port, cafile, user, password, seconds, out):
    """760 threads guessing from 50 addresses for SECONDS; puts the counts on OUT."""
    context = ssl.create_default_context(cafile=cafile)
    wrong = b"Basic " + base64.b64encode(f"{user}:not {password}".encode())
    request = b"GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + wrong + b"\r\n\r\n"
    stop = threading.Event()
    counts = {"guesses": 0, "401": 0, "busy": 0}
    lock = threading.Lock()

    def guesser(i):
        src = f"127.0.6.{1 + i % 50}"
        while not stop.is_set():
            status = b""
            try:
                raw = connect(port, src, timeout=10)
                s = context.wrap_socket(raw, server_hostname="127.0.0.1")
                s.sendall(request)
                status = s.recv(64)[9:12]
                s.close()
            except OSError:
                pass
            with lock:
                counts["guesses"] += 1
                if status == b"401":
                    counts["401"] += 1
                elif status in (b"429", b"503"):
                    counts["busy"] += 1
            if status in (b"429", b"503"):
                stop.wait(0.2)

    threads = [threading.Thread(target=guesser, args=(i,)) for i in range(760)]
    for t in threads:
        t.start()
    time.sleep(seconds)
    stop.set()
    for t in threads:
        t.join()
    out.put(counts)


def guess(port, cafile, user, password, seconds):
    import multiprocessing
    context = ssl.create_default_context(cafile=cafile)
    right = {"Authorization": "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()}
    # The scraper's password is remembered before the guessing starts. The
    # guessers run in a process of their own, so that the scraper's timings
    # are not the wait for Python's interpreter lock among 760 threads.
    scrapes_while(port, 0.5, 5, context, right)
    out = multiprocessing.Queue()
    child = multiprocessing.Process(target=guessers, args=(port, cafile, user, password, seconds + 3, out))
    child.start()
    time.sleep(2)
    n, failed, p50, p99, longest = scrapes_while(port, seconds, 5, context, right)
    counts = out.get()
    child.join()
    print(f"{n} {failed} {p50:.2f} {p99:.2f} {longest:.2f} {counts['guesses']} {counts['401']} {counts['busy']}")

if __name__ == "__main__":
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == "idle":
        idle(port, float(sys.argv[3]))
    elif mode == "hostile":
        hostile(port)
    elif mode == "paced":
        paced(port, float(sys.argv[3]), float(sys.argv[4]))
    elif mode == "lockout":
        lockout(port, float(sys.argv[3]))
    elif mode == "guess":
        guess(port, sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]))
    elif mode == "tls":
        tls(port, sys.argv[3], sys.argv[4], sys.argv[5], float(sys.argv[6]), float(sys.argv[7]))
    else:
        sys.exit(f"unknown mode {mode}")
