#!/usr/bin/env python3
"""Writes signatures.json: Ed25519 cases that every build of the launcher must
answer alike. Run from this folder; needs the `cryptography` module."""
import json

from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

L = 2**252 + 27742317777372353535851937790883648493

# RFC 8032, section 7.1, tests 1 to 3: secret key, message.
RFC = [
    ("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", ""),
    ("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb", "72"),
    ("c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7", "af82"),
]
# The eight points of small order, then other spellings of them.
SMALL_ORDER = [
    "0000000000000000000000000000000000000000000000000000000000000000",
    "0000000000000000000000000000000000000000000000000000000000000080",
    "0100000000000000000000000000000000000000000000000000000000000000",
    "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
    "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
    "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
    "0100000000000000000000000000000000000000000000000000000000000080",
    "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
    "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
]


def sign(secret_hex, message):
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(secret_hex))
    public = key.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw)
    return public, key.sign(message)


def flip(data, bit):
    out = bytearray(data)
    out[bit // 8] ^= 1 << (bit % 8)
    return bytes(out)


def with_s(signature, s):
    return signature[:32] + s.to_bytes(32, "little")


cases = []


def case(name, key, message, signature, valid):
    cases.append({"name": name, "key": key.hex(), "message": message.hex(),
                  "signature": signature.hex(), "valid": valid})


for number, (secret, message_hex) in enumerate(RFC, 1):
    message = bytes.fromhex(message_hex)
    public, signature = sign(secret, message)
    case(f"RFC 8032 test {number}", public, message, signature, True)
    s = int.from_bytes(signature[32:], "little")
    case(f"RFC 8032 test {number}, S + L", public, message, with_s(signature, s + L), False)
    case(f"RFC 8032 test {number}, S + 2L", public, message, with_s(signature, s + 2 * L), False)

public, signature = sign(RFC[1][0], bytes.fromhex(RFC[1][1]))
message = bytes.fromhex(RFC[1][1])
case("S = L", public, message, with_s(signature, L), False)
case("S = L - 1 (not the signature)", public, message, with_s(signature, L - 1), False)
for bit in (0, 7, 100, 254, 255, 256, 300, 504, 511):
    case(f"signature bit {bit} flipped", public, message, flip(signature, bit), False)
for bit in (0, 7):
    case(f"message bit {bit} flipped", public, flip(message, bit), signature, False)
for bit in (0, 128, 255):
    case(f"key bit {bit} flipped", flip(public, bit), message, signature, False)
case("message one byte longer", public, message + b"\0", signature, False)
case("empty message for a signed one", public, b"", signature, False)

# The neutral point as R and S = 0 satisfy the equation for the neutral key
# and any message: a signature made without a private key.
neutral = bytes.fromhex(SMALL_ORDER[2])
for key_hex in SMALL_ORDER:
    for message in (b"", b"quillmarsh signature 1\n"):
        case(f"small-order key {key_hex[:8]}.. {key_hex[-2:]}, forged", bytes.fromhex(key_hex),
             message, neutral + bytes(32), False)

# Keys no build takes: spellings of y that are not canonical (y >= p), and y
# below 2^192, on which one engine stops the process.
public, signature = sign(RFC[0][0], b"")
for low in (0xf0, 0xff):
    key = bytes([low]) + b"\xff" * 30 + b"\x7f"
    case(f"y = p + {low - 0xed}", key, b"", signature, False)
    case(f"y = p + {low - 0xed}, x negative", key[:31] + b"\xff", b"", signature, False)
for zero_bytes in (8, 20, 31):
    key = public[:32 - zero_bytes] + bytes(zero_bytes)
    case(f"y below 2^{8 * (32 - zero_bytes)}", key, b"", signature, False)
    case(f"y below 2^{8 * (32 - zero_bytes)}, x negative", key[:31] + b"\x80", b"", signature, False)

long_message = b"quillmarsh signature 1\npath channels/stable.json\n" * 300
public, signature = sign("11" * 32, long_message)
case("a long message", public, long_message, signature, True)
case("a long message, last byte changed", public, long_message[:-1] + b"?", signature, False)

with open("signatures.json", "w") as out:
    json.dump({"cases": cases}, out, indent=1)
    out.write("\n")
