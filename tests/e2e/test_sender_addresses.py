"""A Sender with two addresses on one network, and a Receiver that joins the
one the Sender's system would not answer from.

Namespace a holds the Sender LV2 (jalv, streaming its test tone) with two
addresses on its one veth: the first, which the kernel takes as the source of
everything a sends into that network, and a second one. The Receiver
(tessane_receiver_jack) runs in namespace b and joins the second address. It
accepts datagrams only from the address and port it joined, so it plays the
tone only when the Sender answers it from that second address.
"""

import numpy as np

from test_receiver_stream import (PERIOD, RATE, capture_judged, receiver_in_namespace, sender_in_namespace,
                                  tone_faults)

SECOND_ADDRESS = "10.231.0.11"
PORT = 50178
STATUS_LIVE = 2


def test_receiver_joined_at_the_senders_second_address_plays_the_tone(jack_server, jalv, build_dir,
                                                                      netns_pair, tmp_path):
    pair = netns_pair
    pair.run(pair.a, ["ip", "addr", "add", SECOND_ADDRESS + "/24", "dev", pair.dev[pair.a]], check=True)
    # What makes this case: towards the Receiver, a's own choice of source
    # is its first address, not the one the Receiver joins.
    route = pair.run(pair.a, ["ip", "-o", "route", "get", pair.addr[pair.b]], check=True).stdout
    assert " src %s " % pair.addr[pair.a] in route, route

    server = jack_server(rate=RATE, period=PERIOD, sync=True)
    sender = sender_in_namespace(jalv, server, pair, PORT, tmp_path)
    client = receiver_in_namespace(build_dir, server, pair,
                                   ["--connect", "%s:%d" % (SECOND_ADDRESS, PORT), "--latency", "250"])
    try:
        assert client.wait_for(lambda l: l.startswith("ready"), 10), client.lines()
        assert client.wait_for(lambda l: l.startswith("status %d" % STATUS_LIVE), 8), \
            client.lines()[-5:] + [sender.log()]
        captured, faults, attempts = capture_judged(server, client, 2.0, tone_faults,
                                                    "sender_addresses capture")
    finally:
        client.stop()

    assert sender.is_running(), sender.log()
    assert np.all(np.isfinite(captured))
    assert faults == [], attempts
    assert abs(np.max(np.abs(captured[:, 0])) - 0.2) < 0.01
