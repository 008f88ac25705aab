"""The cryptography names of the secure mode. Importing them costs more than
the rest of the simulator's start together, and most tests never secure a
channel: simsecure imports this module in the functions that need it, so
the cost falls on the first secured exchange (or the start of a simulator
whose configuration names the controller's keys or asks for "plain_crypto")."""

from cryptography import x509
from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, padding, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa, utils
from cryptography.hazmat.primitives.asymmetric import padding as asympad
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

__all__ = ["x509", "InvalidSignature", "InvalidTag", "hashes", "padding", "serialization", "ec", "rsa", "utils",
           "asympad", "Cipher", "algorithms", "modes", "AESGCM"]
