"""The JACK fixture: private dummy servers at the asked rate and period that
start, answer and stop cleanly, side by side without clashing."""

import pytest

from harness.jack import JackServer


@pytest.mark.parametrize("rate, period", [(44100, 128), (48000, 256), (96000, 1024)])
def test_server_runs_at_the_asked_rate_and_period_and_stops_cleanly(rate, period):
    server = JackServer(rate=rate, period=period).start()
    try:
        client = server.open_client("kxcheck")
        assert client is not None
        try:
            assert (client.samplerate, client.blocksize) == (rate, period)
        finally:
            client.close()
    finally:
        code = server.stop()
    assert code == 0, "jackd did not exit cleanly on SIGTERM: %r" % code
    assert not server.is_running()
    assert server.open_client("kxafter") is None, "a stopped server still answers"


def test_two_servers_side_by_side_keep_their_own_settings(jack_server):
    first = jack_server(rate=48000, period=256)
    second = jack_server(rate=44100, period=512)
    assert first.name != second.name
    for server, expected in ((first, (48000, 256)), (second, (44100, 512))):
        client = server.open_client("kxcheck")
        try:
            assert (client.samplerate, client.blocksize) == expected
        finally:
            client.close()


def test_a_taken_name_is_refused_and_the_running_server_is_left_alone(jack_server):
    running = jack_server(rate=48000, period=256)
    with pytest.raises(RuntimeError):
        JackServer(name=running.name, rate=44100, period=512).start()
    assert running.is_running()
    client = running.open_client("kxcheck")
    try:
        assert client.samplerate == 48000
    finally:
        client.close()


def test_a_server_that_cannot_start_is_reported_within_the_time_limit():
    server = JackServer(rate=-5, period=256, start_timeout=5.0)  # jackd exits at once
    with pytest.raises(RuntimeError):
        server.start()
    assert not server.is_running()
