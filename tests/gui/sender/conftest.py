"""Fixtures of the Sender editor's window tests."""

import os
import sys

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))
from harness import plugins  # noqa: E402


@pytest.fixture
def bundle_dir():
    build = os.environ.get("TESSANE_BUILD_DIR")
    if not build:
        pytest.skip("TESSANE_BUILD_DIR is not set (ctest sets it)")
    bundle = plugins.built_bundle(build, plugins.SENDER_URI)
    if bundle is None:
        pytest.fail("the Sender LV2 bundle is not built under %s" % build)
    return os.path.dirname(bundle)
