"""Fixtures of the window tests that run real hosts."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import netns, plugins  # noqa: E402


@pytest.fixture
def bundles():
    """{uri: bundle's parent folder} of the built Sender and Receiver LV2s."""
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    found = {uri: plugins.built_bundle(build, uri) for uri in (plugins.SENDER_URI, plugins.RECEIVER_URI)}
    missing = [uri for uri, path in found.items() if path is None]
    if missing:
        pytest.fail("LV2 bundles not built under %s: %s" % (build, ", ".join(missing)))
    return {uri: os.path.dirname(path) for uri, path in found.items()}


@pytest.fixture
def ns_pair():
    """Two network namespaces joined by a veth pair, removed afterwards."""
    if not netns.can_create_namespaces():
        pytest.skip("creating network namespaces needs root")
    with netns.NetnsPair() as pair:
        yield pair
