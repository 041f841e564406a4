"""The fake relay: UDP "HOST"/"JOIN" and subscription to Senders.

A Sender announces its live code with "HOST" + 0x01 + code. The relay then
subscribes to it like a Receiver ("SUBS" + 0x01, then "KEEP" every second while
the announcements go on) and forwards every other datagram from that Sender,
unchanged, to each Receiver that sent "JOIN" + 0x01 + code. Forwarding goes
through sinks: a Receiver that joined over UDP, or one that opened the
service's WebSocket "/ws?c=CODE" (websocket_sink.py).
"""

import asyncio
import time

HOST_TIMEOUT_S = 3.0     # a Sender that stops announcing is dropped
JOIN_TIMEOUT_S = 10.0    # a Receiver that stops joining is dropped
KEEP_PERIOD_S = 1.0
MAX_CODE_BYTES = 32


class UdpSink:
    """A Receiver reached over UDP; dropped when it stops joining."""

    expires = True

    def __init__(self, transport, address):
        self.transport = transport
        self.address = address
        self.last_seen = time.monotonic()

    def send(self, packet):
        self.transport.sendto(packet, self.address)


class Relay(asyncio.DatagramProtocol):
    def __init__(self):
        self.transport = None
        self.hosts = {}        # code -> {"address", "last_seen", "count"}
        self.sinks = {}        # code -> {key: sink}
        self.events = []       # what happened, for tests to assert on
        self.forwarded = {}    # code -> packets forwarded
        self.audio = {}        # code -> {"sealed": n, "plain": n} of its "AUD0" packets
        self._keeper = None

    # asyncio protocol --------------------------------------------------------
    def connection_made(self, transport):
        self.transport = transport
        self._keeper = asyncio.get_running_loop().create_task(self._keep_subscriptions())

    def connection_lost(self, exc):
        if self._keeper:
            self._keeper.cancel()

    def datagram_received(self, data, address):
        now = time.monotonic()
        kind = data[:4]

        if kind == b"HOST" and len(data) >= 5:
            code = self._code(data[5:])
            if code is None:
                return
            entry = self.hosts.get(code)
            if entry is None or entry["address"] != address:
                entry = {"address": address, "last_seen": now, "count": 0}
                self.hosts[code] = entry
                self.transport.sendto(b"SUBS\x01", address)
                self._log("subscribe", code, address)
            entry["last_seen"] = now
            entry["count"] += 1
            self._log("host", code, address)
            return

        if kind == b"JOIN" and len(data) >= 5:
            code = self._code(data[5:])
            if code is None:
                return
            sinks = self.sinks.setdefault(code, {})
            sink = sinks.get(("udp", address))
            if sink is None:
                sinks[("udp", address)] = UdpSink(self.transport, address)
                self._log("join", code, address)
            else:
                sink.last_seen = now
            return

        # Anything else from a hosting Sender is its stream: forwarded as it came.
        for code, entry in self.hosts.items():
            if entry["address"] == address:
                self.forwarded[code] = self.forwarded.get(code, 0) + 1
                self._classify(code, data)
                for sink in list(self.sinks.get(code, {}).values()):
                    sink.send(data)
                return

    # sinks that live outside the UDP socket -----------------------------------------
    def add_sink(self, code, key, sink, address):
        self.sinks.setdefault(code, {})[key] = sink
        self._log("ws-open", code, address)

    def remove_sink(self, code, key, address):
        sinks = self.sinks.get(code, {})
        if sinks.pop(key, None) is not None:
            self._log("ws-close", code, address)

    def websocket_sinks(self):
        return [sink for sinks in self.sinks.values() for key, sink in sinks.items() if key[0] == "ws"]

    # helpers -------------------------------------------------------------------
    @staticmethod
    def code_from_text(text):
        """A code from a URL query (already percent-decoded), or None."""
        return Relay._code(text.encode("utf-8", "replace"))

    def _classify(self, code, data):
        # What the relay can see of the stream: whether each audio packet is
        # sealed (flags bit 0 of byte 7).
        if len(data) >= 20 and data[:4] == b"AUD0":
            counts = self.audio.setdefault(code, {"sealed": 0, "plain": 0})
            counts["sealed" if data[7] & 1 else "plain"] += 1

    @staticmethod
    def _code(raw):
        if not 0 < len(raw) <= MAX_CODE_BYTES:
            return None
        try:
            code = raw.decode("ascii")
        except UnicodeDecodeError:
            return None
        return code if code.isprintable() else None

    def _log(self, what, code, address):
        self.events.append({"event": what, "code": code, "address": list(address[:2]),
                            "time": time.monotonic()})
        del self.events[:-10000]

    async def _keep_subscriptions(self):
        while True:
            await asyncio.sleep(KEEP_PERIOD_S)
            now = time.monotonic()
            for code, entry in list(self.hosts.items()):
                if now - entry["last_seen"] > HOST_TIMEOUT_S:
                    self.transport.sendto(b"UNSB", entry["address"])
                    self._log("drop", code, entry["address"])
                    del self.hosts[code]
                else:
                    self.transport.sendto(b"KEEP", entry["address"])
            for code, sinks in self.sinks.items():
                for key, sink in list(sinks.items()):
                    if sink.expires and now - sink.last_seen > JOIN_TIMEOUT_S:
                        del sinks[key]

    def snapshot(self):
        return {
            "hosts": {code: {"address": list(e["address"][:2]), "count": e["count"]}
                      for code, e in self.hosts.items()},
            "forwarded": dict(self.forwarded),
            "audio": {code: dict(c) for code, c in self.audio.items()},
            "websockets": {code: [s.stats() for k, s in sinks.items() if k[0] == "ws"]
                           for code, sinks in self.sinks.items()
                           if any(k[0] == "ws" for k in sinks)},
            "events": self.events[-2000:],
        }

    def reset(self):
        self.events.clear()
        self.forwarded.clear()
        self.audio.clear()
