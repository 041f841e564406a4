#!/usr/bin/python3
"""A stand-in Sender written from the stream protocol alone.

It binds a UDP port on loopback, prints that port on the first line of
standard output, takes on whoever sends "SUBS" or "KEEP" as a subscriber and
streams 128-frame "AUD0" packets of a sine (plain, or sealed when --code is
given) in real time for --stream-seconds. A second socket meanwhile sends
well-formed packets with another rate to the same subscriber, as a foreign
source would. After --total-seconds it prints one JSON line: every datagram
received, with its arrival time relative to the first one.
"""

import argparse
import hashlib
import json
import math
import os
import select
import socket
import struct
import sys
import time

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt

import lifetime  # beside this script

FRAMES = 128


def audio_packet(rate, sequence, phase, key, frequency=1000.0):
    samples = []
    for i in range(FRAMES):
        v = 0.5 * math.sin(2.0 * math.pi * frequency * (phase + i) / rate)
        samples += [v, -v]
    payload = struct.pack("<%df" % len(samples), *samples)
    flags = 1 if key else 0
    header = b"AUD0" + struct.pack("<BBBBIIHH", 1, 2, 0, flags, int(rate), sequence & 0xFFFFFFFF, FRAMES, 0)
    if not key:
        return header + payload
    nonce = os.urandom(24)
    sealed = crypto_aead_xchacha20poly1305_ietf_encrypt(payload, header, nonce, key)
    return header + nonce + sealed[-16:] + sealed[:-16]


def main():
    lifetime.die_with_parent()
    parser = argparse.ArgumentParser()
    parser.add_argument("--rate", type=float, default=48000.0)
    parser.add_argument("--code", default="")
    parser.add_argument("--stream-seconds", type=float, default=2.0)
    parser.add_argument("--total-seconds", type=float, default=8.0)
    parser.add_argument("--foreign-rate", type=int, default=22050)
    args = parser.parse_args()

    key = hashlib.blake2b(args.code.encode(), digest_size=32).digest() if args.code else None
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    foreign = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    foreign.bind(("127.0.0.1", 0))
    print(sock.getsockname()[1], flush=True)

    log = []
    subscriber = None
    start = time.monotonic()
    first = None
    stream_start = None
    sequence = 0
    phase = 0
    period = FRAMES / args.rate
    next_send = 0.0

    while time.monotonic() - start < args.total_seconds:
        now = time.monotonic()
        readable, _, _ = select.select([sock], [], [], 0.002)
        if readable:
            data, source = sock.recvfrom(2048)
            if first is None:
                first = now
            log.append({"t": round(now - first, 4), "kind": data[:4].decode("latin-1"), "length": len(data)})
            if data[:4] in (b"SUBS", b"KEEP") and subscriber is None:
                subscriber = source
                stream_start = now
                next_send = now
        if subscriber and now - stream_start < args.stream_seconds and now >= next_send:
            sock.sendto(audio_packet(args.rate, sequence, phase, key), subscriber)
            foreign.sendto(audio_packet(args.foreign_rate, 7, 0, None), subscriber)
            sequence += 1
            phase += FRAMES
            next_send += period

    print(json.dumps({"received": log, "packetsSent": sequence}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
