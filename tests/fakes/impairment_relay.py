#!/usr/bin/python3
"""Runs the seeded UDP impairment relay as its own process (for instance inside
a network namespace with `ip netns exec`).

Prints "listening HOST:PORT" once ready; on SIGTERM or SIGINT it stops and
writes its counters and the per-direction patterns as JSON to --stats.
"""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from harness.impair import FORWARD, REPLY, ImpairmentRelay  # noqa: E402


def _address(text):
    host, _, port = text.rpartition(":")
    if not host or not port.isdigit() or not 0 <= int(port) <= 65535:
        raise argparse.ArgumentTypeError("expected HOST:PORT, got %r" % text)
    return host, int(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--listen", type=_address, default=("127.0.0.1", 0))
    parser.add_argument("--forward", type=_address, required=True)
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--loss", type=float, default=0.0)
    parser.add_argument("--burst", type=float, default=1.0)
    parser.add_argument("--delay-ms", type=float, default=0.0)
    parser.add_argument("--jitter-ms", type=float, default=0.0)
    parser.add_argument("--reorder", type=float, default=0.0)
    parser.add_argument("--duplicate", type=float, default=0.0)
    parser.add_argument("--impair", choices=("both", FORWARD, REPLY), default="both")
    parser.add_argument("--stats", help="file for the JSON counters written at exit")
    args = parser.parse_args(argv)

    impair = (FORWARD, REPLY) if args.impair == "both" else (args.impair,)
    relay = ImpairmentRelay(listen=args.listen, forward_to=args.forward, seed=args.seed,
                            loss=args.loss, burst=args.burst, delay_ms=args.delay_ms,
                            jitter_ms=args.jitter_ms, reorder=args.reorder,
                            duplicate=args.duplicate, impair=impair)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    relay.start()
    print("listening %s:%d" % relay.address, flush=True)
    while not stop.wait(0.2):
        pass
    relay.stop()
    if args.stats:
        report = {"counters": relay.counters(),
                  "pattern": {d: relay.pattern(d) for d in (FORWARD, REPLY)}}
        with open(args.stats, "w") as f:
            json.dump(report, f)
    return 0


if __name__ == "__main__":
    sys.exit(main())
