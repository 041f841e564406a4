"""The whole chain over the internet path: Sender (sharing) -> relay -> Receiver.

Everything runs inside one network namespace made for the test, so the relay
owns UDP 4242 and the service HTTPS 443 on that namespace's loopback without
meeting any other test, and the service host is plain "localhost" as a real
one would be (the join string has no service port in it).

- The Sender LV2 runs in jalv and restores a saved state holding a live code
  (`jalv -l DIR`): it claims the code again through its own sharing path,
  announces it to the relay with "HOST", and the relay subscribes over UDP.
- The Receiver (tessane_receiver_jack) is given the Sender's join string
  "CODE@localhost:4242": a host name with a code, so it joins over the relay's
  WebSocket wss://localhost/ws?c=CODE, trusting the test CA by SSL_CERT_FILE.
- A probe of our own opens the same WebSocket and checks that what the relay
  forwards is sealed and opens with the key of the code.

The JACK server runs in synchronous mode, so a late client's cycle is waited
for and what is captured is what the Receiver played.
"""

import os
import time

import nacl.bindings
import nacl.encoding
import nacl.hash
import numpy as np
import pytest

from harness import audio, lv2state, plugins, procs
from harness.fake_service import NamespacedService
from harness.jack import unique_name
from harness.jalv import path_into_namespace
from test_receiver_stream import capture_judged, tone_faults

RATE = 48000
PERIOD = 256
CODE = "kvoxa-wss23456"     # of the generated form, so the Sender claims it
JOIN = CODE + "@localhost:4242"
NO_DAEMON = procs.NO_SYSTEM_BUS  # no Avahi daemon: nothing reaches the machine's own
TONE_LEVEL = 0.2
TONE_HZ = 1000.0
STATUS_LIVE, STATUS_STALLED = 2, 3


# opening what the relay forwards ----------------------------------------------------

def stream_key(code):
    return nacl.hash.blake2b(code.encode("utf-8"), digest_size=32, encoder=nacl.encoding.RawEncoder)


def open_audio_packet(packet, key):
    """(sequence, stereo samples) of a sealed "AUD0" packet; fails if it is
    not sealed or does not open. Wire: header, nonce(24), tag(16), ciphertext."""
    header = packet[:20]
    assert header[:4] == b"AUD0" and header[5] == 2, header
    assert header[7] & 1, "the relay saw a plain packet"
    frames = int.from_bytes(header[16:18], "little")
    nonce, tag, ciphertext = packet[20:44], packet[44:60], packet[60:]
    assert len(ciphertext) == 8 * frames
    plain = nacl.bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(ciphertext + tag, header, nonce, key)
    return int.from_bytes(header[12:16], "little"), np.frombuffer(plain, dtype="<f4").reshape(-1, 2)


# the Receiver -----------------------------------------------------------------------

class Receiver:
    def __init__(self, build_dir, ns_pair, ns, server, env, log_dir):
        tool = os.path.join(build_dir, "tests", "integration", "receiver", "tessane_receiver_jack")
        if not os.path.exists(tool):
            pytest.fail("Receiver JACK client not built: %s" % tool)
        self.name = unique_name("kxrecv")
        self.log_path = os.path.join(log_dir, "%s.log" % self.name)
        ns_pair.popen(ns, [tool, "--name", self.name, "--join", JOIN, "--latency", "250"],
                      env=dict(server.client_env(), **env), log_path=self.log_path)

    def statuses(self):
        return [int(line.split()[1]) for line in procs.read_log(self.log_path, limit=200000).splitlines()
                if line.startswith("status ")]

    def wait_status(self, status, timeout, after=0):
        return procs.wait_until(lambda: status in self.statuses()[after:], timeout=timeout, interval=0.1)


@pytest.fixture
def chain(build_dir, jack_server, jalv, netns_pair, tmp_path):
    """Service, sharing Sender and joined Receiver, all in namespace a."""
    ns = netns_pair.a
    service = NamespacedService(netns_pair, ns, str(tmp_path / "service"))
    home = tmp_path / "home"
    home.mkdir()
    env = {"SSL_CERT_FILE": service.paths["ca"], "KESTRELIX_SERVICE_HOST": "localhost",
           "DBUS_SYSTEM_BUS_ADDRESS": NO_DAEMON, "HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config")}

    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    state_dir = lv2state.write_state_dir(str(tmp_path / "state"), plugins.SENDER_URI,
                                         lv2state.sender_state(True, CODE, "relay chain"))
    sender = jalv(plugins.SENDER_URI, server,
                  env=dict(env, KESTRELIX_TONE="1", PATH=path_into_namespace(tmp_path, ns, state_dir)))
    receiver = Receiver(build_dir, netns_pair, ns, server, env, server.log_dir)

    def another_receiver(**changes):
        return Receiver(build_dir, netns_pair, ns, server, dict(env, **changes), server.log_dir)

    return {"service": service, "server": server, "sender": sender, "receiver": receiver,
            "another_receiver": another_receiver}


def test_receiver_joins_a_shared_sender_by_code_through_the_relay_websocket(chain):
    service, server, sender, receiver = (chain[k] for k in ("service", "server", "sender", "receiver"))

    # The restored code is claimed and announced; the relay subscribes to it.
    assert procs.wait_until(lambda: CODE in service.relay()["hosts"], timeout=10), \
        (service.relay(), sender.log())
    assert receiver.wait_status(STATUS_LIVE, timeout=10), \
        (receiver.statuses(), procs.read_log(receiver.log_path), service.relay())

    # What the relay forwards is sealed, in order, and opens with the code's key to the tone.
    key = stream_key(CODE)
    opened = [open_audio_packet(p, key) for p in service.probe(CODE, 200)]
    sequences = [s for s, _ in opened]
    assert sequences == list(range(sequences[0], sequences[0] + len(sequences)))
    left = np.concatenate([samples[:, 0] for _, samples in opened])
    assert abs(np.max(np.abs(left)) - TONE_LEVEL) < 0.01
    assert abs(audio.zero_crossing_frequency(left, RATE) - TONE_HZ) < 1.0

    # The Receiver opens them too: it plays the tone without a gap.
    captured, faults, attempts = capture_judged(server, receiver, 2.0, tone_faults, "relay_websocket capture")
    assert np.all(np.isfinite(captured))
    assert faults == [], attempts
    assert abs(np.max(np.abs(captured[:, 0])) - TONE_LEVEL) < 0.01

    snapshot = service.relay()
    assert snapshot["audio"][CODE]["plain"] == 0 and snapshot["audio"][CODE]["sealed"] > 400, snapshot["audio"]
    # The Receiver's connection: the service host as SNI, packets delivered, none lost to a full queue.
    (connection,) = snapshot["websockets"][CODE]
    assert connection["sni"] == "localhost"
    assert connection["sent"] > 400 and connection["dropped"] == 0, connection
    assert sender.is_running(), sender.log()


def test_receiver_that_does_not_trust_the_relays_certificate_gets_nothing(chain):
    service = chain["service"]
    assert chain["receiver"].wait_status(STATUS_LIVE, timeout=15), chain["receiver"].statuses()
    # The system's CAs only: the test CA's certificate must be refused, not waved through.
    doubter = chain["another_receiver"](SSL_CERT_FILE="/etc/ssl/certs/ca-certificates.crt")
    assert doubter.wait_status(STATUS_STALLED, timeout=6), procs.read_log(doubter.log_path)
    time.sleep(1.0)  # a late "live" that must not come needs a window to show in
    assert STATUS_LIVE not in doubter.statuses()
    assert len(service.relay()["websockets"][CODE]) == 1  # only the trusting Receiver got in


# "close": the relay says goodbye with a closing handshake; "abort": the TCP
# connection just ends, as when the relay's machine goes away.
@pytest.mark.parametrize("mode", ["close", "abort"])
def test_receiver_shows_stalled_when_the_relay_drops_its_websocket(chain, mode):
    service, receiver = chain["service"], chain["receiver"]
    assert receiver.wait_status(STATUS_LIVE, timeout=15), \
        (receiver.statuses(), procs.read_log(receiver.log_path), service.relay())

    seen = len(receiver.statuses())
    dropped_at = time.monotonic()
    assert service.drop_websockets(mode) == 1
    # onClose reports it at once; the silence rule would take 3 s more.
    assert receiver.wait_status(STATUS_STALLED, timeout=2.5, after=seen), receiver.statuses()
    assert time.monotonic() - dropped_at < 2.5
    # No reconnect: the session stays Stalled while the Sender goes on sharing.
    time.sleep(2.0)  # a reconnect that must not happen needs a window to show in
    after = receiver.statuses()[seen:]
    assert after[-1] == STATUS_STALLED and STATUS_LIVE not in after[after.index(STATUS_STALLED):], after
    snapshot = service.relay()
    assert CODE not in snapshot["websockets"] and CODE in snapshot["hosts"], snapshot
