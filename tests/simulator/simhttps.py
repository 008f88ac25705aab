"""The controller's HTTPS listener: TLS on 127.0.0.1, one thread per
connection, HTTP/1.1 requests handed to a request handler (raw request
bytes in, raw HTTP/1.1 answer out) and the answers framed as the state says.
It records every connection: its handshakes, the server name it received,
the client certificate's subject and its requests."""

import json
import os
import secrets
import socket
import ssl
import threading
import time

# Certificates the listener can present (files of the fixture directory).
CERTIFICATES = {"localhost": "https-localhost", "otherhost": "https-otherhost", "untrusted": "https-untrusted",
                "expired": "https-expired", "notyetvalid": "https-notyetvalid", "selfsigned": "https-selfsigned"}
STATE_DEFAULTS = {
    "https_certificate": "localhost",
    "https_keep_alive": True,
    "https_framing": "length",  # "length", "chunked" or "close": the body ends at the close
    "https_chunk_size": 65536,
    "https_version": "1.1",  # "1.0": HTTP/1.0 status lines, the connection kept only when it says so
    "https_connection_header": True,  # false: no Connection header, the version's default holds
    "https_stall_handshake": False,  # true: connections are taken in and never get a TLS handshake
}
LOGIN_CERT = "/html/login_cert.html"
BULK = "/orvsim/bulk/"  # GET /orvsim/bulk/N: N bytes, byte i is i % 251
ECHO = "/orvsim/echo"  # POST: the request body back
MAX_REQUEST_BODY = 64 << 20
STATUS_TEXT = {200: "OK", 401: "Unauthorized", 404: "Not Found", 405: "Method Not Allowed"}


def pattern(size):
    return (bytes(range(251)) * (size // 251 + 1))[:size]


def format_answer(status, headers, body):
    lines = ["HTTP/1.1 %03d %s" % (status, STATUS_TEXT.get(status, "Status"))]
    lines += ["%s: %s" % (n, v) for n, v in headers]
    lines.append("Content-Length: %d" % len(body))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


def default_handler(raw, via):
    """A few static answers until the Redfish service takes the requests."""
    head = raw.split(b"\r\n", 1)[0].decode("latin-1").split(" ")
    method, uri = (head + ["", ""])[:2]
    path = uri.split("?", 1)[0].rstrip("/").lower() or "/"
    if path == "/redfish/v1":
        if method != "GET":
            return format_answer(405, [("Allow", "GET")], b"")
        body = json.dumps({"@odata.id": "/redfish/v1", "Id": "RootService", "Name": "Root Service"}).encode()
        return format_answer(200, [("Content-Type", "application/json"), ("OData-Version", "4.0")], body)
    return format_answer(404, [("Content-Type", "application/json")], b'{"error": "not found"}')


def split_answer(answer):
    """(status line, headers, body) of an answer with a Content-Length that
    matches its body, else None: such answers are sent as they are."""
    head, sep, body = answer.partition(b"\r\n\r\n")
    if not sep:
        return None
    lines = head.decode("latin-1").split("\r\n")
    headers = []
    length = None
    for line in lines[1:]:
        name, colon, value = line.partition(":")
        if not colon or not name:
            return None
        if name.strip().lower() == "content-length":
            length = value.strip()
        elif name.strip().lower() not in ("connection", "transfer-encoding"):
            headers.append((name.strip(), value.strip()))
    if length is None or not length.isdigit() or int(length) != len(body):
        return None
    return lines[0], headers, body


class Connection:
    def __init__(self, listener, number, conn):
        self.listener = listener
        self.sim = listener.sim
        self.conn = conn
        self.tls = None
        self.record = {"id": number, "handshakes": 0, "handshake_error": None, "sni": None,
                       "client_subject": None, "requests": [], "closed_by": None}

    def log(self, **fields):
        with self.sim.lock:
            self.record.update(fields)

    def run(self):
        try:
            self.serve()
        except (OSError, ValueError) as e:
            if self.record["closed_by"] is None:
                self.log(closed_by="client", error=str(e))
        finally:
            for s in (self.tls, self.conn):
                try:
                    if s is not None:
                        s.close()
                except OSError:
                    pass
            self.listener.forget(self)

    def serve(self):
        with self.sim.lock:
            which = str(self.sim.state.get("https_certificate", "localhost"))
        context = self.listener.contexts.get(which, self.listener.contexts["localhost"])
        if self.sim.state.get("https_stall_handshake"):
            self.log(stalled=True)
            self.wait_for_client(self.conn.recv)
            return
        tls = context.wrap_socket(self.conn, server_side=True, do_handshake_on_connect=False)
        tls.orv_connection = self
        self.tls = tls
        try:
            tls.do_handshake()
        except (ssl.SSLError, OSError) as e:
            self.log(handshake_error=str(e), closed_by="handshake")
            return
        peer = tls.getpeercert()
        subject = None
        if peer:
            subject = ",".join("%s=%s" % (short_name(k), v) for rdn in peer.get("subject", ()) for k, v in rdn)
        with self.sim.lock:
            self.record["handshakes"] += 1
            self.record["client_subject"] = subject
            self.record["tls_version"] = tls.version()
            self.record["resumed"] = tls.session_reused
        reader = tls.makefile("rb")
        while True:
            raw = read_request(reader)
            if raw is None:
                self.log(closed_by="client")
                return
            if not self.answer(raw):
                self.log(closed_by="server")
                return

    def answer(self, raw):
        """Sends the answer to one request; False when the connection ends."""
        head = raw.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
        method, uri = (head[0].split(" ") + ["", ""])[:2]
        headers = [[n.strip(), v.strip()] for n, c, v in (line.partition(":") for line in head[1:]) if c]
        body = raw.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in raw else b""
        with self.sim.lock:
            self.record["requests"].append({"method": method, "uri": uri, "headers": headers, "length": len(body),
                                            "body": body[:4096].decode("latin-1")})
            fault = self.sim.take_fault("https", None, None)
            state = dict(self.sim.state)
        if fault is not None and fault.kind == "silent":
            self.wait_for_client(self.tls.recv)
            return False
        path = uri.split("?", 1)[0]
        if path == LOGIN_CERT and method == "GET":
            answer = self.certificate_login()
        elif path.startswith(BULK) and path[len(BULK):].isdigit() and method == "GET":
            answer = format_answer(200, [("Content-Type", "application/octet-stream")],
                                   self.listener.bulk(int(path[len(BULK):])))
        elif path == ECHO and method == "POST":
            answer = format_answer(200, [("Content-Type", "application/octet-stream")], body)
        else:
            with self.sim.lock:
                answer = self.listener.handler(raw, "https")
            if answer is None:
                # A held request: the connection stays until the client leaves.
                self.wait_for_client(self.tls.recv)
                return False
        if fault is not None:
            return self.faulty(fault, answer)
        parts = split_answer(answer)
        if parts is None:
            self.tls.sendall(answer)
            return True
        status, fields, content = parts
        framing = state.get("https_framing", "length")
        with_connection = bool(state.get("https_connection_header", True))
        http10 = state.get("https_version") == "1.0"
        if http10:
            status = "HTTP/1.0" + status[8:]
        # HTTP/1.0 keeps a connection only when it says so; a body that ends
        # at the close ends the connection.
        keep = bool(state.get("https_keep_alive", True)) and framing != "close" and (with_connection or not http10)
        if with_connection:
            fields.append(("Connection", "Keep-Alive" if keep else "close"))
        if no_body(method, status):
            self.send_head(status, fields + [("Content-Length", str(len(content)))])
        elif framing == "chunked":
            fields.append(("Transfer-Encoding", "chunked"))
            self.send_head(status, fields)
            self.send_chunks(content, max(1, int(state.get("https_chunk_size", 65536))))
        elif framing == "close":
            self.send_head(status, fields, content)
        else:
            fields.append(("Content-Length", str(len(content))))
            self.send_head(status, fields, content)
        return keep

    def wait_for_client(self, receive):
        """Holds the connection, answering nothing, until the client leaves."""
        try:
            while receive(4096):
                pass
        except (OSError, ValueError):
            pass
        self.log(closed_by="client")

    def send_head(self, status, fields, content=b""):
        text = status + "\r\n" + "".join("%s: %s\r\n" % f for f in fields) + "\r\n"
        self.tls.sendall(text.encode("latin-1") + content)

    def send_chunks(self, content, size, first=None):
        pieces = []
        for i in range(0, len(content), size):
            piece = content[i:i + size]
            line = first if first is not None and i == 0 else "%x" % len(piece)
            pieces.append(line.encode("latin-1") + b"\r\n" + piece + b"\r\n")
        pieces.append(b"0\r\n\r\n")
        self.tls.sendall(b"".join(pieces))

    def faulty(self, fault, answer):
        """The answer as the fault bends it; the connection ends after it."""
        kind = fault.kind
        options = fault.options
        parts = split_answer(answer) or ("HTTP/1.1 200 OK", [], b"")
        status, fields, content = parts
        if kind == "hangup":
            return False
        if kind == "raw":
            self.tls.sendall(str(options.get("text", "")).encode("latin-1"))
            return bool(options.get("keep", False))
        if kind == "trickle":
            text = str(options.get("text", "")).encode("latin-1") + pattern(int(options.get("bulk", 0)))
            first = int(options.get("first", 0))
            piece = max(1, int(options.get("piece", 1)))
            self.tls.sendall(text[:first])
            for i in range(first, len(text), piece):
                time.sleep(float(options.get("gap_ms", 40)) / 1000)
                self.tls.sendall(text[i:i + piece])
            return bool(options.get("keep", False))
        if kind == "length":
            self.send_head(status, fields + [("Content-Length", str(options.get("length", "99999999999")))], content)
        elif kind == "chunk":
            self.send_head(status, fields + [("Transfer-Encoding", "chunked")])
            self.send_chunks(content or b"x", len(content) or 1, str(options.get("size", "FFFFFFFFFFFF")))
        elif kind == "short":
            missing = int(options.get("missing", 10))
            self.send_head(status, fields + [("Content-Length", str(len(content) + missing))], content)
        elif kind == "colon":
            self.send_head(status, fields + [("", "orphan value"), ("Content-Length", str(len(content)))], content)
        elif kind == "http10":
            self.send_head("HTTP/1.0" + status[8:], fields + [("Content-Length", str(len(content)))], content)
        elif kind == "endless":
            self.tls.sendall(status.encode("latin-1") + b"\r\n")
            for i in range(int(options.get("lines", 1000000))):
                self.tls.sendall(b"X-Filler-%d: x\r\n" % i)
        else:
            self.send_head(status, fields + [("Content-Length", str(len(content)))], content)
        return False

    def certificate_login(self):
        subject = self.record["client_subject"]
        if not subject:
            return format_answer(401, [("Content-Type", "application/json")], b'{"error": "no client certificate"}')
        with self.sim.lock:
            token, location = self.listener.add_session(subject)
        headers = [("X-Auth-Token", token), ("Location", location), ("Content-Type", "text/html")]
        return format_answer(200, headers, b"<html><body>logged in</body></html>")


def no_body(method, status):
    """Answers that never carry a body: to HEAD, 1xx, 204 and 304."""
    code = status[9:12]
    return method == "HEAD" or code.startswith("1") or code in ("204", "304")


def short_name(key):
    return {"commonName": "CN", "organizationName": "O", "countryName": "C",
            "organizationalUnitName": "OU", "localityName": "L", "stateOrProvinceName": "ST"}.get(key, key)


def read_request(reader):
    """One request's bytes (head and a Content-Length body), None at the end."""
    lines = []
    while True:
        line = reader.readline(65537)
        if not line:
            return None
        if line in (b"\r\n", b"\n"):
            if not lines:
                continue
            break
        lines.append(line)
    head = b"".join(lines)
    length = 0
    for line in lines[1:]:
        name, _, value = line.decode("latin-1").partition(":")
        if name.strip().lower() == "content-length" and value.strip().isdigit():
            length = min(int(value.strip()), MAX_REQUEST_BODY)
    body = reader.read(length) if length else b""
    return head + b"\r\n" + body


def record_sni(tls, name, context):
    connection = getattr(tls, "orv_connection", None)
    if connection is not None:
        connection.log(sni=name)
    return None


class HttpsListener:
    """handler(raw, via) answers the requests the listener does not answer
    itself; add_session(user) -> (token, location) makes the session of a
    certificate login (both the Redfish service's when it is given)."""

    def __init__(self, sim, config, handler=None, add_session=None):
        self.sim = sim
        self.handler = handler or default_handler
        self.add_session = add_session or self.own_session
        certs = config.get("certs")
        if not certs or not os.path.isfile(os.path.join(certs, "ca.pem")):
            raise RuntimeError("https: no certificate directory (config \"https\": {\"certs\": DIR})")
        for key, value in STATE_DEFAULTS.items():
            sim.state.setdefault(key, value)
        self.contexts = {}
        for which, stem in CERTIFICATES.items():
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(certs, stem + ".pem"), os.path.join(certs, stem + ".plainkey.pem"))
            # The client CA is the test CA: a client certificate it signed logs in.
            context.load_verify_locations(os.path.join(certs, "ca.pem"))
            context.verify_mode = ssl.CERT_OPTIONAL
            context.sni_callback = record_sni
            self.contexts[which] = context
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.bind(("127.0.0.1", 0))
        self.socket.listen(16)
        self.port = self.socket.getsockname()[1]
        self.connections = []  # records, in accept order
        self.open = set()
        self.next_session = 1
        self.bulk_cache = {}
        self.full = None  # a listener whose one queue place is taken: its connects never complete
        self.thread = threading.Thread(target=self.accept_loop, daemon=True)
        self.thread.start()

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.socket.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.sim.lock:
                connection = Connection(self, len(self.connections) + 1, conn)
                self.connections.append(connection.record)
                self.open.add(connection)
            threading.Thread(target=connection.run, daemon=True).start()

    def forget(self, connection):
        with self.sim.lock:
            self.open.discard(connection)

    def own_session(self, user):
        number = self.next_session
        self.next_session += 1
        return secrets.token_hex(16), "/redfish/v1/SessionService/Sessions/Cert%d" % number

    def bulk(self, size):
        with self.sim.lock:
            content = self.bulk_cache.get(size)
            if content is None:
                content = pattern(size)
                self.bulk_cache = {size: content}
            return content

    def full_port(self):
        """A port on 127.0.0.1 that never takes a connection in: its backlog
        holds one, which a placeholder of ours takes, and the kernel drops
        every further SYN."""
        if self.full is None:
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(0)
            placeholder = socket.create_connection(listener.getsockname())
            self.full = (listener, placeholder)
        return self.full[0].getsockname()[1]

    def close(self):
        try:
            self.socket.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.socket.close()
        if self.full is not None:
            for s in self.full:
                s.close()

    def command(self, request):
        name = request.get("cmd")
        if name == "https":
            return {"ok": True, "port": self.port}
        if name == "https_records":
            records = json.loads(json.dumps(self.connections))
            if request.get("clear"):
                self.connections = []
            return {"ok": True, "connections": records}
        if name == "https_full_port":
            return {"ok": True, "port": self.full_port()}
        if name == "https_hangup":
            for connection in list(self.open):
                # A TLS connection owns the socket it was made from.
                try:
                    (connection.tls or connection.conn).shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            return {"ok": True}
        return {"ok": False, "error": "unknown command %r" % name}
