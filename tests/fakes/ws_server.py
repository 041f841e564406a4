#!/usr/bin/python3
"""A small TLS WebSocket server on loopback for the relay client's tests,
written on python3-websockets independently of the client. One scenario per
run; every connection gets the scenario.

    ws_server.py --make-certs OUTDIR
        writes trusted/, wrongname/ and untrusted/ (each ca.pem, server.pem,
        server-key.pem, made by testca.py) and bundle.pem, the CAs a client
        should trust: trusted/ and wrongname/ (whose certificate names only
        elsewhere.example), not untrusted/.

    ws_server.py --cert PEM --key PEM --scenario NAME [--host ADDR]
                 [--size BYTES] [--count N] [--fragment BYTES]
                 [--interval-us MICROSECONDS]

Prints "port N" once listening, then one line per event: "path TARGET" when
a client upgrades, "got N" for each binary message received, "closed CODE"
when a connection ends (1006 when it ended without a closing handshake).

Scenarios:
    ordered       binary 100 x 0x01, text "hello", binary 200 x 0x02
    fragmented    one 20000-byte binary message (byte i = i % 251) in
                  8192-byte fragments, then binary b"after"
    server-close  binary b"bye", then a closing handshake with 1000
    sized         one binary message of --size bytes (byte i = i % 251),
                  in --fragment-byte fragments when given, then b"after"
    echo          sends back every binary message it receives
    stream        --count messages of --size bytes (0 = until the client
                  leaves): bytes 0..7 CLOCK_MONOTONIC ns at sending, little
                  endian, bytes 8..11 the sequence number; --interval-us
                  apart when given
    stall-upgrade completes TLS, never answers the upgrade request (prints
                  "stalling upgrade" when the request is in)
    stall-tls     accepts TCP, never starts TLS (prints "stalling tls" on
                  accepting)
"""

import argparse
import asyncio
import os
import ssl
import struct
import sys
import time

import lifetime  # noqa: E402  (beside this script)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

STALL_SECONDS = 120  # the test ends the server long before this


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def pattern(size):
    return bytes(i % 251 for i in range(size))


def fragments(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def make_certs(outdir):
    import testca

    trusted = testca.make_test_ca(os.path.join(outdir, "trusted"))
    untrusted = testca.make_test_ca(os.path.join(outdir, "untrusted"))
    # A certificate from a trusted CA that names another host only.
    saved = (testca.DEFAULT_DNS_NAMES, testca.DEFAULT_IPS)
    testca.DEFAULT_DNS_NAMES, testca.DEFAULT_IPS = (), ()
    try:
        wrong = testca.make_test_ca(os.path.join(outdir, "wrongname"), ["elsewhere.example"])
    finally:
        testca.DEFAULT_DNS_NAMES, testca.DEFAULT_IPS = saved

    with open(os.path.join(outdir, "bundle.pem"), "wb") as bundle:
        for paths in (trusted, wrong):
            with open(paths["ca"], "rb") as ca:
                bundle.write(ca.read())
    del untrusted
    return 0


async def drain_until_closed(ws, echo=False):
    import websockets

    try:
        async for message in ws:
            if isinstance(message, bytes):
                emit("got %d" % len(message))
                if echo:
                    await ws.send(message)
    except websockets.ConnectionClosed:
        pass


async def stream(ws, count, size, interval_us):
    size = max(size, 12)
    padding = bytes(size - 12)
    sequence = 0
    while ws.open and (count == 0 or sequence < count):
        await ws.send(struct.pack("<QI", time.monotonic_ns(), sequence) + padding)
        sequence += 1
        if interval_us:
            await asyncio.sleep(interval_us / 1e6)


async def serve_connection(ws, args):
    import websockets

    emit("path %s" % ws.path)
    scenario = args.scenario
    try:
        if scenario == "ordered":
            await ws.send(b"\x01" * 100)
            await ws.send("hello")
            await ws.send(b"\x02" * 200)
        elif scenario == "fragmented":
            await ws.send(fragments(pattern(20000), 8192))
            await ws.send(b"after")
        elif scenario == "server-close":
            await ws.send(b"bye")
            await ws.close(1000)
        elif scenario == "sized":
            data = pattern(args.size)
            await ws.send(fragments(data, args.fragment) if args.fragment else data)
            await ws.send(b"after")
        elif scenario == "stream":
            await stream(ws, args.count, args.size, args.interval_us)
        await drain_until_closed(ws, echo=(scenario == "echo"))
    except websockets.ConnectionClosed:
        pass
    await ws.wait_closed()
    emit("closed %d" % ws.close_code)


async def stall_upgrade(path, headers):
    emit("stalling upgrade")
    await asyncio.sleep(STALL_SECONDS)


async def hold_tcp(reader, writer):
    emit("stalling tls")
    await asyncio.sleep(STALL_SECONDS)
    writer.close()


async def main_async(args):
    import websockets

    if args.scenario == "stall-tls":
        server = await asyncio.start_server(hold_tcp, args.host, 0)
    else:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server = await websockets.serve(
            lambda ws, path=None: serve_connection(ws, args),
            args.host, 0, ssl=context, max_size=None, compression=None,
            ping_interval=None, close_timeout=1,
            process_request=stall_upgrade if args.scenario == "stall-upgrade" else None)

    emit("port %d" % server.sockets[0].getsockname()[1])
    await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--make-certs")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--scenario")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--size", type=int, default=0)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--fragment", type=int, default=0)
    parser.add_argument("--interval-us", type=int, default=0)
    args = parser.parse_args()

    if args.make_certs:
        return make_certs(args.make_certs)

    lifetime.die_with_parent()
    try:
        asyncio.run(main_async(args))
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
