#!/usr/bin/python3
"""Independent results for the controller library's crypto tests. Reads a
JSON list of operations on standard input and writes a JSON list of results
(hex texts, or "ok"/"bad" for verifications)."""
import base64
import hashlib
import hmac
import json
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa, utils
from cryptography.hazmat.primitives.asymmetric import padding as asympad
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography import x509

HASHES = {"sha1": hashes.SHA1, "sha256": hashes.SHA256, "sha384": hashes.SHA384, "sha512": hashes.SHA512}


def b(value):
    return bytes.fromhex(value) if value else b""


def private_key(op):
    password = op.get("password")
    data = open(op["keyfile"], "rb").read()
    return serialization.load_pem_private_key(data, password.encode() if password else None)


def public_key(op):
    return x509.load_pem_x509_certificate(open(op["certfile"], "rb").read()).public_key()


def run(op):
    kind = op["op"]
    if kind == "digest":
        if op.get("key"):
            return hmac.new(b(op["key"]), b(op["data"]), op["alg"]).hexdigest()
        return hashlib.new(op["alg"], b(op["data"])).hexdigest()
    if kind == "cbc-decrypt":
        d = Cipher(algorithms.AES(b(op["key"])), modes.CBC(b(op["iv"]))).decryptor()
        padded = d.update(b(op["data"])) + d.finalize()
        u = padding.PKCS7(128).unpadder()
        return (u.update(padded) + u.finalize()).hex()
    if kind == "cbc-encrypt":
        p = padding.PKCS7(128).padder()
        e = Cipher(algorithms.AES(b(op["key"])), modes.CBC(b(op["iv"]))).encryptor()
        return (e.update(p.update(b(op["data"])) + p.finalize()) + e.finalize()).hex()
    if kind == "gcm-encrypt":  # ciphertext followed by the 16-byte tag
        return AESGCM(b(op["key"])).encrypt(b(op["iv"]), b(op["data"]), b(op.get("aad")) or None).hex()
    if kind == "gcm-decrypt":
        try:
            return AESGCM(b(op["key"])).decrypt(b(op["iv"]), b(op["data"]), b(op.get("aad")) or None).hex()
        except InvalidTag:
            return "bad"
    if kind == "rsa-encrypt":
        return public_key(op).encrypt(b(op["data"]), asympad.PKCS1v15()).hex()
    if kind == "rsa-decrypt":
        return private_key(op).decrypt(b(op["data"]), asympad.PKCS1v15()).hex()
    if kind == "sign":
        key = private_key(op)
        prehashed = utils.Prehashed(HASHES[op["alg"]]())
        if isinstance(key, rsa.RSAPrivateKey):
            return key.sign(b(op["digest"]), asympad.PKCS1v15(), prehashed).hex()
        return key.sign(b(op["digest"]), ec.ECDSA(prehashed)).hex()
    if kind == "verify":
        key = public_key(op)
        prehashed = utils.Prehashed(HASHES[op["alg"]]())
        try:
            if isinstance(key, rsa.RSAPublicKey):
                key.verify(b(op["signature"]), b(op["digest"]), asympad.PKCS1v15(), prehashed)
            else:
                key.verify(b(op["signature"]), b(op["digest"]), ec.ECDSA(prehashed))
            return "ok"
        except InvalidSignature:
            return "bad"
    if kind == "ecdh":  # a fresh P-384 key: its point and the secret with the peer's point
        own = ec.generate_private_key(ec.SECP384R1())
        peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP384R1(), b(op["peer"]))
        point = own.public_key().public_bytes(serialization.Encoding.X962,
                                              serialization.PublicFormat.UncompressedPoint)
        return {"public": point.hex(), "secret": own.exchange(ec.ECDH(), peer).hex()}
    if kind == "derive":  # the session key from a shared secret
        message = (b"\x01\x00\x00\x00" + op["label"].encode() + b"\x00" + op["context"].encode() + b"\x00"
                   + b"\x02\x00\x00")
        key = hashlib.sha384(b(op["secret"])).digest() + bytes(16)
        return hmac.new(key, message, "sha512").digest()[:32].hex()
    if kind == "mask":  # the masked form with the given mask bytes
        text = op["text"].encode()
        check = op["seed"]
        for byte in text:
            check = (check * op["factor"] + byte) & 0xFFFFFFFF
        block = bytearray(text + check.to_bytes(4, "little"))
        mask = b(op["mask"])
        for k, p in enumerate(range(len(block) - 1, -1, -1)):
            block[p] ^= mask[k % 4]
        return base64.b64encode(bytes(block) + mask).decode()
    raise ValueError("unknown operation " + kind)


json.dump([run(op) for op in json.load(sys.stdin)], sys.stdout)
