#!/usr/bin/python3
"""Certificates, keys and PKCS #12 files for the controller library's crypto
tests and the simulator's HTTPS listener, made fresh into the directory
given: makefixtures.py OUTDIR."""
import datetime
import ipaddress
import os
import subprocess
import sys
import warnings

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.hazmat.primitives.serialization import pkcs12
from cryptography.x509.oid import NameOID

PASSWORD = b"fixture-pass"
# The factory issuer name, field by field in certificate order.
DEFAULT_ISSUER = [
    (NameOID.COUNTRY_NAME, "XX"),
    (NameOID.STATE_OR_PROVINCE_NAME, "Unset"),
    (NameOID.LOCALITY_NAME, "Unset"),
    (NameOID.ORGANIZATION_NAME, "Vmo Factory Default"),
    (NameOID.ORGANIZATIONAL_UNIT_NAME, "Controller Certificates"),
    (NameOID.COMMON_NAME, "Vmo Default Issuer"),
]

warnings.simplefilter("ignore")  # the SHA-1 certificate is made on purpose
out = sys.argv[1]
os.makedirs(out, exist_ok=True)
now = datetime.datetime.utcnow()


def name(*fields):
    return x509.Name([x509.NameAttribute(oid, value) for oid, value in fields])


def cn(text):
    return name((NameOID.ORGANIZATION_NAME, "Orv Test"), (NameOID.COMMON_NAME, text))


def write(file, data):
    with open(os.path.join(out, file), "wb") as f:
        f.write(data)


def rsa_key(bits):
    return rsa.generate_private_key(public_exponent=65537, key_size=bits)


def certificate(subject, key, issuer, issuer_key, digest=hashes.SHA256(), ca=False):
    builder = (
        x509.CertificateBuilder()
        .subject_name(subject)
        .issuer_name(issuer)
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now - datetime.timedelta(days=1))
        .not_valid_after(now + datetime.timedelta(days=3650))
        .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
    )
    return builder.sign(issuer_key, digest)


def save(stem, cert, key):
    write(stem + ".pem", cert.public_bytes(serialization.Encoding.PEM))
    write(stem + ".der", cert.public_bytes(serialization.Encoding.DER))
    encrypted = serialization.BestAvailableEncryption(PASSWORD)
    write(stem + ".key.pem", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, encrypted))
    write(stem + ".plainkey.pem",
          key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
                            serialization.NoEncryption()))
    write(stem + ".key.der", key.private_bytes(serialization.Encoding.DER, serialization.PrivateFormat.PKCS8, encrypted))
    write(stem + ".p12", pkcs12.serialize_key_and_certificates(stem.encode(), key, cert, None, encrypted))


ca_key = rsa_key(2048)
ca_name = cn("Orv Test CA")
ca = certificate(ca_name, ca_key, ca_name, ca_key, ca=True)
write("ca.pem", ca.public_bytes(serialization.Encoding.PEM))

for stem, key, digest in [
    ("rsa2048", rsa_key(2048), hashes.SHA256()),
    ("rsa4096", rsa_key(4096), hashes.SHA512()),
    ("p384", ec.generate_private_key(ec.SECP384R1()), hashes.SHA384()),
    ("rsa1024", rsa_key(1024), hashes.SHA256()),
    ("rsa3072", rsa_key(3072), hashes.SHA256()),
    ("p256", ec.generate_private_key(ec.SECP256R1()), hashes.SHA256()),
    ("sha1", rsa_key(2048), hashes.SHA1()),
]:
    save(stem, certificate(cn("controller " + stem), key, ca_name, ca_key, digest), key)

# Signed by the P-384 key: an ECDSA certificate signature.
ecdsa_key = rsa_key(2048)
p384_key = serialization.load_pem_private_key(open(os.path.join(out, "p384.key.pem"), "rb").read(), PASSWORD)
save("ecdsasigned", certificate(cn("ecdsa signed"), ecdsa_key, cn("controller p384"), p384_key, hashes.SHA384()),
     ecdsa_key)

self_key = rsa_key(2048)
save("selfsigned", certificate(cn("self"), self_key, cn("self"), self_key), self_key)

factory_key = rsa_key(2048)
default_key = rsa_key(2048)
save("default", certificate(cn("factory controller"), default_key, name(*DEFAULT_ISSUER), factory_key), default_key)

other_ca_key = rsa_key(2048)
untrusted_key = rsa_key(2048)
save("untrusted", certificate(cn("untrusted"), untrusted_key, cn("Other CA"), other_ca_key), untrusted_key)

# A certificate signed with RSA-PSS, made by the openssl tool.
subprocess.run(["openssl", "x509", "-req", "-in", "/dev/stdin", "-CA", os.path.join(out, "rsa2048.pem"), "-CAkey",
                os.path.join(out, "rsa2048.plainkey.pem"), "-set_serial", "7", "-days", "30", "-sigopt",
                "rsa_padding_mode:pss", "-sha256", "-out", os.path.join(out, "pss.pem")],
               input=x509.CertificateSigningRequestBuilder().subject_name(cn("pss")).sign(untrusted_key, hashes.SHA256())
               .public_bytes(serialization.Encoding.PEM), check=True, capture_output=True)

# The simulator's HTTPS listener: P-256 server keys (quick handshakes), each
# with the names and the validity its case needs; no issuer key: self-signed.
def server(stem, names, addresses, issuer, issuer_key, valid=(-1, 3650)):
    key = ec.generate_private_key(ec.SECP256R1())
    builder = (
        x509.CertificateBuilder()
        .subject_name(cn(stem))
        .issuer_name(issuer or cn(stem))
        .public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now + datetime.timedelta(days=valid[0]))
        .not_valid_after(now + datetime.timedelta(days=valid[1]))
        .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
        .add_extension(x509.SubjectAlternativeName([x509.DNSName(n) for n in names] +
                                                   [x509.IPAddress(ipaddress.ip_address(a)) for a in addresses]),
                       critical=False)
    )
    save(stem, builder.sign(issuer_key or key, hashes.SHA256()), key)


server("https-localhost", ["localhost"], ["127.0.0.1"], ca_name, ca_key)
server("https-otherhost", ["otherhost.invalid"], ["192.0.2.7"], ca_name, ca_key)
server("https-untrusted", ["localhost"], ["127.0.0.1"], cn("Other CA"), other_ca_key)
server("https-expired", ["localhost"], ["127.0.0.1"], ca_name, ca_key, valid=(-30, -1))
server("https-notyetvalid", ["localhost"], ["127.0.0.1"], ca_name, ca_key, valid=(2, 3650))
server("https-selfsigned", ["localhost"], ["127.0.0.1"], None, None)
