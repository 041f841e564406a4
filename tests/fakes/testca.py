#!/usr/bin/python3
"""Makes a throw-away certificate authority and a server certificate signed by
it, for tests that talk TLS to the project's fakes on loopback.

    testca.py OUTDIR [--name EXTRA_DNS_NAME ...] [--ip EXTRA_IP ...]

writes into OUTDIR:
    ca.pem          the CA certificate (point SSL_CERT_FILE at it)
    server.pem      the server certificate
    server-key.pem  the server's private key (mode 0600)

The server certificate names 127.0.0.1, ::1 and localhost, plus any extra
names given. Also usable as a module: make_test_ca(outdir, names, ips).
"""

import argparse
import datetime
import ipaddress
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import ExtendedKeyUsageOID, NameOID

DEFAULT_DNS_NAMES = ("localhost",)
DEFAULT_IPS = ("127.0.0.1", "::1")


def _write(path, data, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    with os.fdopen(fd, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def _name(common_name):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, common_name)])


def make_test_ca(outdir, names=(), ips=()):
    """Generates the CA and server certificate into outdir; returns a dict of
    the three paths ("ca", "cert", "key")."""
    os.makedirs(outdir, exist_ok=True)
    now = datetime.datetime.now(datetime.timezone.utc)
    start = now - datetime.timedelta(minutes=5)
    end = now + datetime.timedelta(days=2)

    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = _name("Tessane Test CA")
    ca_cert = (
        x509.CertificateBuilder()
        .subject_name(ca_name)
        .issuer_name(ca_name)
        .public_key(ca_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(x509.BasicConstraints(ca=True, path_length=0), critical=True)
        .add_extension(
            x509.KeyUsage(
                digital_signature=True, content_commitment=False, key_encipherment=False,
                data_encipherment=False, key_agreement=False, key_cert_sign=True,
                crl_sign=True, encipher_only=False, decipher_only=False),
            critical=True)
        .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )

    server_key = ec.generate_private_key(ec.SECP256R1())
    alt_names = [x509.DNSName(n) for n in (*DEFAULT_DNS_NAMES, *names)]
    alt_names += [x509.IPAddress(ipaddress.ip_address(a)) for a in (*DEFAULT_IPS, *ips)]
    server_cert = (
        x509.CertificateBuilder()
        .subject_name(_name("localhost"))
        .issuer_name(ca_name)
        .public_key(server_key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(start)
        .not_valid_after(end)
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.SubjectAlternativeName(alt_names), critical=False)
        .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
        .add_extension(
            x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
        .sign(ca_key, hashes.SHA256())
    )

    paths = {
        "ca": os.path.join(outdir, "ca.pem"),
        "cert": os.path.join(outdir, "server.pem"),
        "key": os.path.join(outdir, "server-key.pem"),
    }
    _write(paths["ca"], ca_cert.public_bytes(serialization.Encoding.PEM))
    _write(paths["cert"], server_cert.public_bytes(serialization.Encoding.PEM))
    _write(paths["key"],
           server_key.private_bytes(serialization.Encoding.PEM,
                                    serialization.PrivateFormat.PKCS8,
                                    serialization.NoEncryption()),
           0o600)
    return paths


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("outdir")
    parser.add_argument("--name", action="append", default=[], help="extra DNS name")
    parser.add_argument("--ip", action="append", default=[], help="extra IP address")
    args = parser.parse_args(argv)
    paths = make_test_ca(args.outdir, args.name, args.ip)
    for key in ("ca", "cert", "key"):
        print("%s %s" % (key, paths[key]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
