"""A seeded userspace UDP impairment relay (this kernel has no netem).

Clients send to the relay's listen address; each client gets its own upstream
socket towards forward_to, so replies travel back to the client that caused
them. Each direction draws its decisions from its own generator seeded by
(seed, direction), one fixed set of draws per packet, so the pattern of drops,
duplicates and reorders depends only on the seed and the packet's index in its
direction, never on timing.
"""

import heapq
import random
import selectors
import socket
import struct
import threading
import time

FORWARD = "forward"
REPLY = "reply"
MAX_DATAGRAM = 65535


class Impairment:
    """One direction's deterministic decisions.

    loss: long-run fraction dropped (0..1). burst: mean length of a run of drops;
    at or below 1 losses are independent. delay_ms +- jitter_ms (uniform) per
    packet; order is kept unless reorder says otherwise. reorder: probability that
    a packet is held back and sent after its successor. duplicate: probability
    that a packet is sent twice.
    """

    def __init__(self, seed, direction, loss=0.0, burst=1.0, delay_ms=0.0,
                 jitter_ms=0.0, reorder=0.0, duplicate=0.0):
        for name, value in (("loss", loss), ("reorder", reorder), ("duplicate", duplicate)):
            if not 0.0 <= value <= 1.0:
                raise ValueError("%s must be within 0..1, got %r" % (name, value))
        if delay_ms < 0 or jitter_ms < 0:
            raise ValueError("delay and jitter must not be negative")
        self.rng = random.Random("%s/%s" % (seed, direction))
        self.loss = loss
        self.burst = burst
        self.delay_ms = delay_ms
        self.jitter_ms = jitter_ms
        self.reorder = reorder
        self.duplicate = duplicate
        self.bad = False
        if burst > 1.0 and 0.0 < loss < 1.0:
            self.leave_bad = 1.0 / burst
            self.enter_bad = min(1.0, loss * self.leave_bad / (1.0 - loss))
        else:
            self.leave_bad = self.enter_bad = None

    def decide(self):
        """Returns (action, delay_seconds); action is "drop", "pass", "dup",
        "hold" or "hold+dup"."""
        u_loss, u_dup, u_hold, u_jitter = (self.rng.random() for _ in range(4))
        if self.enter_bad is None:
            drop = u_loss < self.loss
        else:
            # Two-state (Gilbert) loss: stay in the dropping state for a mean of
            # `burst` packets; the entry probability keeps the long-run rate at `loss`.
            self.bad = (u_loss >= self.leave_bad) if self.bad else (u_loss < self.enter_bad)
            drop = self.bad
        delay = max(0.0, self.delay_ms + self.jitter_ms * (2.0 * u_jitter - 1.0)) / 1000.0
        if drop:
            return "drop", delay
        hold = u_hold < self.reorder
        dup = u_dup < self.duplicate
        if hold:
            return ("hold+dup" if dup else "hold"), delay
        return ("dup" if dup else "pass"), delay


class SkippedCycles:
    """A Sender whose host skips audio cycles, made from a healthy one.

    Of every `every` cycles of `packets` plain audio packets, the last
    cycle's packets vanish and the sequence numbers after them close up, so
    the stream stays in order and unbroken but is short by that much audio,
    as when the Sender's host drops a cycle at an xrun. Anything that is not
    a plain "AUD0" packet passes untouched.
    """

    def __init__(self, every, packets=1):
        if every < 2 or packets < 1:
            raise ValueError("skip one cycle in every >= 2, of >= 1 packets")
        self.period = every * packets
        self.packets = packets
        self.seen = 0
        self.removed = 0

    def apply(self, data):
        """The datagram to send on, or None when it falls in a skipped cycle."""
        if len(data) < 20 or data[:4] != b"AUD0" or data[7] & 1:
            return data
        self.seen += 1
        if (self.seen - 1) % self.period >= self.period - self.packets:
            self.removed += 1
            return None
        sequence = (struct.unpack_from("<I", data, 12)[0] - self.removed) & 0xFFFFFFFF
        return data[:12] + struct.pack("<I", sequence) + data[16:]


class ImpairmentRelay:
    """A bidirectional UDP relay that impairs the directions asked for.

    listen: (host, port), port 0 picks one (see .address after start).
    forward_to: (host, port) of the real server. impair: which directions are
    impaired ("forward" client->server, "reply" server->client); the other
    passes straight through. skip_cycles=(every, packets) removes a Sender's
    cycle as SkippedCycles says, in the impaired directions; outage() blacks
    a direction out for a while (the one decision that depends on timing).
    Counters per direction: received, dropped,
    duplicated, reordered, sent, skipped (cycles' packets removed), outage
    (lost in an outage); plus refused (clients over max_clients),
    stray (replies from anyone but forward_to), overflow and send_errors.
    """

    def __init__(self, listen=("127.0.0.1", 0), forward_to=None, seed=0, loss=0.0,
                 burst=1.0, delay_ms=0.0, jitter_ms=0.0, reorder=0.0, duplicate=0.0,
                 impair=(FORWARD, REPLY), max_clients=64, max_queued=20000,
                 reorder_hold_ms=50.0, keep_pattern=True, skip_cycles=None):
        if forward_to is None:
            raise ValueError("forward_to is required")
        self.listen = listen
        self.forward_to = forward_to
        params = dict(loss=loss, burst=burst, delay_ms=delay_ms, jitter_ms=jitter_ms,
                      reorder=reorder, duplicate=duplicate)
        self._impairments = {d: (Impairment(seed, d, **params) if d in impair else None)
                             for d in (FORWARD, REPLY)}
        self._skips = {d: (SkippedCycles(*skip_cycles) if skip_cycles and d in impair else None)
                       for d in (FORWARD, REPLY)}
        self._outages = {FORWARD: None, REPLY: None}  # end, monotonic seconds
        self.max_clients = max_clients
        self.max_queued = max_queued
        self.reorder_hold = reorder_hold_ms / 1000.0
        self.keep_pattern = keep_pattern
        self._lock = threading.Lock()
        self._counters = {d: dict(received=0, dropped=0, duplicated=0, reordered=0, sent=0,
                                  skipped=0, outage=0)
                          for d in (FORWARD, REPLY)}
        self._extra = dict(refused=0, stray=0, overflow=0, send_errors=0)
        self._patterns = {FORWARD: [], REPLY: []}
        self._queue = []      # heap of (due, serial, socket, data, destination)
        self._serial = 0
        self._last_due = {FORWARD: 0.0, REPLY: 0.0}
        self._held = {FORWARD: None, REPLY: None}   # (deadline, sock, data, dest, copies)
        self._stop = threading.Event()
        self._thread = None
        self._selector = None
        self._listen_sock = None
        self._upstreams = {}  # client address -> upstream socket
        self._clients = {}    # upstream socket fileno -> client address
        self.address = None

    # --- life cycle -------------------------------------------------------

    def start(self):
        self._target = _resolve(self.forward_to)
        self._listen_sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._listen_sock.bind(self.listen)
        self._listen_sock.setblocking(False)
        self.address = self._listen_sock.getsockname()
        self._selector = selectors.DefaultSelector()
        self._selector.register(self._listen_sock, selectors.EVENT_READ, None)
        self._thread = threading.Thread(target=self._run, name="impairment-relay", daemon=True)
        self._thread.start()
        return self

    def stop(self, timeout=2.0):
        """Stops the relay thread (bounded) and closes every socket."""
        self._stop.set()
        if self._thread is not None:
            self._thread.join(timeout)
        if self._selector is not None:
            self._selector.close()
        for sock in list(self._upstreams.values()) + [self._listen_sock]:
            if sock is not None:
                sock.close()
        self._upstreams.clear()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # --- observation (any thread) ----------------------------------------

    def counters(self, direction=None):
        with self._lock:
            if direction is not None:
                return dict(self._counters[direction])
            out = {d: dict(c) for d, c in self._counters.items()}
            out.update(self._extra)
            return out

    def outage(self, seconds, direction=REPLY):
        """From now on, for `seconds`, every datagram in `direction` is lost.
        Any thread."""
        with self._lock:
            self._outages[direction] = time.monotonic() + seconds

    def pattern(self, direction=FORWARD):
        """The action taken for each packet received in direction, in order."""
        with self._lock:
            return list(self._patterns[direction])

    # --- relay thread -----------------------------------------------------

    def _run(self):
        while not self._stop.is_set():
            now = time.monotonic()
            self._send_due(now)
            self._release_stale_holds(now)
            wait = 0.05
            if self._queue:
                wait = min(wait, max(0.0, self._queue[0][0] - now))
            for held in self._held.values():
                if held is not None:
                    wait = min(wait, max(0.0, held[0] - now))
            for key, _ in self._selector.select(wait):
                self._drain(key.fileobj)

    def _drain(self, sock):
        for _ in range(256):  # bounded per wake-up so no socket starves the others
            try:
                data, source = sock.recvfrom(MAX_DATAGRAM)
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                return  # e.g. ICMP port unreachable reported on a later read
            if sock is self._listen_sock:
                upstream = self._upstream_for(source)
                if upstream is not None:
                    self._admit(FORWARD, data, upstream, self._target)
            else:
                if source != self._target:
                    with self._lock:
                        self._extra["stray"] += 1
                    continue
                client = self._clients.get(sock.fileno())
                if client is not None:
                    self._admit(REPLY, data, self._listen_sock, client)

    def _upstream_for(self, client):
        sock = self._upstreams.get(client)
        if sock is not None:
            return sock
        if len(self._upstreams) >= self.max_clients:
            with self._lock:
                self._extra["refused"] += 1
            return None
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind(("", 0))
        sock.setblocking(False)
        self._upstreams[client] = sock
        self._clients[sock.fileno()] = client
        self._selector.register(sock, selectors.EVENT_READ, None)
        return sock

    def _admit(self, direction, data, sock, destination):
        skips = self._skips[direction]
        if skips is not None:
            data = skips.apply(data)
            if data is None:
                self._removed(direction, "skipped", "skip")
                return
        with self._lock:
            outage = self._outages[direction]
        if outage is not None and time.monotonic() < outage:
            self._removed(direction, "outage", "outage")
            return
        impairment = self._impairments[direction]
        if impairment is None:
            action, delay = "pass", 0.0
        else:
            action, delay = impairment.decide()
        with self._lock:
            counters = self._counters[direction]
            counters["received"] += 1
            if action == "drop":
                counters["dropped"] += 1
            if action.endswith("dup"):
                counters["duplicated"] += 1
            if self.keep_pattern:
                self._patterns[direction].append(action)
        if action == "drop":
            return
        copies = 2 if action.endswith("dup") else 1
        now = time.monotonic()
        due = max(now + delay, self._last_due[direction])
        self._last_due[direction] = due
        if action.startswith("hold") and self._held[direction] is None:
            self._held[direction] = (due + self.reorder_hold, sock, data, destination, copies)
            with self._lock:
                self._counters[direction]["reordered"] += 1
            return
        self._enqueue(due, sock, data, destination, copies, direction)
        held = self._held[direction]
        if held is not None:
            # The held packet goes right after the one that overtook it.
            self._held[direction] = None
            self._enqueue(due, held[1], held[2], held[3], held[4], direction)

    def _removed(self, direction, counter, action):
        with self._lock:
            self._counters[direction]["received"] += 1
            self._counters[direction][counter] += 1
            if self.keep_pattern:
                self._patterns[direction].append(action)

    def _release_stale_holds(self, now):
        for direction, held in self._held.items():
            if held is not None and held[0] <= now:
                self._held[direction] = None
                self._enqueue(now, held[1], held[2], held[3], held[4], direction)

    def _enqueue(self, due, sock, data, destination, copies, direction):
        for _ in range(copies):
            if len(self._queue) >= self.max_queued:
                with self._lock:
                    self._extra["overflow"] += 1
                return
            self._serial += 1
            heapq.heappush(self._queue, (due, self._serial, sock, data, destination, direction))

    def _send_due(self, now):
        while self._queue and self._queue[0][0] <= now:
            _, _, sock, data, destination, direction = heapq.heappop(self._queue)
            try:
                sock.sendto(data, destination)
                with self._lock:
                    self._counters[direction]["sent"] += 1
            except OSError:
                with self._lock:
                    self._extra["send_errors"] += 1


def _resolve(address):
    host, port = address
    return (socket.gethostbyname(host), int(port))
