"""The controller's blackbox recorder (Service 0x11, in clear): classes,
feeders, their codes and field descriptions, and data records written under
the code in force."""

import struct

SERVICE = 0x11
OPERATIONS = {1: "register", 2: "unregister", 3: "set_code", 4: "describe", 6: "log", 13: "allocate"}

# Results (the host passes them through).
OK = 0
UNKNOWN_CLASS = 2
INVALID_HANDLE = 5
INVALID = 22


def text(data, offset, size):
    return bytes(data[offset:offset + size]).split(b"\0", 1)[0].decode("latin-1")


class Recorder:
    def __init__(self, sim):
        self.sim = sim
        self.classes = {}  # number -> name
        self.feeders = {}  # handle -> {"name", "class", "flags", "size", "code"}
        self.next_class = 1
        self.next_handle = 1
        self.records = []
        self.results = []  # [{"op": name, "result": r, "count": n}]

    def forced_result(self, name):
        for forced in self.results:
            if forced["op"] == name and forced["count"] > 0:
                forced["count"] -= 1
                if forced["count"] <= 0:
                    self.results.remove(forced)
                return int(forced["result"])
        return None

    def handle(self, data):
        sequence = struct.unpack_from("<H", data, 2)[0]
        entry = {"seq": sequence, "length": len(data)}
        result, handle_out = INVALID, 0
        if len(data) >= 16 and struct.unpack_from("<I", data, 8)[0] == 2:
            operation = struct.unpack_from("<I", data, 12)[0]
            name = OPERATIONS.get(operation, "op%d" % operation)
            if operation == 4 and len(data) >= 24:
                name = {2: "describe_code", 3: "describe_field"}.get(struct.unpack_from("<I", data, 20)[0], name)
            entry["op"] = name
            result, handle_out = self.operate(name, data, entry)
            forced = self.forced_result(name)
            if forced is not None:
                result = forced
        else:
            entry["op"] = "unknown"
        entry["result"] = result
        if self.sim.logging:
            self.records.append(entry)
        reply = bytearray(16)
        struct.pack_into("<HHHBBiI", reply, 0, 16, sequence, 0, SERVICE, 0, result, handle_out)
        return bytes(reply)

    def feeder(self, data, entry):
        handle = struct.unpack_from("<I", data, 16)[0]
        entry["handle"] = handle
        feeder = self.feeders.get(handle)
        if feeder is not None:
            entry["code"] = feeder["code"]
        return feeder

    def operate(self, name, data, entry):
        if name == "allocate":
            class_name = text(data, 20, 32)
            entry["name"] = class_name
            number = self.next_class
            self.next_class = self.next_class % 255 + 1
            self.classes[number] = class_name
            entry["class"] = number
            return number, 0
        if name == "register":
            feeder_name = text(data, 16, 32)
            number, flags, size = struct.unpack_from("<III", data, 48)
            entry.update({"name": feeder_name, "class": number, "flags": flags, "size": size})
            if number not in self.classes:
                return UNKNOWN_CLASS, 0
            handle = self.next_handle
            self.next_handle += 1
            self.feeders[handle] = {"name": feeder_name, "class": number, "flags": flags, "size": size, "code": None}
            entry["handle"] = handle
            return OK, handle
        feeder = self.feeder(data, entry)
        if feeder is None:
            return INVALID_HANDLE, 0
        if name == "unregister":
            del self.feeders[entry["handle"]]
            return OK, 0
        if name == "set_code":
            code = struct.unpack_from("<I", data, 28)[0]
            entry["code"] = code
            if code >= 256:
                return INVALID, 0
            feeder["code"] = code
            return OK, 0
        if name in ("describe_code", "describe_field"):
            size = struct.unpack_from("<I", data, 24)[0]
            entry["size"] = size
            if size == 0 or size % 96 or size > 980 or 28 + size > len(data):
                return INVALID, 0
            entry["hex"] = bytes(data[28:28 + size]).hex()
            return OK, 0
        if name == "log":
            size = struct.unpack_from("<I", data, 20)[0]
            entry["size"] = size
            if size > 976 or 32 + size > len(data):
                return INVALID, 0
            entry["hex"] = bytes(data[32:32 + size]).hex()
            return OK, 0
        return INVALID, 0

    def dump(self):
        return {"records": self.records,
                "classes": [{"class": n, "name": c} for n, c in sorted(self.classes.items())],
                "feeders": [dict(f, handle=h) for h, f in sorted(self.feeders.items())]}
