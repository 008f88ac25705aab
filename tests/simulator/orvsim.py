#!/usr/bin/python3
"""Controller simulator: stands in for the management controller behind the
host-channel devices, inside the test sandbox only.

  orvsim.py start --dir DIR [--config FILE] [--owner PID]
  orvsim.py stop  --dir DIR
  orvsim.py ctl   --dir DIR '<json>'

See README.md beside this file for the control commands and state keys.
"""

import json
import os
import select
import shutil
import signal
import socket
import struct
import sys
import threading
import time

import blackbox
import blobstore
import redfish
import simsecure

DEVICE_DIR = "/vmfs/devices/char/vmkdriver"
DEVICE_PATTERN = DEVICE_DIR + "/zqvmo-d0ccb%d"
MAX_PACKET = 65536
ERROR_COMMAND = 0xFFFF
PING_COMMAND = 0x0FFF
ECHO_COMMAND = 0x0EC0  # never sent by the library: the benchmarks' baseline
GET_STATUS = 0x0002
GET_PELLOW_INFO = 0x0124
GET_OEM = 0x0129
OEM_CHUNK = 2048
TREE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tree")

DEFAULT_STATE = {
    "model_code": 9,
    "generation": 4,
    "security_state": 3,
    "fw_major": 2,
    "fw_minor": 30,
    # 17 September 2020: (year - 1990) << 10 | month << 6 | day << 1
    "fw_date": (30 << 10) | (9 << 6) | (17 << 1),
    "fw_has_date": True,
    "status_word": 0,
    "list_part_keys": 64,
    "users": {"Administrator": "orvsim-password"},
}

DEFAULT_CONFIG = {
    "channels": [0, 1, 2, 3],
    "deny": [],
    "lifetime": 600,
    "log": True,
    "state": {},
}


def die(message):
    sys.stderr.write("orvsim: %s\n" % message)
    sys.exit(1)


def header(data):
    if len(data) < 8:
        return None
    return struct.unpack_from("<HHHBB", data, 0)


# Request handlers by (Service, Command): each takes the simulator, the
# request bytes and its header fields and returns the reply bytes.
HANDLERS = {}


def handler(service, command):
    def register(serve):
        HANDLERS[(service, command)] = serve
        return serve
    return register


def reply_header(length, sequence, command, service=0):
    reply = bytearray(length)
    struct.pack_into("<HHHBB", reply, 0, length, sequence, command, service, 0)
    return reply


@handler(0, PING_COMMAND)
def serve_ping(sim, data, h):
    return bytes(reply_header(16, h[1], PING_COMMAND))


@handler(0, ECHO_COMMAND)
def serve_echo(sim, data, h):
    size = struct.unpack_from("<I", data, 8)[0] if len(data) >= 12 else len(data)
    size = max(8, min(size, 4096))
    reply = reply_header(size, h[1], ECHO_COMMAND)
    reply[8:size] = data[8:size].ljust(size - 8, b"\0")
    return bytes(reply)


@handler(0, GET_STATUS)
def serve_get_status(sim, data, h):
    s = sim.state
    reply = reply_header(100, h[1], GET_STATUS)
    struct.pack_into("<I", reply, 8, int(s["status_word"]) & 0xFFFFFFFF)
    reply[16] = int(s["fw_minor"]) & 0xFF
    reply[17] = int(s["fw_major"]) & 0xFF
    # The 32-bit word at 18 is non-zero when a date is carried; its upper
    # half is the date word at 20.
    struct.pack_into("<HH", reply, 18, 1 if s["fw_has_date"] else 0, int(s["fw_date"]) & 0xFFFF)
    reply[68] = int(s["model_code"]) & 0xFF
    reply[71] = int(s["generation"]) & 0xFF
    reply[72] = int(s["security_state"]) & 0xFF
    return bytes(reply)


@handler(0, GET_PELLOW_INFO)
def serve_get_pellow_info(sim, data, h):
    return bytes(reply_header(24, h[1], GET_PELLOW_INFO))


HANDLERS.update(simsecure.handlers())


class Fault:
    """One armed fault: applies to the next `count` events it matches."""

    def __init__(self, options):
        self.kind = options["kind"]
        self.count = int(options.get("count", 1))
        # Matching events let through before the fault applies.
        self.skip = int(options.get("skip", 0))
        self.channel = options.get("channel")
        self.command = options.get("command")
        self.op = options.get("op", "packet")
        self.blob_op = options.get("blob_op")
        self.key = options.get("key")
        self.options = options

    def matches(self, op, channel, command, data=None):
        if self.count <= 0 or op != self.op:
            return False
        if self.channel is not None and self.channel != channel:
            return False
        if self.command is not None and self.command != command:
            return False
        if self.blob_op is not None:
            # Only blob requests of that operation.
            if command != blobstore.BLOB_COMMAND or data is None or len(data) < 12:
                return False
            if struct.unpack_from("<I", data, 8)[0] != self.blob_op:
                return False
        if self.key is not None:
            # Only blob requests for that key (of any namespace).
            if command != blobstore.BLOB_COMMAND or data is None or len(data) < 60:
                return False
            if blobstore.text(data, 28, 32) != self.key:
                return False
        return True


class Channel:
    """One channel device. The listener has a backlog of 0, so the kernel
    queues a single connection and refuses (EAGAIN) every further one. While
    the channel has a client, or is held busy, the simulator keeps its own
    placeholder connection in that one place: a second client is refused
    by the kernel itself, at connect time."""

    def __init__(self, sim, number):
        self.sim = sim
        self.number = number
        self.path = DEVICE_PATTERN % number
        self.listener = None
        self.placeholder = None
        self.placeholder_name = "\0orvsim-%d-%d" % (os.getpid(), number)
        self.client = None
        self.held = False
        self.draining = True

    def listen(self):
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        sock.bind(self.path)
        os.chmod(self.path, 0o600 if self.number in self.sim.deny else 0o666)
        sock.listen(0)
        sock.setblocking(False)
        self.listener = sock
        self.sim.watch(sock, ("listen", self))

    def close(self):
        if self.client is not None:
            self.client.close()
        if self.placeholder is not None:
            self.placeholder.close()
        if self.listener is not None:
            self.sim.unwatch(self.listener)
            self.listener.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass

    def new_placeholder(self):
        p = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        p.bind(self.placeholder_name)
        p.setblocking(False)
        return p

    def block(self, ready=None):
        """Takes the one queue place so further connects are refused. The
        place is free from accepting a client until this connect: keep that
        short (a ready placeholder socket)."""
        if self.placeholder is not None:
            if ready is not None:
                ready.close()
            return
        p = ready if ready is not None else self.new_placeholder()
        for _ in range(100):
            try:
                p.connect(self.path)
                self.placeholder = p
                self.sim.unwatch(self.listener)
                return
            except (BlockingIOError, InterruptedError):
                # A client got the place first: it is refused by hanging up.
                try:
                    conn, _ = self.listener.accept()
                    conn.close()
                    self.sim.log_event("refused", self.number)
                except (BlockingIOError, InterruptedError):
                    pass
        p.close()
        raise RuntimeError("channel %d: cannot hold the queue place" % self.number)

    def unblock(self):
        if self.placeholder is None:
            return
        try:
            conn, _ = self.listener.accept()
            conn.close()
        except (BlockingIOError, InterruptedError):
            pass
        self.placeholder.close()
        self.placeholder = None
        self.sim.watch(self.listener, ("listen", self))

    def update_listening(self):
        if self.client is None and not self.held:
            self.unblock()
        else:
            self.block()

    def accept(self):
        ready = self.new_placeholder()
        try:
            conn, _ = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            ready.close()
            return
        self.block(ready)
        conn.setblocking(False)
        self.client = conn
        self.draining = True
        self.sim.log_event("connect", self.number)
        self.sim.watch(conn, ("client", self))
        fault = self.sim.take_fault("connect", self.number, None)
        if fault is not None:
            if fault.kind == "stale":
                for i in range(int(fault.options.get("packets", 1))):
                    self.send(self.stale_packet(0x5A00 + i, 16))
            elif fault.kind == "hangup":
                self.hang_up()

    def hang_up(self):
        if self.client is None:
            return
        self.sim.unwatch(self.client)
        self.client.close()
        self.client = None
        self.draining = True
        self.sim.log_event("disconnect", self.number)
        self.update_listening()

    def peer_hung_up(self):
        """The client is gone: it closed its end, or a send to it failed. A
        connect returns once the kernel has queued it, so every connect the
        host made before that close already waits at its listener: those are
        taken in first, and the log shows a device opened before another was
        let go in that order. (Within one poll round the order is the
        kernel's, not the host's.)"""
        for channel in self.sim.channels.values():
            if channel is not self and channel.listening():
                channel.accept()
        self.hang_up()

    def listening(self):
        return self.listener is not None and self.listener.fileno() in self.sim.handlers

    def send(self, data):
        if self.client is None:
            return
        data = self.sim.secure.outgoing(self, data)
        try:
            self.client.send(data)
        except OSError:
            self.peer_hung_up()
            return
        self.sim.log_packet("out", self.number, data)

    @staticmethod
    def stale_packet(sequence, length):
        data = bytearray(length)
        struct.pack_into("<HHHBB", data, 0, length, sequence, 0, 0, 0)
        return bytes(data)

    def readable(self):
        try:
            data = self.client.recv(MAX_PACKET)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.peer_hung_up()
            return
        if not data:
            pollster = select.poll()
            pollster.register(self.client, select.POLLIN)
            events = pollster.poll(0)
            if events and events[0][1] & (select.POLLHUP | select.POLLERR):
                self.peer_hung_up()
                return
        self.sim.log_packet("in", self.number, data)
        self.sim.current_channel = self
        data = self.sim.secure.incoming(self, data)
        if data is not None:
            self.sim.handle(self, data)


class Simulator:
    def __init__(self, directory, config, owner):
        self.dir = directory
        self.config = config
        self.owner = owner
        self.deny = set(config.get("deny", []))
        self.state = dict(DEFAULT_STATE)
        self.state.update(simsecure.DEFAULT_STATE)
        self.state.update(config.get("state", {}))
        self.faults = []
        self.events = []
        self.logging = bool(config.get("log", True))
        self.started = time.monotonic()
        self.deadline = self.started + float(config.get("lifetime", 600))
        self.poller = select.epoll()
        self.handlers = {}
        self.channels = {}
        self.control = None
        self.control_clients = {}
        self.running = True
        self.store = blobstore.BlobStore(self)
        self.redfish = redfish.RedfishService(self, os.path.join(directory, "tree"))
        self.recorder = blackbox.Recorder(self)
        self.repository = os.path.join(directory, "repository")
        self.repository_log = []
        self.oem_file = None
        # Held by the event loop and by the HTTPS listener's threads.
        self.lock = threading.RLock()
        self.https = None
        self.secure = simsecure.Security(self)
        self.current_channel = None
        # Held requests waiting for their release: (channel, its client, request).
        self.parked = []

    # --- event loop plumbing ---
    def watch(self, sock, what):
        self.handlers[sock.fileno()] = (sock, what)
        self.poller.register(sock.fileno(), select.EPOLLIN)

    def unwatch(self, sock):
        fd = sock.fileno()
        if fd in self.handlers:
            self.poller.unregister(fd)
            del self.handlers[fd]

    # --- log ---
    def log_event(self, event, channel, **extra):
        if not self.logging:
            return
        entry = {"t": round(time.monotonic() - self.started, 6), "ch": channel, "ev": event}
        entry.update(extra)
        self.events.append(entry)

    def log_packet(self, direction, channel, data):
        if not self.logging:
            return
        entry = {"t": round(time.monotonic() - self.started, 6), "ch": channel, "ev": "packet",
                 "dir": direction, "len": len(data), "hex": data.hex()}
        h = header(data)
        if h is not None:
            entry.update({"pktlen": h[0], "seq": h[1], "cmd": h[2], "svc": h[3], "flags": h[4]})
        self.events.append(entry)

    # --- faults ---
    def take_fault(self, op, channel, command, data=None):
        for fault in self.faults:
            if fault.matches(op, channel, command, data):
                if fault.skip > 0:
                    fault.skip -= 1
                    continue
                fault.count -= 1
                if fault.count <= 0:
                    self.faults.remove(fault)
                return fault
        return None

    # --- controller behaviour ---
    def reply_for(self, data, fault=None):
        h = header(data)
        sequence, command = h[1], h[2]
        if h[3] == blackbox.SERVICE:
            return self.recorder.handle(data)
        if fault is not None and fault.kind == "status":
            return blobstore.reply(sequence, command, int(fault.options.get("word", 100)) & 0xFFFFFFFF, bytes(4))
        if command == blobstore.BLOB_COMMAND:
            return self.store.handle(data, fault)
        if command == blobstore.LEGACY_BLOB_COMMAND:
            return self.store.handle_list(data, fault)
        if command == GET_OEM:
            return self.get_oem(data, sequence, fault)
        serve = HANDLERS.get((h[3], command))
        if serve is None:
            return self.error_reply(sequence, 12, 0x00000001)
        return serve(self, data, h)

    def get_oem(self, data, sequence, fault):
        """Sub-operation 7: the chunk at an offset of a repository file,
        served from DIR/repository by name only."""
        if len(data) < 152 or struct.unpack_from("<I", data, 8)[0] != 7:
            return blobstore.reply(sequence, GET_OEM, blobstore.INVALID)
        offset = struct.unpack_from("<I", data, 16)[0]
        name = blobstore.text(data, 24, 128)
        if self.logging:
            self.repository_log.append({"name": name, "offset": offset, "reset": not name and offset == 0})
        chunk = b""
        if name:
            if "/" in name or name in (".", ".."):
                return blobstore.reply(sequence, GET_OEM, blobstore.NOT_FOUND)
            path = os.path.join(self.repository, name)
            try:
                # One open file per transfer; a test may change the file
                # between transfers.
                if offset == 0 or self.oem_file is None or self.oem_file[0] != path:
                    if self.oem_file is not None:
                        self.oem_file[1].close()
                    self.oem_file = None
                    self.oem_file = (path, open(path, "rb"))
                f = self.oem_file[1]
                f.seek(offset)
                chunk = f.read(OEM_CHUNK)
            except OSError:
                return blobstore.reply(sequence, GET_OEM, blobstore.NOT_FOUND)
        claimed = len(chunk)
        if fault is not None and fault.kind == "oem_empty":
            chunk, claimed = b"", 0
        elif fault is not None and fault.kind == "oem_chunk":
            claimed = int(fault.options.get("length", 3000))
            send = int(fault.options.get("send", min(claimed, OEM_CHUNK)))
            chunk = chunk[:send].ljust(send, b"\0")
        body = bytearray(28)
        struct.pack_into("<I", body, 12, claimed)
        return blobstore.reply(sequence, GET_OEM, 0, bytes(body) + chunk)

    @staticmethod
    def error_reply(sequence, size, code):
        reply = bytearray(max(size, 8))
        struct.pack_into("<HHHBB", reply, 0, size, sequence, ERROR_COMMAND, 0, 0)
        if size >= 12:
            struct.pack_into("<I", reply, 8, code & 0xFFFFFFFF)
        return bytes(reply[:size])

    def handle(self, channel, data):
        h = header(data)
        if h is None:
            return  # a runt request gets no answer
        command = h[2]
        fault = self.take_fault("packet", channel.number, command, data)
        kind = fault.kind if fault else None
        if kind == "noreply":
            return
        if kind == "hangup":
            channel.hang_up()
            return
        if kind == "nodrain":
            channel.draining = False
            self.unwatch(channel.client)
            return
        if kind == "empty":
            channel.send(b"")
            return
        if kind == "runt":
            channel.send(bytes(data[:int(fault.options.get("length", 4))]).ljust(int(fault.options.get("length", 4)), b"\0"))
            return
        if kind == "error":
            size = int(fault.options.get("size", 12))
            channel.send(self.error_reply(h[1], size, int(fault.options.get("code", 1))))
            return
        reply = self.reply_for(data, fault)
        if reply is None:
            # A held Redfish request; one to release waits with its client.
            if self.redfish.faults.take_parking():
                self.parked.append((channel, channel.client, data))
                self.log_event("parked", channel.number)
            return
        if kind == "stale":
            for i in range(int(fault.options.get("packets", 1))):
                channel.send(Channel.stale_packet((h[1] + 0x100 + i) & 0xFFFF or 1, 16))
        if kind == "pktlen":
            # Announce another length; optionally send only `length` bytes.
            body = bytearray(reply)
            length = int(fault.options.get("length", len(body)))
            body = body[:length].ljust(length, b"\0")
            struct.pack_into("<H", body, 0, int(fault.options["pktlen"]) & 0xFFFF)
            reply = bytes(body)
        if kind == "short":
            cut = int(fault.options.get("length", max(8, len(reply) // 2)))
            reply = reply[:cut]
        channel.send(reply)

    # --- control ---
    def command(self, request):
        name = request.get("cmd")
        answer = self.secure.command(name, request)
        if answer is None:
            answer = self.redfish.command(name, request)
        if answer is not None:
            return answer
        if name == "ping":
            return {"ok": True}
        if name == "set":
            self.state.update(request.get("state", {}))
            return {"ok": True, "state": self.state}
        if name == "get":
            return {"ok": True, "state": self.state}
        if name == "fault":
            options = dict(request)
            del options["cmd"]
            if "kind" not in options:
                return {"ok": False, "error": "fault without kind"}
            self.faults.append(Fault(options))
            return {"ok": True}
        if name == "clear_faults":
            self.faults = []
            for channel in self.channels.values():
                if not channel.draining and channel.client is not None:
                    channel.draining = True
                    self.watch(channel.client, ("client", channel))
            return {"ok": True}
        if name == "release_requests":
            released = 0
            parked, self.parked = self.parked, []
            self.redfish.faults.releasing = True
            for channel, client, data in parked:
                # Only to the client that asked: one killed meanwhile gets nothing.
                if channel.client is client and client is not None:
                    self.current_channel = channel
                    reply = self.reply_for(data)
                    if reply is not None:
                        channel.send(reply)
                        released += 1
            self.redfish.faults.releasing = False
            return {"ok": True, "released": released}
        if name == "hold":
            numbers = request.get("channels", list(self.channels))
            for n in numbers:
                if n in self.channels:
                    channel = self.channels[n]
                    channel.held = bool(request.get("busy", True))
                    channel.update_listening()
                    self.log_event("held" if channel.held else "released", n)
            return {"ok": True}
        if name == "hangup":
            for n in request.get("channels", list(self.channels)):
                if n in self.channels:
                    self.channels[n].hang_up()
            return {"ok": True}
        if name == "log":
            events = self.events
            if request.get("clear"):
                self.events = []
            return {"ok": True, "log": events}
        if name == "clear_log":
            self.events = []
            return {"ok": True}
        if name == "logging":
            self.logging = bool(request.get("enabled", True))
            return {"ok": True}
        if name == "clients":
            return {"ok": True, "clients": [n for n, c in self.channels.items() if c.client is not None]}
        if name == "blobs":
            return {"ok": True, "blobs": self.store.listing(bool(request.get("bytes", False)))}
        if name == "put_blob":
            if "hex" in request:
                content = bytes.fromhex(request["hex"])
            else:
                # A pattern both ends can compute: byte i is i % 251.
                size = int(request.get("size", 0))
                content = bytes(range(251)) * (size // 251) + bytes(range(size % 251))
            self.store.put(request["ns"], request["key"], content, request.get("etag", "00000000"))
            return {"ok": True}
        if name == "clear_blobs":
            self.store.spaces = {}
            return {"ok": True}
        if name == "redfish_script":
            self.redfish.script(request["method"], request["uri"], list(request.get("answers", [])),
                                bool(request.get("replace")))
            return {"ok": True}
        if name == "redfish_journal":
            journal = self.redfish.journal
            if request.get("clear"):
                self.redfish.journal = []
            return {"ok": True, "journal": journal}
        if name == "sessions":
            return dict(self.redfish.session_record(), ok=True)
        if name == "end_sessions":
            self.redfish.end_sessions()
            return {"ok": True}
        if name == "blackbox":
            answer = dict(self.recorder.dump(), ok=True)
            if request.get("clear"):
                self.recorder.records = []
            return answer
        if name == "blackbox_result":
            self.recorder.results.append({"op": request["op"], "result": int(request["result"]),
                                          "count": int(request.get("count", 1))})
            return {"ok": True}
        if name == "repository_log":
            return {"ok": True, "log": self.repository_log}
        if name == "stop":
            self.running = False
            return {"ok": True}
        if isinstance(name, str) and name.startswith("https"):
            if self.https is None:
                return {"ok": False, "error": "no HTTPS listener (config \"https\")"}
            return self.https.command(request)
        return {"ok": False, "error": "unknown command %r" % name}

    def control_readable(self, conn):
        try:
            data = conn.recv(65536)
        except OSError:
            data = b""
        if not data:
            self.drop_control_client(conn)
            return
        pending = self.control_clients.get(conn.fileno(), b"") + data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not line.strip():
                continue
            try:
                answer = self.command(json.loads(line))
            except (ValueError, TypeError, KeyError, AttributeError) as e:
                answer = {"ok": False, "error": "bad request: %s" % e}
            conn.setblocking(True)
            try:
                conn.sendall((json.dumps(answer) + "\n").encode())
            except OSError as e:
                # A client that leaves before its answer ends only its own
                # connection; the command itself has taken effect.
                sys.stderr.write("orvsim: control client left before its answer to %r: %s\n"
                                 % (line.decode("utf-8", "replace")[:80], e))
                sys.stderr.flush()
                self.drop_control_client(conn)
                return
            conn.setblocking(False)
        self.control_clients[conn.fileno()] = pending

    def drop_control_client(self, conn):
        self.control_clients.pop(conn.fileno(), None)
        self.unwatch(conn)
        conn.close()

    # --- life cycle ---
    def open(self):
        if not os.path.isdir(DEVICE_DIR):
            raise RuntimeError("no device directory %s" % DEVICE_DIR)
        # The tree is copied so that a test may change its own.
        shutil.copytree(TREE, os.path.join(self.dir, "tree"), dirs_exist_ok=True)
        os.makedirs(self.repository, exist_ok=True)
        for number in self.config.get("channels", [0, 1, 2, 3]):
            number = int(number)
            if number < 0 or number > 23:
                raise RuntimeError("channel %d outside 0..23" % number)
            channel = Channel(self, number)
            self.channels[number] = channel
            channel.listen()
        control_path = os.path.join(self.dir, "control.sock")
        try:
            os.unlink(control_path)
        except FileNotFoundError:
            pass
        self.control = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # sun_path is short: bind relative to the directory.
        here = os.getcwd()
        os.chdir(self.dir)
        try:
            self.control.bind("control.sock")
        finally:
            os.chdir(here)
        self.control.listen(8)
        self.control.setblocking(False)
        self.watch(self.control, ("control", None))
        if self.config.get("https") is not None:
            import simhttps
            self.https = simhttps.HttpsListener(self, self.config["https"], self.redfish.handle,
                                               self.redfish.add_session)

    def close(self):
        if self.https is not None:
            self.https.close()
        for channel in self.channels.values():
            channel.close()
        if self.control is not None:
            self.control.close()
            try:
                os.unlink(os.path.join(self.dir, "control.sock"))
            except FileNotFoundError:
                pass

    def owner_alive(self):
        if not self.owner:
            return True
        try:
            os.kill(self.owner, 0)
        except ProcessLookupError:
            return False
        except PermissionError:
            return True
        return True

    def run(self):
        last_owner_check = 0.0
        while self.running:
            now = time.monotonic()
            if now >= self.deadline:
                sys.stderr.write("orvsim: lifetime over\n")
                break
            if now - last_owner_check >= 0.2:
                last_owner_check = now
                if not self.owner_alive():
                    sys.stderr.write("orvsim: owner %d ended\n" % self.owner)
                    break
            for fd, _ in self.poller.poll(0.2):
                with self.lock:
                    self.dispatch(fd)

    def dispatch(self, fd):
        entry = self.handlers.get(fd)
        if entry is None:
            return
        sock, (what, channel) = entry
        if what == "listen":
            channel.accept()
        elif what == "client":
            channel.readable()
        elif what == "control":
            try:
                conn, _ = sock.accept()
            except (BlockingIOError, InterruptedError):
                return
            conn.setblocking(False)
            self.watch(conn, ("control-client", None))
        elif what == "control-client":
            self.control_readable(sock)

def parse_args(argv):
    if not argv:
        die("usage: orvsim.py start|stop|ctl --dir DIR ...")
    action = argv[0]
    options = {"dir": None, "config": None, "owner": 0, "rest": []}
    i = 1
    while i < len(argv):
        a = argv[i]
        if a in ("--dir", "--config", "--owner") and i + 1 < len(argv):
            options[a[2:]] = argv[i + 1]
            i += 2
        else:
            options["rest"].append(a)
            i += 1
    if not options["dir"]:
        die("--dir is required")
    return action, options


def control_request(directory, request, timeout=10.0):
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    here = os.getcwd()
    os.chdir(directory)
    try:
        sock.connect("control.sock")
    finally:
        os.chdir(here)
    sock.sendall((json.dumps(request) + "\n").encode())
    answer = b""
    while not answer.endswith(b"\n"):
        chunk = sock.recv(1 << 20)
        if not chunk:
            break
        answer += chunk
    sock.close()
    return answer.decode()


def start(options):
    if os.environ.get("ORV_SANDBOX") != "1":
        die("runs only inside the test sandbox (tests/orvsandbox)")
    directory = os.path.abspath(options["dir"])
    os.makedirs(directory, exist_ok=True)
    config = dict(DEFAULT_CONFIG)
    if options["config"]:
        try:
            with open(options["config"]) as f:
                config.update(json.load(f))
        except (OSError, ValueError) as e:
            die("cannot read config %s: %s" % (options["config"], e))
    owner = int(options["owner"] or 0)
    ready_r, ready_w = os.pipe()
    pid = os.fork()
    if pid:
        os.close(ready_w)
        message = b""
        while True:
            chunk = os.read(ready_r, 4096)
            if not chunk:
                break
            message += chunk
        os.close(ready_r)
        if message.startswith(b"ready"):
            return 0
        die(message.decode(errors="replace").strip() or "simulator ended before it was ready")
    # The simulator itself: detached from the caller's session and streams.
    os.close(ready_r)
    os.setsid()
    log = os.open(os.path.join(directory, "orvsim.log"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644)
    null = os.open(os.devnull, os.O_RDONLY)
    os.dup2(null, 0)
    os.dup2(log, 1)
    os.dup2(log, 2)
    os.close(null)
    os.close(log)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)
    sim = Simulator(directory, config, owner)
    try:
        sim.open()
    except (OSError, RuntimeError, ValueError) as e:
        sim.close()
        os.write(ready_w, ("cannot start: %s" % e).encode())
        os._exit(1)
    with open(os.path.join(directory, "orvsim.pid"), "w") as f:
        f.write("%d\n" % os.getpid())
    os.write(ready_w, b"ready")
    os.close(ready_w)
    sys.stderr.write("orvsim: started, channels %s\n" % sorted(sim.channels))
    sys.stderr.flush()
    try:
        sim.run()
    finally:
        sim.close()
        try:
            os.unlink(os.path.join(directory, "orvsim.pid"))
        except FileNotFoundError:
            pass
        sys.stderr.write("orvsim: stopped\n")
        sys.stderr.flush()
    os._exit(0)


def stop(options):
    directory = os.path.abspath(options["dir"])
    pid_file = os.path.join(directory, "orvsim.pid")
    try:
        with open(pid_file) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return 0  # nothing running
    try:
        control_request(directory, {"cmd": "stop"}, timeout=2.0)
    except OSError:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            return 0
    # Its sockets are gone once its pid file is.
    for _ in range(500):
        if not os.path.exists(pid_file):
            return 0
        time.sleep(0.01)
    die("simulator %d did not stop" % pid)


def main(argv):
    action, options = parse_args(argv)
    if action == "start":
        return start(options)
    if action == "stop":
        return stop(options)
    if action == "ctl":
        if len(options["rest"]) != 1:
            die("ctl takes one JSON object")
        try:
            request = json.loads(options["rest"][0])
        except ValueError as e:
            die("bad JSON: %s" % e)
        try:
            answer = control_request(os.path.abspath(options["dir"]), request)
        except OSError as e:
            die("no simulator in %s: %s" % (options["dir"], e))
        sys.stdout.write(answer)
        return 0 if json.loads(answer).get("ok") else 1
    die("unknown action %s" % action)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
