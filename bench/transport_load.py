#!/usr/bin/env python3
"""Loads the built service with hostile or heavy clients and measures what others see.

Starts the service binary (like bench/http_bench.sh) on a free loopback port with its folders
in a temporary folder, runs one scenario, and prints the latency of GET /version on new
connections meanwhile (p50, p99, max, unanswered) and the service's resident memory (before,
peak, after the clients went).

  bench/transport_load.py BINARY pipeliners [--clients 200]     # pipeline listings, never read
  bench/transport_load.py BINARY slow-readers [--clients 128]   # read listings at 10 kB/s
  bench/transport_load.py BINARY bodies [--clients 1000]        # 1 MiB bodies less one byte, held
  bench/transport_load.py BINARY uploads [--clients 8]          # 32 MiB uploads, back to back
  bench/transport_load.py BINARY slow-large [--clients 16]      # 32 MiB announced, 64 KiB/s sent

Figures depend on the machine and on what else runs on it.
"""
import argparse
import multiprocessing
import os
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

LISTING_FILES = 64


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def request(port, raw, timeout=10):
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(raw)
        data = b""
        while True:
            head_end = data.find(b"\r\n\r\n")
            if head_end >= 0:
                head = data[:head_end].decode("latin-1").lower()
                length = 0
                for line in head.split("\r\n"):
                    if line.startswith("content-length:"):
                        length = int(line.split(":")[1])
                if len(data) >= head_end + 4 + length:
                    return int(head.split()[1]), data[head_end + 4:head_end + 4 + length]
            chunk = s.recv(65536)
            if not chunk:
                raise ConnectionError("closed before the reply was whole")
            data += chunk


def start_service(binary, folder):
    port = free_port()
    args = [binary, "--service_frontend", "Rovozo",
            "--service_root_dir", f"{folder}/root", "--service_system_dir", f"{folder}/system",
            "--service_volume_dir", f"{folder}/volume", "--database_path", f"{folder}/ai_service.db",
            "--max_queue_size", str(LISTING_FILES), "--socket_type", "ip", "--host", "127.0.0.1", "--port", str(port)]
    process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        try:
            if request(port, b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 1)[0] == 200:
                return process, port
        except OSError:
            time.sleep(0.05)
    process.kill()
    sys.exit("the service did not answer")


def queue_listing(port):
    files = ",".join(
        '{"uuid":"/data/bench/file-%03d.pdf","uuid_type":"path","tasks":["document_text","document_image_ocr"]}' % i
        for i in range(LISTING_FILES))
    body = ('{"files":[%s]}' % files).encode()
    status, _ = request(port, b"POST /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                        b"Content-Length: %d\r\n\r\n" % len(body) + body)
    assert status == 202, status


def probe_loop(port, every, timeout, stopping, results):
    latencies, unanswered = [], 0
    while not stopping.is_set():
        started = time.monotonic()
        try:
            status, _ = request(port, b"GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", timeout)
            if status == 200:
                latencies.append((time.monotonic() - started) * 1000)
            else:
                unanswered += 1
        except OSError:
            unanswered += 1
        stopping.wait(every)
    results.put((latencies, unanswered))


class Probe:
    """GET /version on a new connection every `every` seconds, each given `timeout`; in a
    process of its own, so that the load this script makes does not delay it."""

    def __init__(self, port, every=0.05, timeout=30):
        self.stopping = multiprocessing.Event()
        self.results = multiprocessing.Queue()
        self.process = multiprocessing.Process(target=probe_loop, args=(port, every, timeout, self.stopping, self.results))
        self.latencies, self.unanswered = [], 0

    def start(self):
        self.process.start()

    def stop(self):
        if self.process.pid is None:
            return
        self.stopping.set()
        self.latencies, self.unanswered = self.results.get()
        self.process.join()

    def report(self):
        if not self.latencies:
            return f"GET /version: none answered, {self.unanswered} unanswered"
        ordered = sorted(self.latencies)
        p99 = ordered[min(len(ordered) - 1, int(len(ordered) * 0.99))]
        return (f"GET /version: {len(ordered)} answered, {self.unanswered} unanswered, "
                f"p50 {statistics.median(ordered):.1f} ms, p99 {p99:.1f} ms, max {ordered[-1]:.1f} ms")


class RssSampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.peak = pid, rss_mib(pid)
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.is_set():
            self.peak = max(self.peak, rss_mib(self.pid))
            self.stopping.wait(0.05)


def connect_many(port, count):
    sockets = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        sockets.append(s)
    return sockets


def send_all_nonblocking(sockets, payloads, deadline):
    """Sends each socket its payload; returns when all is sent or at the deadline."""
    selector = selectors.DefaultSelector()
    left = {}
    for s, payload in zip(sockets, payloads):
        left[s] = memoryview(payload)
        selector.register(s, selectors.EVENT_WRITE)
    while left and time.monotonic() < deadline:
        for key, _ in selector.select(0.1):
            s = key.fileobj
            try:
                n = s.send(left[s][:1 << 20])
            except (BlockingIOError, InterruptedError):
                continue
            except OSError:
                n = len(left[s])
            left[s] = left[s][n:]
            if not left[s]:
                selector.unregister(s)
                del left[s]
    selector.close()


def statuses_of(sockets, wait):
    """The status of the first reply each socket got within `wait`."""
    found = {}
    deadline = time.monotonic() + wait
    while len(found) < len(sockets) and time.monotonic() < deadline:
        for s in sockets:
            if s in found:
                continue
            try:
                data = s.recv(4096)
                found[s] = int(data.split()[1]) if data.startswith(b"HTTP/1.1") else 0
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                found[s] = -1
        time.sleep(0.05)
    counts = {}
    for status in found.values():
        counts[status] = counts.get(status, 0) + 1
    counts["none"] = len(sockets) - len(found)
    return counts


def run(args):
    with tempfile.TemporaryDirectory() as folder:
        process, port = start_service(args.binary, folder)
        try:
            queue_listing(port)
            time.sleep(1)
            before = rss_mib(process.pid)
            sampler = RssSampler(process.pid)
            sampler.start()
            probe = Probe(port)
            print(f"scenario {args.scenario}, {args.clients} clients; RSS before {before:.1f} MiB")
            extra = SCENARIOS[args.scenario](args, port, probe)
            probe.stop()
            time.sleep(2)
            sampler.stopping.set()
            sampler.join()
            print(probe.report())
            if extra:
                print(extra)
            print(f"RSS: before {before:.1f} MiB, peak {sampler.peak:.1f} MiB, "
                  f"2 s after the clients went {rss_mib(process.pid):.1f} MiB")
        finally:
            process.terminate()
            process.wait(20)


def pipeliners(args, port, probe):
    sockets = connect_many(port, args.clients)
    requests = b"GET /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 1000
    send_all_nonblocking(sockets, [requests] * len(sockets), time.monotonic() + 5)
    probe.start()
    time.sleep(args.seconds)
    for s in sockets:
        s.close()
    return None


def slow_readers(args, port, probe):
    sockets = connect_many(port, args.clients)
    requests = b"GET /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 1000
    send_all_nonblocking(sockets, [requests] * len(sockets), time.monotonic() + 5)
    probe.start()
    end = time.monotonic() + args.seconds
    received = 0
    per_tick = max(1, int(args.rate * 0.1))
    while time.monotonic() < end:
        tick = time.monotonic()
        for s in sockets:
            try:
                received += len(s.recv(per_tick))
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                pass
        time.sleep(max(0.0, 0.1 - (time.monotonic() - tick)))
    for s in sockets:
        s.close()
    return f"the slow readers took {received / 1e6:.1f} MB in {args.seconds} s"


def bodies(args, port, probe):
    size = args.size
    sockets = connect_many(port, args.clients)
    head = b"POST /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size
    probe.start()
    started = time.monotonic()
    send_all_nonblocking(sockets, [head + b" " * (size - 1)] * len(sockets), started + 20)
    sent = time.monotonic() - started
    counts = statuses_of(sockets, 3)
    for s in sockets:
        s.close()
    return f"bodies sent in {sent:.1f} s; first replies within 3 s after: {counts}"


def uploads(args, port, probe):
    size = args.size
    body = b"[" + b" " * (size - 2) + b"]"
    head = b"POST /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size
    done = []
    end = time.monotonic() + args.seconds

    def upload_loop():
        while time.monotonic() < end:
            try:
                status, _ = request(port, head + body, 60)
                done.append(status)
            except OSError:
                done.append(-1)

    probe.start()
    threads = [threading.Thread(target=upload_loop) for _ in range(args.clients)]
    started = time.monotonic()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    took = time.monotonic() - started
    statuses = {s: done.count(s) for s in set(done)}
    return f"{len(done)} uploads of {size >> 20} MiB in {took:.1f} s ({len(done) * size / took / 1e6:.0f} MB/s), statuses {statuses}"


def slow_large(args, port, probe):
    size = 32 << 20
    head = b"POST /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size
    stop = threading.Event()
    cut_after = []

    def hog():
        while not stop.is_set():
            try:
                s = socket.create_connection(("127.0.0.1", port))
                s.sendall(head)
                started = time.monotonic()
                s.settimeout(0.25)
                while not stop.is_set():
                    try:
                        if s.recv(4096):
                            cut_after.append(time.monotonic() - started)
                            break
                    except socket.timeout:
                        pass
                    s.sendall(b" " * (16 * 1024))  # 64 KiB a second
                s.close()
            except OSError:
                time.sleep(0.05)

    hogs = [threading.Thread(target=hog) for _ in range(args.clients)]
    for t in hogs:
        t.start()
    probe.start()
    time.sleep(2)
    posted = []
    two = 2 << 20
    body = b"[" + b" " * (two - 2) + b"]"
    big_head = b"POST /file-indexing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % two
    end = time.monotonic() + args.seconds
    while time.monotonic() < end:
        try:
            posted.append(request(port, big_head + body, 30)[0])
        except OSError:
            posted.append(-1)
        time.sleep(0.5)
    stop.set()
    for t in hogs:
        t.join()
    statuses = {s: posted.count(s) for s in set(posted)}
    cut = f"slow bodies cut after {statistics.median(cut_after):.1f} s (median of {len(cut_after)})" if cut_after else "no slow body was cut"
    return f"2 MiB POSTs meanwhile: {statuses}; {cut}"


SCENARIOS = {"pipeliners": pipeliners, "slow-readers": slow_readers, "bodies": bodies, "uploads": uploads,
             "slow-large": slow_large}

if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("binary")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--clients", type=int, default=200)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--rate", type=int, default=10_000, help="bytes a second each slow reader takes")
    parser.add_argument("--size", type=int, default=(1 << 20), help="body bytes (bodies, uploads)")
    run(parser.parse_args())
