"""The controller's blob store (Command 0x011C), its key list (LegacyBLOB,
Command 0x0108) and Redfish carried through it (operation 7). Layouts are
the host library's; what the store answers where the host leaves it open is
in README.md."""

import hashlib
import struct

BLOB_COMMAND = 0x011C
LEGACY_BLOB_COMMAND = 0x0108
CHUNK = 3820
INFO_BYTES = 368
NO_ETAG = b"\xff" * 63  # a Write without a new ETag

# Status words (the host maps s >= 200 to s - 200).
OK = 0
NOT_FOUND = 204
EXISTS = 209
PRECONDITION = 212
INVALID = 222
LIST_MORE = 1

INFO_TEXTS = (("content_type", 4, 64), ("content_encoding", 68, 32), ("etag", 100, 64),
              ("owner", 164, 64), ("access", 228, 140))


def text(data, offset, size):
    field = bytes(data[offset:offset + size])
    return field.split(b"\0", 1)[0].decode("latin-1")


def default_info():
    info = bytearray(INFO_BYTES)
    struct.pack_into("<I", info, 0, 2)
    for (name, offset, size), value in zip(INFO_TEXTS, (b"application/json", b"identity", b"00000000",
                                                        b"zevazidi", b"none")):
        info[offset:offset + len(value)] = value
    return info


def info_dict(info):
    out = {"kind": struct.unpack_from("<I", info, 0)[0]}
    for name, offset, size in INFO_TEXTS:
        out[name] = text(info, offset, size)
    return out


class Blob:
    def __init__(self, info, etag):
        self.info = bytearray(info)
        self.etag = etag
        self.data = bytearray()

    def info_bytes(self):
        info = bytearray(self.info)
        etag = self.etag.encode("latin-1")[:63]
        info[100:164] = etag.ljust(64, b"\0")
        return info


def reply(sequence, command, status, body=b""):
    packet = bytearray(12 + len(body))
    struct.pack_into("<HHHBBI", packet, 0, len(packet), sequence, command, 0, 0, status)
    packet[12:] = body
    return bytes(packet)


class BlobStore:
    def __init__(self, sim):
        self.sim = sim
        self.spaces = {}

    # --- store ---
    def get(self, space, key):
        return self.spaces.get(space, {}).get(key)

    def put(self, space, key, data, etag="00000000", info=None):
        blob = Blob(info if info is not None else default_info(), etag)
        blob.data = bytearray(data)
        self.spaces.setdefault(space, {})[key] = blob
        return blob

    def remove(self, space, key):
        blobs = self.spaces.get(space, {})
        blobs.pop(key, None)
        if not blobs:
            self.spaces.pop(space, None)

    def listing(self, with_bytes):
        out = []
        for space in sorted(self.spaces):
            for key in sorted(self.spaces[space]):
                blob = self.spaces[space][key]
                entry = {"ns": space, "key": key, "etag": blob.etag, "info": info_dict(blob.info),
                         "length": len(blob.data), "sha256": hashlib.sha256(blob.data).hexdigest()}
                if with_bytes:
                    entry["hex"] = blob.data.hex()
                out.append(entry)
        return out

    @staticmethod
    def etag_matches(blob, if_match, new_etag=None):
        # An empty If-Match asks nothing. A chunked write sends the same
        # If-Match and new ETag with every chunk: after the first chunk the
        # blob already carries the new ETag, which then also matches.
        if not if_match:
            return True
        return if_match == blob.etag or (new_etag is not None and new_etag == blob.etag)

    # --- Command 0x011C ---
    def handle(self, data, fault):
        sequence = struct.unpack_from("<H", data, 2)[0]
        pktlen = min(struct.unpack_from("<H", data, 0)[0] & 0x3FFF, len(data))
        if pktlen < 60:
            return reply(sequence, BLOB_COMMAND, INVALID)
        operation = struct.unpack_from("<I", data, 8)[0]
        if operation == 7:
            return self.redfish(data, pktlen, sequence, fault)
        space, key = text(data, 12, 16), text(data, 28, 32)
        if not space or not key:
            return reply(sequence, BLOB_COMMAND, INVALID)
        blob = self.get(space, key)
        kind = fault.kind if fault else None
        if operation == 1:  # Create
            if_none_match = text(data, 428, 64)
            if blob is not None and if_none_match and (if_none_match == "*" or if_none_match == blob.etag):
                return reply(sequence, BLOB_COMMAND, PRECONDITION)
            info = bytearray(data[60:60 + INFO_BYTES])
            if blob is not None:
                # The controller keeps an existing blob's bytes: a shorter
                # Write after it leaves the old tail in place.
                blob.info = info
                blob.etag = text(info, 100, 64)
            else:
                self.put(space, key, b"", text(info, 100, 64), info)
            return reply(sequence, BLOB_COMMAND, OK)
        if blob is None:
            return reply(sequence, BLOB_COMMAND, NOT_FOUND)
        if operation == 2:  # Write
            if_match = text(data, 60, 64)
            offset, length = struct.unpack_from("<II", data, 124)
            raw_etag = bytes(data[132:195])
            new_etag = None if raw_etag == NO_ETAG else text(data, 132, 64)
            if not self.etag_matches(blob, if_match, new_etag):
                return reply(sequence, BLOB_COMMAND, PRECONDITION)
            if length > CHUNK or offset > len(blob.data) or 196 + length > pktlen:
                return reply(sequence, BLOB_COMMAND, INVALID)
            blob.data[offset:offset + length] = data[196:196 + length]
            if new_etag is not None:
                blob.etag = new_etag
            return reply(sequence, BLOB_COMMAND, OK)
        if operation == 3:  # GetInfo
            length = len(blob.data)
            if kind == "info_length":
                # A blob too large to read, without making one.
                length = int(fault.options.get("length", 0x2000001)) & 0xFFFFFFFF
            return reply(sequence, BLOB_COMMAND, OK, struct.pack("<I", length) + blob.info_bytes())
        if operation == 4:  # Read
            offset, wanted = struct.unpack_from("<II", data, 60)
            if not self.etag_matches(blob, text(data, 68, 64)):
                return reply(sequence, BLOB_COMMAND, PRECONDITION)
            if wanted > CHUNK or offset > len(blob.data):
                return reply(sequence, BLOB_COMMAND, INVALID)
            chunk = bytes(blob.data[offset:offset + wanted])
            claimed = len(chunk)
            if kind == "read_zero":
                chunk, claimed = b"", 0
            elif kind == "read_more":
                claimed = wanted + int(fault.options.get("extra", 1))
                chunk = chunk.ljust(claimed, b"\0")
            packet = reply(sequence, BLOB_COMMAND, OK, struct.pack("<I", claimed) + chunk)
            if kind == "read_beyond":
                # The count is what was asked, the packet ends earlier.
                cut = max(16, len(packet) - int(fault.options.get("short", 16)))
                packet = bytearray(packet[:cut])
                struct.pack_into("<H", packet, 0, cut)
                packet = bytes(packet)
            return packet
        if operation == 5:  # Delete
            if not self.etag_matches(blob, text(data, 60, 64)):
                return reply(sequence, BLOB_COMMAND, PRECONDITION)
            self.remove(space, key)
            return reply(sequence, BLOB_COMMAND, OK)
        return reply(sequence, BLOB_COMMAND, INVALID)

    def redfish(self, data, pktlen, sequence, fault):
        placement = struct.unpack_from("<I", data, 12)[0]
        reply_space, reply_key = text(data, 16, 16), text(data, 32, 32)
        if placement == 0:
            length = struct.unpack_from("<I", data, 64)[0]
            if length > CHUNK or 68 + length > pktlen:
                return reply(sequence, BLOB_COMMAND, INVALID)
            request, via = bytes(data[68:68 + length]), "inline"
        else:
            blob = self.get(text(data, 68, 16), text(data, 84, 32))
            if blob is None:
                return reply(sequence, BLOB_COMMAND, NOT_FOUND)
            request, via = bytes(blob.data), "blob"
        answer = self.sim.redfish.handle(request, via)
        if answer is None:
            return None  # held: no reply
        # A secured channel's packets carry 32 + 16 bytes more.
        limit = 4060 if data[7] & 1 else 4076
        if fault is not None and fault.kind == "inline_beyond":
            claimed = len(answer) + int(fault.options.get("extra", 100))
            return reply(sequence, BLOB_COMMAND, OK, struct.pack("<II", 0, claimed) + answer[:limit])
        if len(answer) <= limit:
            return reply(sequence, BLOB_COMMAND, OK, struct.pack("<II", 0, len(answer)) + answer)
        if not reply_space or not reply_key:
            return reply(sequence, BLOB_COMMAND, INVALID)
        self.put(reply_space, reply_key, answer)
        return reply(sequence, BLOB_COMMAND, OK, struct.pack("<II", 1, 0))

    # --- Command 0x0108, operation 25: the keys of a namespace ---
    def handle_list(self, data, fault):
        sequence = struct.unpack_from("<H", data, 2)[0]
        if len(data) < 36 or data[8] != 7 or struct.unpack_from("<H", data, 10)[0] != 25:
            return reply(sequence, LEGACY_BLOB_COMMAND, INVALID)
        space = text(data, 16, 12)
        index = struct.unpack_from("<I", data, 32)[0]
        keys = sorted(self.spaces.get(space, {}))
        per_part = max(1, int(self.sim.state.get("list_part_keys", 64)))
        part, size = [], 0
        for key in keys[index:index + per_part]:
            # The part's text and its NUL must fit the 4096-byte reply.
            if size + len(key) + 1 > 4096 - 44 - 1:
                break
            part.append(key)
            size += len(key) + 1
        more = index + len(part) < len(keys)
        count = len(part)
        if fault is not None and fault.kind == "list_more_zero":
            more, count = True, 0
        body = bytearray(32)
        struct.pack_into("<I", body, 28, count)
        body += "/".join(part).encode("latin-1") + b"\0"
        return reply(sequence, LEGACY_BLOB_COMMAND, LIST_MORE if more else OK, bytes(body))
