#!/usr/bin/python3
"""The fake web service for tests: the account API, the sign-in page and the
relay, over HTTPS with a test CA (see ../testca.py).

    service.py --cert server.pem --key server-key.pem [--port 0] [--relay-port 4242]
               [--upload-dir DIR] [--links-host HOST]

Prints one line "listening HTTPS_PORT RELAY_PORT" when ready, then serves until
SIGTERM. Tests drive it through /_control/ on the same port:

  POST /_control/script   {"method", "path", "status", "json" | "text",
                           "delay_ms", "stall": bool, "drop": bool,
                           "times": n (0: until reset), "headers": {...}}
                          queues an answer for METHOD PATH (query ignored);
                          "stall" never answers, "drop" tears the connection
                          down instead of answering (both after the body is read)
  POST /_control/signin   {"token": "...", "plan": [steps for the fake browser]}
  GET  /_control/log      every request so far (control requests excluded)
  GET  /_control/opened   URLs handed to the fake xdg-open, and its results
  GET  /_control/relay    hosts, forwarding counts, audio packets seen (sealed or
                          plain), open WebSockets and events of the relay
  POST /_control/ws-drop  {"mode": "close" | "abort"} ends every open WebSocket
                          with a closing handshake or by tearing TCP down;
                          answers {"dropped": n}

The relay's WebSocket is GET /ws?c=CODE (websocket_sink.py): every packet of
the Sender sharing CODE, one per binary message.
  POST /_control/links-host {"host": "..."} the host of the links the default
                          answers make (upload, studio link); "" or none: the
                          host the request came to. A real service may hand out
                          its links on a domain of their own.
  POST /_control/reset    forgets scripts, logs, sign-in settings and the links
                          host set through the control API
"""

import argparse
import asyncio
import hashlib
import json
import os
import signal
import ssl
import sys
import time
import urllib.parse

from aiohttp import web

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from relay import Relay  # noqa: E402
from websocket_sink import WebSocketEndpoint  # noqa: E402

BODY_LOG_LIMIT = 64 * 1024


class FakeService:
    def __init__(self, upload_dir=None, links_host=""):
        self.upload_dir = upload_dir
        self.default_links_host = links_host or ""
        self.reset()

    def reset(self):
        self.scripts = {}    # (METHOD, path) -> [script, ...]
        self.log = []
        self.opened = []
        self.browser_results = []
        self.signin = {"token": "tok-signin-0123456789", "plan": [{"kind": "follow"}]}
        self.links_host = self.default_links_host

    def _links_host(self, request):
        return self.links_host or request.host

    # scripted answers ------------------------------------------------------------
    def _next_script(self, method, path):
        queue = self.scripts.get((method, path))
        if not queue:
            # Scripts for a path prefix ("/api/links/") apply to every path below it.
            for (m, p), q in self.scripts.items():
                if m == method and p.endswith("/") and path.startswith(p) and q:
                    queue = q
                    break
        if not queue:
            return None
        script = queue[0]
        if script.get("times", 0) > 0:
            script["times"] -= 1
            if script["times"] == 0:
                queue.pop(0)
        return script

    async def _answer(self, request, default):
        script = self._next_script(request.method, request.path)
        if script is None:
            return default()
        if script.get("delay_ms"):
            await asyncio.sleep(script["delay_ms"] / 1000.0)
        if script.get("drop") and request.transport is not None:
            request.transport.abort()
            await asyncio.sleep(3600)  # cancelled as the connection goes
        if script.get("stall"):
            await asyncio.sleep(3600)
        status = script.get("status", 200)
        headers = script.get("headers") or {}
        if "json" in script:
            return web.Response(status=status, text=json.dumps(script["json"]),
                                content_type="application/json", headers=headers)
        return web.Response(status=status, text=script.get("text", ""),
                            content_type=script.get("content_type", "text/plain"), headers=headers)

    # logging -----------------------------------------------------------------------
    async def _record(self, request, parts=None):
        entry = {
            "time": time.time(),
            "method": request.method,
            "path": request.path,
            "query": {k: request.query.getall(k) for k in request.query.keys()},
            "raw_query": request.raw_path.partition("?")[2],
            "headers": {k: v for k, v in request.headers.items()},
        }
        if parts is not None:
            entry["parts"] = parts
        else:
            body = await request.read()
            entry["body_size"] = len(body)
            entry["body"] = body[:BODY_LOG_LIMIT].decode("utf-8", "replace")
        self.log.append(entry)
        return entry

    async def _read_multipart(self, request):
        parts = []
        reader = await request.multipart()
        while True:
            part = await reader.next()
            if part is None:
                break
            info = {"name": part.name, "filename": part.filename,
                    "content_type": part.headers.get("Content-Type"),
                    "headers": {k: v for k, v in part.headers.items()}}
            if part.filename is None:
                data = await part.read()
                info["size"] = len(data)
                info["value"] = data[:BODY_LOG_LIMIT].decode("utf-8", "replace")
            else:
                digest = hashlib.sha256()
                size = 0
                out = None
                if self.upload_dir:
                    info["saved"] = os.path.join(self.upload_dir, "upload-%d-%d" % (len(self.log), len(parts)))
                    out = open(info["saved"], "wb")
                while True:
                    chunk = await part.read_chunk(256 * 1024)
                    if not chunk:
                        break
                    size += len(chunk)
                    digest.update(chunk)
                    if out:
                        out.write(chunk)
                if out:
                    out.close()
                info["size"] = size
                info["sha256"] = digest.hexdigest()
            parts.append(info)
        return parts

    # the API -------------------------------------------------------------------------
    async def handle_api(self, request):
        host = self._links_host(request)
        path = request.path
        if request.method == "POST" and path == "/api/upload":
            parts = await self._read_multipart(request)
            await self._record(request, parts)
            return await self._answer(request, lambda: _json({
                "url": "https://%s/l/abcd1234" % host, "token": "abcd1234", "message": ""}))

        entry = await self._record(request)
        bearer = request.headers.get("Authorization", "")
        token = bearer[len("Bearer "):] if bearer.startswith("Bearer ") else ""

        if request.method == "GET" and path == "/api/ping":
            return await self._answer(request, lambda: _json({
                "email": "producer@example.com", "name": "Pat Producer", "avatar": "",
                "caps": {"maxFileBytes": 104857600}}))
        if request.method == "POST" and path == "/api/studio-link":
            return await self._answer(request, lambda: _json({
                "url": "https://%s/studio#t=st-%s" % (host, urllib.parse.quote(token, safe=""))}))
        if request.method == "GET" and path == "/api/links":
            return await self._answer(request, lambda: _json({"links": []}))
        if request.method == "POST" and path == "/api/live/register":
            return await self._answer(request, lambda: _json({}))
        if request.method == "PATCH" and path.startswith("/api/links/"):
            return await self._answer(request, lambda: _json({}))
        if request.method == "GET" and path.startswith("/live/") and path.endswith("/meta"):
            code = path[len("/live/"):-len("/meta")]
            return await self._answer(request, lambda: _json({"senderName": "Studio A",
                                                               "title": "take of " + code}))
        del entry
        return await self._answer(request, lambda: web.Response(status=404, text="not found"))

    async def handle_signin_page(self, request):
        await self._record(request)
        scripted = self._next_script("GET", request.path)
        if scripted is not None:
            return web.Response(status=scripted.get("status", 200), text=scripted.get("text", ""))
        # All a sign-in page promises: back to the callback address as given,
        # with the token in its query. Nothing else from the request is echoed.
        cb = request.query.get("cb", "")
        location = "%s%stoken=%s" % (cb, "&" if "?" in cb else "?",
                                     urllib.parse.quote(self.signin["token"], safe=""))
        return web.Response(status=302, headers={"Location": location})

    # control -------------------------------------------------------------------------
    async def control(self, request):
        what = request.match_info["what"]
        if request.method == "POST":
            data = await request.json() if request.can_read_body else {}
        else:
            data = {}
        if what == "script":
            key = (data.get("method", "GET").upper(), data["path"])
            self.scripts.setdefault(key, []).append(data)
            return _json({"ok": True})
        if what == "links-host":
            self.links_host = str(data.get("host") or "")
            return _json({"ok": True})
        if what == "signin":
            self.signin.update(data)
            return _json({"ok": True})
        if what == "log":
            return _json(self.log)
        if what == "opened" and request.method == "POST":
            self.opened.append(data)
            return _json({"ok": True})
        if what == "opened":
            return _json({"opened": self.opened, "results": self.browser_results})
        if what == "browser-plan":
            return _json(self.signin)
        if what == "browser-result":
            self.browser_results.append(data)
            return _json({"ok": True})
        if what == "relay":
            return _json(request.app["relay"].snapshot())
        if what == "ws-drop" and request.method == "POST":
            mode = data.get("mode", "close")
            if mode not in ("close", "abort"):
                return web.Response(status=400, text="mode is close or abort")
            return _json({"dropped": await request.app["websockets"].drop_all(mode)})
        if what == "reset":
            self.reset()
            request.app["relay"].reset()
            return _json({"ok": True})
        return web.Response(status=404)


def _json(value, status=200):
    return web.Response(status=status, text=json.dumps(value), content_type="application/json")


def build_app(service, relay, websockets):
    app = web.Application(client_max_size=2 * 1024 ** 3)
    app["relay"] = relay
    app["websockets"] = websockets
    app.router.add_route("*", "/_control/{what}", service.control)
    app.router.add_route("GET", "/ws", websockets.handle)
    app.router.add_route("GET", "/apps/kestrelix/auth", service.handle_signin_page)
    app.router.add_route("*", "/{tail:.*}", service.handle_api)
    return app


async def main_async(args):
    relay = Relay()
    loop = asyncio.get_running_loop()
    relay_transport, _ = await loop.create_datagram_endpoint(
        lambda: relay, local_addr=(args.host, args.relay_port))
    relay_port = relay_transport.get_extra_info("sockname")[1]

    websockets = WebSocketEndpoint(relay)
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(args.cert, args.key)
    context.sni_callback = websockets.sni_callback

    service = FakeService(args.upload_dir, args.links_host)
    runner = web.AppRunner(build_app(service, relay, websockets), access_log=None)
    await runner.setup()
    site = web.TCPSite(runner, args.host, args.port, ssl_context=context)
    await site.start()
    port = site._server.sockets[0].getsockname()[1]
    print("listening %d %d" % (port, relay_port), flush=True)

    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    await stop.wait()
    relay_transport.close()
    await runner.cleanup()


def _die_with_parent():
    # A crashed test binary must not leave its service behind.
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL("libc.so.6", use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except OSError:
        pass


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--relay-port", type=int, default=4242)
    parser.add_argument("--upload-dir")
    parser.add_argument("--links-host", default="")
    parser.add_argument("--die-with-parent", action="store_true")
    args = parser.parse_args(argv)
    if args.die_with_parent:
        _die_with_parent()
    asyncio.run(main_async(args))
    return 0


if __name__ == "__main__":
    sys.exit(main())
