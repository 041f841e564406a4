#!/usr/bin/python3
"""A small HTTP CONNECT proxy on loopback for the relay client's tests.

    connect_proxy.py [--scenario NAME] [--user USER --password PASSWORD]

Prints "port N" once listening, then per connection "connect AUTHORITY" with
the CONNECT target, "auth ok", "auth missing" or "auth wrong" when credentials
are asked for, and "tunnel open" once the target answered. With credentials
set, a request without the right Proxy-Authorization gets 407. Any other
request than CONNECT gets 405.

Scenarios:
    open      tunnels to the target (the default)
    refuse    answers 403 Forbidden
    chatty    answers 200 and, in the same write, bytes that are not TLS
    stall     reads the request, never answers
"""

import argparse
import asyncio
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import lifetime  # noqa: E402  (beside this script)

STALL_SECONDS = 120  # the test ends the proxy long before this


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


async def pipe(reader, writer):
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except ConnectionError:
            pass


async def handle(args, reader, writer):
    try:
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError):
        writer.close()
        return

    lines = head.decode("latin-1").split("\r\n")
    words = lines[0].split(" ")
    if len(words) != 3 or words[0] != "CONNECT":
        emit("not connect %s" % lines[0])
        writer.write(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        writer.close()
        return

    authority = words[1]
    emit("connect %s" % authority)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()

    if args.user is not None:
        expected = "Basic " + base64.b64encode(("%s:%s" % (args.user, args.password)).encode()).decode()
        given = headers.get("proxy-authorization")
        emit("auth " + ("missing" if given is None else "ok" if given == expected else "wrong"))
        if given != expected:
            writer.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                         b"Proxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n")
            await writer.drain()
            writer.close()
            return

    if args.scenario == "refuse":
        writer.write(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        writer.close()
        return
    if args.scenario == "stall":
        await asyncio.sleep(STALL_SECONDS)
        writer.close()
        return

    host, _, port = authority.rpartition(":")
    try:
        upstream_reader, upstream_writer = await asyncio.open_connection(host.strip("[]"), int(port))
    except (OSError, ValueError):
        writer.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
        await writer.drain()
        writer.close()
        return

    answer = b"HTTP/1.1 200 Connection established\r\n\r\n"
    if args.scenario == "chatty":
        answer += b"not tls at all"
    writer.write(answer)
    await writer.drain()
    emit("tunnel open")
    await asyncio.gather(pipe(reader, upstream_writer), pipe(upstream_reader, writer))


async def main_async(args):
    server = await asyncio.start_server(lambda r, w: handle(args, r, w), "127.0.0.1", 0)
    emit("port %d" % server.sockets[0].getsockname()[1])
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--scenario", default="open", choices=["open", "refuse", "chatty", "stall"])
    parser.add_argument("--user")
    parser.add_argument("--password", default="")
    args = parser.parse_args()
    lifetime.die_with_parent()
    asyncio.run(main_async(args))


if __name__ == "__main__":
    main()
