"""Tiny network tools run inside a namespace as their own process.

  nettool.py recv GROUP PORT IFADDR COUNT TIMEOUT   joins GROUP, prints each payload received
  nettool.py send GROUP PORT IFADDR COUNT           sends COUNT numbered payloads to GROUP
  nettool.py echo HOST PORT SECONDS                 UDP echo server, prints "ready" when bound
  nettool.py probe HOST PORT COUNT                  sends COUNT numbered datagrams, prints
                                                    the numbers echoed back
  nettool.py ptrs SENDER IFADDR SERVICE             listens on the multicast DNS group; for each
                                                    PTR record of SERVICE (e.g. _x._udp.local) in
                                                    a response from SENDER prints "announce" or
                                                    "goodbye" (TTL 0), a tab and the instance label
"""

import socket
import struct
import sys
import time


def receive(group, port, ifaddr, count, timeout):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", port))
    membership = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton(ifaddr))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    print("joined", flush=True)
    deadline = time.monotonic() + timeout
    got = 0
    while got < count and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, source = sock.recvfrom(2048)
        except socket.timeout:
            break
        print("%s %s" % (source[0], data.decode("ascii", "replace")), flush=True)
        got += 1
    return 0


def send(group, port, ifaddr, count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ifaddr))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 1)
    for i in range(count):
        sock.sendto(b"kx-%d" % i, (group, port))
        time.sleep(0.02)  # the sender's pace
    return 0


def echo(host, port, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((host, port))
    print("ready", flush=True)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            data, source = sock.recvfrom(2048)
        except socket.timeout:
            break
        sock.sendto(data, source)
    return 0


def probe(host, port, count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.settimeout(0.5)
    got = []
    for i in range(count):
        sock.sendto(struct.pack("!I", i), (host, port))
        time.sleep(0.002)  # the sender's pace
    try:
        while True:
            got.append(struct.unpack("!I", sock.recvfrom(64)[0][:4])[0])
    except socket.timeout:
        pass
    print(" ".join(map(str, got)), flush=True)
    return 0


def _name_at(data, offset):
    """The labels of the DNS name at offset and the offset after it."""
    labels, end, jumps = [], None, 0
    while True:
        length = data[offset]
        if length & 0xC0 == 0xC0:
            if end is None:
                end = offset + 2
            offset = ((length & 0x3F) << 8) | data[offset + 1]
            jumps += 1
            if jumps > 16:
                raise ValueError("pointer loop")
            continue
        if length == 0:
            return labels, (end if end is not None else offset + 1)
        labels.append(data[offset + 1:offset + 1 + length].decode("utf-8", "replace"))
        offset += 1 + length


def ptrs(sender, ifaddr, service):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    # Beside a browser of ours on the same port: multicast reaches both.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    sock.bind(("", 5353))
    membership = struct.pack("4s4s", socket.inet_aton("224.0.0.251"), socket.inet_aton(ifaddr))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    wanted = [label.lower() for label in service.strip(".").split(".")]
    print("listening", flush=True)
    while True:
        data, source = sock.recvfrom(9000)
        if source[0] != sender:
            continue
        try:
            _, flags, questions, answers, authorities, additionals = struct.unpack("!6H", data[:12])
            if not flags & 0x8000:
                continue
            offset = 12
            for _ in range(questions):
                offset = _name_at(data, offset)[1] + 4
            for _ in range(answers + authorities + additionals):
                owner, offset = _name_at(data, offset)
                rtype, _, ttl, length = struct.unpack("!HHIH", data[offset:offset + 10])
                offset += 10
                if rtype == 12 and [label.lower() for label in owner] == wanted:
                    instance = _name_at(data, offset)[0][0]
                    print("%s\t%s" % ("goodbye" if ttl == 0 else "announce", instance), flush=True)
                offset += length
        except (IndexError, ValueError, struct.error):
            continue


if __name__ == "__main__":
    mode = sys.argv[1]
    if mode == "recv":
        group, port, ifaddr, count, timeout = sys.argv[2:7]
        sys.exit(receive(group, int(port), ifaddr, int(count), float(timeout)))
    if mode == "send":
        group, port, ifaddr, count = sys.argv[2:6]
        sys.exit(send(group, int(port), ifaddr, int(count)))
    if mode == "echo":
        host, port, seconds = sys.argv[2:5]
        sys.exit(echo(host, int(port), float(seconds)))
    if mode == "probe":
        host, port, count = sys.argv[2:5]
        sys.exit(probe(host, int(port), int(count)))
    if mode == "ptrs":
        sender, ifaddr, service = sys.argv[2:5]
        sys.exit(ptrs(sender, ifaddr, service))
    sys.exit("unknown mode %r" % mode)
