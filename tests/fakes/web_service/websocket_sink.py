"""The relay's WebSocket endpoint "/ws?c=CODE" on the service's HTTPS port.

After a client opens it, every packet the relay receives from the Sender
sharing CODE goes to it unchanged, one per binary message. Each connection is
one more sink of the relay (relay.py). Messages from the client are counted
and otherwise ignored. Tests end every connection at once through the
control "/_control/ws-drop" (a closing handshake, or a torn TCP connection).
"""

import asyncio
import time

from aiohttp import WSMsgType, web

# A client that stops reading loses packets rather than growing this queue.
QUEUE_LIMIT = 512
# Nothing a Receiver sends is larger than a sealed talkback packet.
MAX_CLIENT_MESSAGE = 64 * 1024


class WebSocketSink:
    """One open WebSocket: packets queue here and a writer task sends them."""

    expires = False  # lives as long as its connection, not by joins

    def __init__(self, ws, request, code, sni):
        self.ws = ws
        self.request = request
        self.code = code
        self.sni = sni
        self.peer = request.transport.get_extra_info("peername") if request.transport else None
        self.queue = asyncio.Queue(QUEUE_LIMIT)
        self.last_seen = time.monotonic()
        self.sent = 0
        self.dropped = 0
        self.received = 0
        self.drop_mode = None
        self.drop_requested = asyncio.Event()
        self.finished = asyncio.Event()

    def send(self, packet):
        try:
            self.queue.put_nowait(packet)
        except asyncio.QueueFull:
            self.dropped += 1

    async def pump(self):
        while True:
            packet = await self.queue.get()
            try:
                await self.ws.send_bytes(packet)
            except (ConnectionError, RuntimeError):
                return
            self.sent += 1

    def stats(self):
        return {"sent": self.sent, "dropped": self.dropped, "received": self.received,
                "sni": self.sni, "peer": list(self.peer[:2]) if self.peer else None}


class WebSocketEndpoint:
    def __init__(self, relay):
        self.relay = relay
        self.open = set()
        self.sni_names = {}   # id(ssl object) -> server name the client sent

    def sni_callback(self, ssl_object, server_name, context):
        """For the server's SSLContext: remembers the name each client asked for."""
        if len(self.sni_names) > 1000:  # handshakes of plain HTTPS requests, never collected
            self.sni_names.clear()
        self.sni_names[id(ssl_object)] = server_name
        del context
        return None

    def _sni_of(self, request):
        ssl_object = request.transport.get_extra_info("ssl_object") if request.transport else None
        return self.sni_names.pop(id(ssl_object), None) if ssl_object is not None else None

    async def handle(self, request):
        code = self.relay.code_from_text(request.query.get("c", ""))
        if code is None:
            return web.Response(status=400, text="bad code")

        ws = web.WebSocketResponse(max_msg_size=MAX_CLIENT_MESSAGE, autoping=True, timeout=2.0)
        sni = self._sni_of(request)
        await ws.prepare(request)
        sink = WebSocketSink(ws, request, code, sni)
        key = ("ws", id(sink))
        address = sink.peer or ("?", 0)
        self.relay.add_sink(code, key, sink, address)
        self.open.add(sink)
        loop = asyncio.get_running_loop()
        writer = loop.create_task(sink.pump())
        reader = loop.create_task(self._read(ws, sink))
        dropper = loop.create_task(sink.drop_requested.wait())
        try:
            await asyncio.wait({reader, dropper}, return_when=asyncio.FIRST_COMPLETED)
            # The handler closes its own socket: aiohttp would otherwise
            # finish the response with its own 1000 before ours goes out.
            if sink.drop_requested.is_set() and not reader.done():
                reader.cancel()
                if sink.drop_mode == "abort":
                    if request.transport is not None:
                        request.transport.abort()
                else:
                    await ws.close(code=1001, message=b"relay going away")
        finally:
            for task in (writer, reader, dropper):
                task.cancel()
            self.open.discard(sink)
            self.relay.remove_sink(code, key, address)
            sink.finished.set()
        return ws

    @staticmethod
    async def _read(ws, sink):
        async for message in ws:
            if message.type == WSMsgType.BINARY:
                sink.received += 1

    async def drop_all(self, mode):
        """Ends every open connection: "close" sends a closing handshake
        (1001), "abort" tears the TCP connection down without one."""
        sinks = list(self.open)
        for sink in sinks:
            sink.drop_mode = mode
            sink.drop_requested.set()
        if sinks:
            await asyncio.wait([asyncio.ensure_future(s.finished.wait()) for s in sinks], timeout=5)
        return len(sinks)
