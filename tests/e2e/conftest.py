"""Fixtures of the end-to-end suite. Each one starts what it needs and removes
it at teardown, by PID, even when the test fails."""

import os
import socket
import sys
import threading

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from harness import netns, plugins, report  # noqa: E402
from harness.impair import ImpairmentRelay  # noqa: E402
from harness.jack import JackServer  # noqa: E402
from harness.jalv import JalvHost  # noqa: E402


# A file whose tests were skipped ends with this code, which ctest reports as
# skipped (SKIP_RETURN_CODE in CMakeLists.txt): a run that skipped the
# namespace tests cannot read as passed.
SKIPPED_EXIT_CODE = 77


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if exitstatus == 0 and reporter is not None and reporter.stats.get("skipped"):
        session.exitstatus = SKIPPED_EXIT_CODE


def pytest_terminal_summary(terminalreporter):
    """Every repeated run, one line each, so no retry passes unseen
    (scripts/test.sh gathers these lines after the run)."""
    for line in report.retry_lines():
        terminalreporter.write_line("retried: " + line)


@pytest.fixture(scope="session")
def build_dir():
    path = os.environ.get("TESSANE_BUILD_DIR")
    if not path:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it to the build folder)")
    return path


@pytest.fixture(scope="session")
def lv2_bundles(build_dir):
    """{uri: bundle folder} of the built plug-ins; a missing bundle is a failure."""
    found = {uri: plugins.built_bundle(build_dir, uri)
             for uri in (plugins.SENDER_URI, plugins.RECEIVER_URI)}
    missing = [uri for uri, path in found.items() if path is None]
    if missing:
        pytest.fail("LV2 bundles not built under %s: %s" % (build_dir, ", ".join(missing)))
    return found


@pytest.fixture(scope="session")
def lv2_path(lv2_bundles):
    """An LV2_PATH holding only the built bundles (never the installed copies)."""
    return sorted({os.path.dirname(path) for path in lv2_bundles.values()})


@pytest.fixture
def jack_server():
    """Factory: jack_server(rate=48000, period=256, sync=False) -> a started JackServer."""
    servers = []

    def make(rate=48000, period=256, sync=False):
        server = JackServer(rate=rate, period=period, sync=sync)
        servers.append(server)
        return server.start()

    yield make
    for server in reversed(servers):
        server.stop()


@pytest.fixture
def jalv(lv2_path):
    """Factory: jalv(uri, server, env={...}) -> a started JalvHost on the built bundles."""
    hosts = []

    def make(uri, server, env=None, **kwargs):
        kwargs.setdefault("lv2_path", lv2_path)
        host = JalvHost(uri, server, env=env, **kwargs)
        hosts.append(host)
        return host.start()

    yield make
    for host in reversed(hosts):
        host.stop()


@pytest.fixture
def netns_pair():
    if not netns.can_create_namespaces():
        pytest.skip("creating network namespaces needs root")
    pair = netns.NetnsPair()
    pair.create()
    yield pair
    pair.remove()


@pytest.fixture
def impairment_relay():
    """Factory: impairment_relay(forward_to=..., seed=..., ...) -> a started relay."""
    relays = []

    def make(**kwargs):
        relay = ImpairmentRelay(**kwargs)
        relays.append(relay)
        return relay.start()

    yield make
    for relay in relays:
        relay.stop()


class UdpEcho:
    """A loopback UDP server that sends every datagram back to its source."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.05)
        self.address = self.sock.getsockname()
        self.received = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                data, source = self.sock.recvfrom(65535)
            except socket.timeout:
                continue
            except OSError:
                return
            self.received += 1
            self.sock.sendto(data, source)

    def close(self):
        self._stop.set()
        self._thread.join(2.0)
        self.sock.close()


@pytest.fixture
def udp_echo():
    echo = UdpEcho()
    yield echo
    echo.close()
