"""Secure mode of the controller simulator: the controller's certificate, both
key agreements, password and certificate logins, logout and the encryption of
packets, with a transcript in clear per connection. orvsim.py calls it at its
packet receive and send, its handlers, its state and its control commands.
The cryptography names come from simcrypto, imported where they are first
needed: a simulator whose channels stay plain never loads them.
"""

import hashlib
import hmac
import os
import secrets
import string
import struct
import time

# Both ends of the channel derive the session key from the same message.
KEY_LABEL = b"SessnKey"
KEY_CONTEXT = b"VmoCtrl-Server"
assert len(KEY_LABEL) == 8 and len(KEY_CONTEXT) == 14

CERTIFICATE = 0x0140
KEY_AGREEMENT = 0x0141
LOGIN = 0x0078
CERTIFICATE_LOGIN = 0x014A
ERROR_COMMAND = 0xFFFF
ACCESS_DENIED = 0xFFFF0004
CLEAR_COMMANDS = {0x0002, CERTIFICATE, KEY_AGREEMENT, 0x0FFF}
CERT_REPLY_SIZE = 3602
SESSION_ALPHABET = string.ascii_letters + string.digits

DEFAULT_STATE = {
    "certificate": None,  # controller certificate file (PEM or DER)
    "certificate_key": None,  # its private key (PEM, not encrypted)
    "client_ca": None,  # CA file (PEM) that certificate logins must chain to
    "users": {"Administrator": "orvsim-password"},
}


def needs_encryption(h):
    return h[3] == 0 and (h[2] & 0x7FFF) not in CLEAR_COMMANDS


def derive_key(secret):
    message = b"\x01\0\0\0" + KEY_LABEL + b"\0" + KEY_CONTEXT + b"\0" + b"\x02\0\0"
    key = hashlib.sha384(secret).digest() + bytes(16)
    return hmac.new(key, message, hashlib.sha512).digest()[:32]


def advance(nonce):
    count = (struct.unpack_from("<I", nonce, 8)[0] + 1) & 0xFFFFFFFF
    struct.pack_into("<I", nonce, 8, count)


def c_text(data):
    return bytes(data).split(b"\0", 1)[0].decode("latin-1")


def load_certificate(path):
    from simcrypto import x509
    data = open(path, "rb").read()
    if data.startswith(b"-----BEGIN"):
        return x509.load_pem_x509_certificate(data)
    return x509.load_der_x509_certificate(data)


def verify_digest(public_key, signature, digest, algorithm):
    """True when signature signs the digest with this key."""
    from simcrypto import InvalidSignature, asympad, ec, rsa, utils
    try:
        if isinstance(public_key, rsa.RSAPublicKey):
            public_key.verify(signature, digest, asympad.PKCS1v15(), utils.Prehashed(algorithm))
        else:
            public_key.verify(signature, digest, ec.ECDSA(utils.Prehashed(algorithm)))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def issued_by(certificate, ca):
    from simcrypto import InvalidSignature, asympad, ec, rsa
    if certificate.issuer != ca.subject:
        return False
    key = ca.public_key()
    try:
        if isinstance(key, rsa.RSAPublicKey):
            key.verify(certificate.signature, certificate.tbs_certificate_bytes, asympad.PKCS1v15(),
                       certificate.signature_hash_algorithm)
        else:
            key.verify(certificate.signature, certificate.tbs_certificate_bytes,
                       ec.ECDSA(certificate.signature_hash_algorithm))
        return True
    except (InvalidSignature, ValueError, TypeError):
        return False


def reply(length, sequence, command, status=0):
    data = bytearray(length)
    struct.pack_into("<HHHBBI", data, 0, length, sequence, command, 0, 0, status & 0xFFFFFFFF)
    return data


class Connection:
    """What one client connection of a channel has agreed on."""

    def __init__(self, sock):
        self.sock = sock
        self.ephemeral = None
        self.key = None
        self.aead = None
        self.send_nonce = None
        self.recv_nonce = None
        self.packet_hash = None
        self.session = None
        self.transcript = None
        self.encrypted_request = False  # the request being answered came encrypted
        self.plain_work = False  # its reply takes the "plain_crypto" work
        self.fault = None  # a "secure" fault for the request being answered


class Security:
    def __init__(self, sim):
        self.sim = sim
        self.connections = {}
        self.transcripts = []
        self.counts = {"key_agreements": 0, "logins": 0, "failed_logins": 0, "logouts": 0}
        # Channel number -> session id of its client: the Redfish service
        # accepts that id as X-Auth-Token on that channel.
        self.sessions = {}
        self.keys = {}
        # Channel number -> [CPU seconds, packets] spent in the two hooks
        # below, when the config asks ("security_timing"): the benchmarks
        # take the simulator's own crypto out of their secure figures.
        self.timing = {} if sim.config.get("security_timing") else None
        self.timing_depth = 0
        # With "plain_crypto", a clear request that a secured channel would
        # carry encrypted, and its reply, go through the same AES-GCM work
        # under a throwaway key and stay clear: a plain baseline that carries
        # the simulator's crypto as a secured channel does.
        self.plain_aead = None
        if sim.config.get("plain_crypto"):
            from simcrypto import AESGCM
            self.plain_aead = AESGCM(bytes(32))
        # Loading a big RSA key checks it, which takes long: before the start
        # is reported, not while a client waits.
        try:
            self.controller_key()
        except (OSError, ValueError):
            pass

    def connection(self, channel):
        c = self.connections.get(channel.number)
        if c is None or c.sock is not channel.client:
            if c is not None:
                self.sessions.pop(channel.number, None)
            c = Connection(channel.client)
            self.connections[channel.number] = c
        return c

    def valid_token(self, channel_number, token):
        session = self.sessions.get(channel_number)
        return session is not None and hmac.compare_digest(session.encode(), token.encode())

    def record(self, c, **fields):
        if c.transcript is not None and self.sim.logging:
            c.transcript.update(fields)

    # --- packet receive and send (orvsim.Channel hooks) ---
    def timed(self, hook, channel, data):
        if self.timing is None or self.timing_depth:
            return hook(channel, data)  # a reply sent from within a hook is counted there
        self.timing_depth += 1
        start = time.thread_time()
        try:
            return hook(channel, data)
        finally:
            spent = self.timing.setdefault(channel.number, [0.0, 0])
            spent[0] += time.thread_time() - start
            spent[1] += 1
            self.timing_depth -= 1

    def incoming(self, channel, data):
        """The request in clear, or None when it was answered here."""
        return self.timed(self.decrypt_request, channel, data)

    def outgoing(self, channel, data):
        """The packet as it goes on the wire."""
        return self.timed(self.encrypt_reply, channel, data)

    def decrypt_request(self, channel, data):
        h = struct.unpack_from("<HHHBB", data, 0) if len(data) >= 8 else None
        c = self.connection(channel)
        c.encrypted_request = False
        c.plain_work = False
        c.fault = None
        if h is None:
            return data
        c.fault = self.sim.take_fault("secure", channel.number, h[2])
        if self.plain_aead is not None and c.key is None and needs_encryption(h):
            from simcrypto import InvalidTag
            c.plain_work = True
            try:
                self.plain_aead.decrypt(bytes(12), bytes(data[8:]), None)
            except InvalidTag:
                pass  # a clear body never authenticates; the work is done all the same
        if not (h[4] & 1) or not needs_encryption(h) or c.key is None:
            return data
        from simcrypto import InvalidTag
        c.encrypted_request = True
        nonce = bytes(c.recv_nonce[:12])
        advance(c.recv_nonce)
        length = h[0]
        try:
            if length < 8 + 32 + 16 or length > len(data):
                raise InvalidTag()
            body = c.aead.decrypt(nonce, bytes(data[8:length]), None)
        except InvalidTag:
            self.sim.log_event("decrypt_failed", channel.number)
            channel.send(bytes(reply(12, h[1], ERROR_COMMAND, 1)))
            return None
        session = body[-32:]
        expected = c.session.encode() if c.session else bytes(32)
        plain = bytearray(struct.pack("<HHHBB", 8 + len(body) - 32, h[1], h[2], h[3], h[4])) + body[:-32]
        if self.sim.logging and c.transcript is not None:
            c.transcript["exchanges"].append({"request": plain.hex(), "reply": None})
        wrong = c.fault is not None and c.fault.kind == "session"
        if wrong or not hmac.compare_digest(session, expected):
            self.sim.log_event("wrong_session", channel.number)
            channel.send(bytes(reply(12, h[1], ERROR_COMMAND, ACCESS_DENIED)))
            return None
        return bytes(plain)

    def encrypt_reply(self, channel, data):
        c = self.connections.get(channel.number)
        if c is not None and c.plain_work and c.sock is channel.client:
            c.plain_work = False
            self.plain_aead.encrypt(bytes(12), bytes(data[8:]), None)
            return data
        if c is None or c.sock is not channel.client or not c.encrypted_request or len(data) < 8:
            return data
        fault = c.fault.kind if c.fault is not None else None
        if self.sim.logging and c.transcript is not None and c.transcript["exchanges"]:
            c.transcript["exchanges"][-1]["reply"] = bytes(data).hex()
        if fault == "clear":
            return data
        nonce = bytes(c.send_nonce[:12])
        advance(c.send_nonce)
        sealed = c.aead.encrypt(nonce, bytes(data[8:]), None)
        wire = bytearray(data[:8]) + sealed
        struct.pack_into("<H", wire, 0, len(wire))
        wire[7] |= 1
        if fault == "tag":
            wire[-1] ^= 0x01
        elif fault == "pktlen":
            struct.pack_into("<H", wire, 0, int(c.fault.options.get("pktlen", 20)) & 0xFFFF)
        return bytes(wire)

    # --- handlers ---
    def controller_key(self):
        s = self.sim.state
        if not s.get("certificate") or not s.get("certificate_key"):
            return None, None
        from simcrypto import serialization
        files = (s["certificate"], s["certificate_key"])
        if files not in self.keys:
            self.keys[files] = (load_certificate(files[0]),
                                serialization.load_pem_private_key(open(files[1], "rb").read(), None))
        return self.keys[files]

    def serve_certificate(self, channel, data, h):
        c = self.connection(channel)
        certificate, key = self.controller_key()
        if certificate is None:
            return bytes(reply(CERT_REPLY_SIZE, h[1], CERTIFICATE, 1))
        from simcrypto import asympad, ec, hashes, rsa, serialization, utils
        der = certificate.public_bytes(serialization.Encoding.DER)
        c.ephemeral = ec.generate_private_key(ec.SECP384R1())
        point = c.ephemeral.public_key().public_bytes(serialization.Encoding.X962,
                                                      serialization.PublicFormat.UncompressedPoint)
        digest = hashlib.sha512(point).digest()
        if isinstance(key, rsa.RSAPrivateKey):
            signature = key.sign(digest, asympad.PKCS1v15(), utils.Prehashed(hashes.SHA512()))
        else:
            signature = key.sign(digest, ec.ECDSA(utils.Prehashed(hashes.SHA512())))
        if len(signature) > 256:
            signature = b""  # a key too big for the field signs nothing
        if c.fault is not None and c.fault.kind == "signature":
            signature = bytearray(signature)
            signature[len(signature) // 2] ^= 0x40
            signature = bytes(signature)
        out = reply(CERT_REPLY_SIZE, h[1], CERTIFICATE)
        struct.pack_into("<H", out, 12, len(der))
        out[14:14 + len(der)] = der
        struct.pack_into("<H", out, 3086, len(point))
        out[3088:3088 + len(point)] = point
        struct.pack_into("<H", out, 3344, len(signature))
        out[3346:3346 + len(signature)] = signature
        if c.fault is not None and c.fault.kind == "lengths":
            offsets = {"certificate": 12, "point": 3086, "signature": 3344}
            struct.pack_into("<H", out, offsets[c.fault.options.get("field", "certificate")],
                             int(c.fault.options.get("value", 0xFFFF)) & 0xFFFF)
        c.certificate = der
        return bytes(out)

    def serve_key_agreement(self, channel, data, h):
        from simcrypto import AESGCM, Cipher, algorithms, asympad, ec, modes, padding
        c = self.connection(channel)
        fail = bytes(reply(28, h[1], KEY_AGREEMENT, 1))
        if len(data) < 901:
            return fail
        ecdhe = data[900] == 1
        length = struct.unpack_from("<H", data, 8)[0]
        try:
            if ecdhe:
                if c.ephemeral is None:
                    return fail
                peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), bytes(data[10:10 + length]))
                key = derive_key(c.ephemeral.exchange(ec.ECDH(), peer))
            else:
                _, private = self.controller_key()
                transport = private.decrypt(bytes(data[10:10 + length]), asympad.PKCS1v15())
                iv = bytes(data[266:282])
                sealed_length = struct.unpack_from("<H", data, 284)[0]
                d = Cipher(algorithms.AES(transport), modes.CBC(iv)).decryptor()
                padded = d.update(bytes(data[286:286 + sealed_length])) + d.finalize()
                u = padding.PKCS7(128).unpadder()
                key = u.update(padded) + u.finalize()
                if len(key) != 32:
                    return fail
        except (ValueError, TypeError, AttributeError):
            return fail
        c.ephemeral = None
        c.key = key
        c.aead = AESGCM(key)
        c.recv_nonce = bytearray(data[884:900])
        c.send_nonce = bytearray(secrets.token_bytes(12) + bytes(4))
        c.session = None
        self.sessions.pop(channel.number, None)
        out = reply(28, h[1], KEY_AGREEMENT)
        out[12:28] = c.send_nonce
        c.packet_hash = hashlib.sha384(bytes(data[8:901]) + bytes(out[8:28])).digest()
        self.counts["key_agreements"] += 1
        c.transcript = {"channel": channel.number, "kind": "ecdhe" if ecdhe else "rsa",
                        "certificate": hashlib.sha256(getattr(c, "certificate", b"")).hexdigest(),
                        "login": None, "user": None, "session": None, "logout": False, "exchanges": []}
        if self.sim.logging:
            self.transcripts.append(c.transcript)
        return bytes(out)

    def new_session(self, channel, c):
        c.session = "".join(secrets.choice(SESSION_ALPHABET) for _ in range(32))
        self.sessions[channel.number] = c.session
        self.counts["logins"] += 1
        return c.session.encode()

    def serve_login(self, channel, data, h):
        c = self.connection(channel)
        if not c.encrypted_request or len(data) < 12:
            # A login reaches only an agreed key.
            self.sim.log_event("clear_login", channel.number)
            return bytes(reply(12, h[1], ERROR_COMMAND, ACCESS_DENIED))
        operation = struct.unpack_from("<I", data, 8)[0]
        if operation == 1:
            self.record(c, logout=True)
            c.session = None
            self.sessions.pop(channel.number, None)
            self.counts["logouts"] += 1
            return bytes(reply(56, h[1], LOGIN))
        user = c_text(data[12:140]) if len(data) >= 140 else ""
        password = c_text(data[140:268]) if len(data) >= 268 else ""
        users = self.sim.state.get("users") or {}
        if operation != 0 or user not in users or not hmac.compare_digest(str(users[user]).encode(),
                                                                           password.encode()):
            self.counts["failed_logins"] += 1
            self.record(c, login="password-refused", user=user)
            return bytes(reply(56, h[1], LOGIN, 0x0000000D))
        out = reply(56, h[1], LOGIN)
        struct.pack_into("<I", out, 20, 0x1FF)
        out[24:56] = self.new_session(channel, c)
        self.record(c, login="password", user=user, session=c.session)
        return bytes(out)

    def serve_certificate_login(self, channel, data, h):
        from simcrypto import hashes, x509
        c = self.connection(channel)
        if not c.encrypted_request or len(data) < 3600:
            self.sim.log_event("clear_login", channel.number)
            return bytes(reply(12, h[1], ERROR_COMMAND, ACCESS_DENIED))
        cert_length, signature_length = struct.unpack_from("<II", data, 16)
        refused = bytes(reply(44, h[1], CERTIFICATE_LOGIN, 0x0000000D))
        ca_file = self.sim.state.get("client_ca")
        if cert_length > 3064 or signature_length > 512 or not ca_file:
            self.counts["failed_logins"] += 1
            return refused
        try:
            client = x509.load_der_x509_certificate(bytes(data[536:536 + cert_length]))
            ca = load_certificate(ca_file)
        except ValueError:
            self.counts["failed_logins"] += 1
            return refused
        name = client.subject.get_attributes_for_oid(x509.oid.NameOID.COMMON_NAME)
        user = name[0].value if name else ""
        if not issued_by(client, ca) or not verify_digest(client.public_key(), bytes(data[24:24 + signature_length]),
                                                          c.packet_hash, hashes.SHA384()):
            self.counts["failed_logins"] += 1
            self.record(c, login="certificate-refused", user=user)
            return refused
        out = reply(44, h[1], CERTIFICATE_LOGIN)
        out[12:44] = self.new_session(channel, c)
        self.record(c, login="certificate", user=user, session=c.session)
        return bytes(out)

    # --- control ---
    def command(self, name, request):
        if name != "secure":
            return None
        answer = {"ok": True, "transcripts": self.transcripts, "counts": dict(self.counts),
                  "sessions": {str(k): v for k, v in self.sessions.items()}}
        if self.timing is not None:
            answer["timing"] = {str(k): {"seconds": v[0], "packets": v[1]} for k, v in self.timing.items()}
        if request.get("clear"):
            self.transcripts = []
            for key in self.counts:
                self.counts[key] = 0
            if self.timing is not None:
                self.timing = {}
        return answer


def handlers():
    """Handlers by (Service, Command) for orvsim's table."""
    def bind(method):
        return lambda sim, data, h: getattr(sim.secure, method)(sim.current_channel, data, h)
    return {
        (0, CERTIFICATE): bind("serve_certificate"),
        (0, KEY_AGREEMENT): bind("serve_key_agreement"),
        (0, LOGIN): bind("serve_login"),
        (0, CERTIFICATE_LOGIN): bind("serve_certificate_login"),
    }
