"""The fake web service and relay (tests/fakes/web_service) run inside a
network namespace made for the test, with a test CA, and driven through its
/_control/ API from inside that namespace."""

import asyncio
import json
import os
import ssl
import sys
import urllib.request

import aiohttp

from . import procs
from .netns import in_namespace

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fakes")
sys.path.insert(0, FAKES)
from testca import make_test_ca  # noqa: E402
from ws_messages import receive_binary  # noqa: E402


class NamespacedService:
    """The service on HTTPS `port` and the relay on UDP `relay_port` of the
    namespace's loopback; `host` is how its clients name it ("localhost" when
    port is 443, else "localhost:PORT")."""

    def __init__(self, ns_pair, ns, folder, port=443, relay_port=4242):
        self.ns = ns
        self.port = port
        self.host = "localhost" if port == 443 else "localhost:%d" % port
        self.paths = make_test_ca(folder)
        self.context = ssl.create_default_context(cafile=self.paths["ca"])
        self.log_path = os.path.join(folder, "service.log")
        ns_pair.popen(ns, ["/usr/bin/python3", os.path.join(FAKES, "web_service", "service.py"),
                           "--cert", self.paths["cert"], "--key", self.paths["key"],
                           "--port", str(port), "--relay-port", str(relay_port)], log_path=self.log_path)
        if not procs.wait_until(lambda: "listening" in procs.read_log(self.log_path), timeout=10):
            raise RuntimeError("fake service did not start: %s" % procs.read_log(self.log_path))

    def call(self, path, body=None):
        def call():
            request = urllib.request.Request(
                "https://%s%s" % (self.host, path), method="POST" if body is not None else "GET",
                data=json.dumps(body).encode() if body is not None else None,
                headers={"Content-Type": "application/json"})
            with urllib.request.urlopen(request, context=self.context, timeout=10) as answer:
                return json.loads(answer.read())
        return in_namespace(self.ns, call)

    def relay(self):
        return self.call("/_control/relay")

    def log(self):
        return self.call("/_control/log")

    def drop_websockets(self, mode):
        return self.call("/_control/ws-drop", {"mode": mode})["dropped"]

    def probe(self, code, count):
        """Our own client on the relay's WebSocket: the first count binary messages."""
        async def collect():
            async with aiohttp.ClientSession() as session:
                async with session.ws_connect("wss://%s/ws?c=%s" % (self.host, code), ssl=self.context) as ws:
                    return await receive_binary(ws, count)
        return in_namespace(self.ns, lambda: asyncio.run(asyncio.wait_for(collect(), 20)))
