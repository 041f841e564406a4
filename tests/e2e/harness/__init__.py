"""Test harness for Tessane's end-to-end tests: JACK dummy servers, plug-ins
hosted in jalv, signal playback and capture, network namespaces and a seeded
UDP impairment relay. Usable from pytest fixtures and from plain scripts."""
