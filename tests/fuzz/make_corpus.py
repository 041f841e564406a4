#!/usr/bin/python3
"""Writes the fuzzer's seed corpus: a few valid datagrams of each kind.

Each file is one selector byte (0: reader without key, 1: reader holding the
key of "kvoxa-abcdefgh") followed by the datagram. Run with Debian's python3
(python3-nacl): /usr/bin/python3 tests/fuzz/make_corpus.py
"""

import hashlib
import pathlib
import struct

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt

CODE = b"kvoxa-abcdefgh"
KEY = hashlib.blake2b(CODE, digest_size=32).digest()
SEALED = 0x01


def header(magic, channels, flags, rate, sequence, frames):
    return struct.pack("<4sBBBBIIHH", magic, 1, channels, 0, flags, rate, sequence, frames, 0)


def samples(count):
    return b"".join(struct.pack("<f", i / 64.0 - 1.0) for i in range(count))


def seal(head, plain, nonce):
    combined = crypto_aead_xchacha20poly1305_ietf_encrypt(plain, head, nonce, KEY)
    cipher, tag = combined[:-16], combined[-16:]
    return head + nonce + tag + cipher


def packet(magic, channels, frames, sealed, sequence=1, rate=48000):
    plain = samples(channels * frames)
    if not sealed:
        return header(magic, channels, 0, rate, sequence, frames) + plain
    head = header(magic, channels, SEALED, rate, sequence, frames)
    return seal(head, plain, bytes(range(24)))


def main():
    # The sealed layout must match the one the code pins in its known-answer test.
    known = seal(header(b"TALK", 1, SEALED, 48000, 7, 4), struct.pack("<4f", 0, 0.5, -0.5, 1), bytes(range(24)))
    assert known[44:60].hex() == "f174af4d8abbbf415abaea1fc8a9c7bb"
    assert known[60:].hex() == "c9fdbbf018fbae4b78794bffaf8497bb"

    seeds = {
        "audio-plain-128": b"\x00" + packet(b"AUD0", 2, 128, False),
        "audio-sealed-128": b"\x01" + packet(b"AUD0", 2, 128, True),
        "audio-plain-1": b"\x00" + packet(b"AUD0", 2, 1, False, rate=44100),
        "talk-plain-128": b"\x00" + packet(b"TALK", 1, 128, False),
        "talk-sealed-128": b"\x01" + packet(b"TALK", 1, 128, True),
        "talk-sealed-4": b"\x01" + known,
        "subs": b"\x00SUBS\x01",
        "keep": b"\x00KEEP",
        "unsb": b"\x00UNSB",
        "host": b"\x00HOST\x01" + CODE,
        "join": b"\x00JOIN\x01" + CODE,
    }
    folder = pathlib.Path(__file__).resolve().parent / "corpus" / "packet_reader"
    folder.mkdir(exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    main()
