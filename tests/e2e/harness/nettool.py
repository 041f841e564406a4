"""Tiny multicast sender and receiver, run inside a namespace as its own process.

  python3 mcast.py recv GROUP PORT IFADDR COUNT TIMEOUT   prints each payload received
  python3 mcast.py send GROUP PORT IFADDR COUNT            sends COUNT numbered payloads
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
        time.sleep(0.02)
    return 0


if __name__ == "__main__":
    mode, group, port, ifaddr, count = sys.argv[1:6]
    if mode == "recv":
        sys.exit(receive(group, int(port), ifaddr, int(count), float(sys.argv[6])))
    sys.exit(send(group, int(port), ifaddr, int(count)))
