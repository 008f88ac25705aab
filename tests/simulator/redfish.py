"""The controller's Redfish service as the blob store's operation 7 (and
later the HTTPS listener) reaches it: HTTP/1.1 text in, HTTP/1.1 text out.
Resources are JSON files of a tree (one index.json per URI); handlers
registered by method and URI pattern answer what is more than a file; a
test may script the next answers for a method and URI."""

import gzip
import hashlib
import json
import os
import re
import secrets
import time
import zlib

import agentpages
import providers
import requestfaults
import virtualmedia

STATUS_TEXT = {200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 400: "Bad Request",
               401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
               409: "Conflict", 412: "Precondition Failed", 500: "Internal Server Error",
               503: "Service Unavailable"}
SESSIONS = "/redfish/v1/sessionservice/sessions"
REPOSITORY = "/redfish/v1/updateservice/componentrepository"
WRITES = ("POST", "PUT", "PATCH", "DELETE")
# A Link header as long as some services send: their schemas, one after
# another, over 4 KiB in all.
SCHEMA_LINKS = ", ".join("<https://schemas.example.com/redfish/schemas/v1/Resource%02d.v1_0_0.json>; rel=describedby" % i
                         for i in range(64))


def paged(uri, body, size):
    """A collection's "Members" from "$skip" (of the query) on, at most size
    of them, and the next page's link while more follow."""
    try:
        document = json.loads(body)
    except ValueError:
        return body
    if not isinstance(document, dict) or not isinstance(document.get("Members"), list):
        return body
    path, _, query = uri.partition("?")
    skip = 0
    for part in query.split("&"):
        name, _, value = part.partition("=")
        if name == "$skip" and value.isdigit():
            skip = int(value)
    members = document["Members"]
    document["Members"] = members[skip:skip + size]
    document.pop("Members@odata.nextLink", None)
    if skip + size < len(members):
        document["Members@odata.nextLink"] = "%s?$skip=%d" % (path, skip + size)
    return json.dumps(document).encode()


def normalize(uri):
    path = uri.split("?", 1)[0].split("#", 1)[0]
    while len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    return path.lower()


def error_body(status, message_id, message):
    return error_body_with_ids([message_id], message)


def error_body_with_ids(message_ids, message="An error occurred"):
    """A Redfish error body whose "@Message.ExtendedInfo" holds one entry per
    MessageId, in order."""
    info = [{"MessageId": message_id, "Message": message} for message_id in message_ids]
    return json.dumps({"error": {"code": "Base.1.0.GeneralError", "message": message,
                                 "@Message.ExtendedInfo": info}})


def scripted_reply(scripted):
    """(reply bytes, status) of a scripted answer: "raw_hex" or "raw" bytes
    (status None), or "status", "headers" and a "body" (JSON unless a text),
    or "message_ids" for an error body with those MessageIds."""
    if "raw_hex" in scripted:
        return bytes.fromhex(scripted["raw_hex"]), None
    if "raw" in scripted:
        return scripted["raw"].encode("latin-1"), None
    status = int(scripted.get("status", 200))
    body = scripted.get("body", "")
    if "message_ids" in scripted:
        body = error_body_with_ids(list(scripted["message_ids"]), scripted.get("message", "An error occurred"))
    if not isinstance(body, str):
        body = json.dumps(body)
    headers = [tuple(h) for h in scripted.get("headers", [])]
    return format_reply(status, headers, body), status


def format_reply(status, headers, body):
    if isinstance(body, str):
        body = body.encode("utf-8")
    lines = ["HTTP/1.1 %03d %s" % (status, STATUS_TEXT.get(status, "Status"))]
    names = {name.lower() for name, _ in headers}
    all_headers = list(headers)
    if "content-type" not in names and body:
        all_headers.append(("Content-Type", "application/json"))
    if "odata-version" not in names:
        all_headers.append(("OData-Version", "4.0"))
    if "content-length" not in names:
        all_headers.append(("Content-Length", str(len(body))))
    for name, value in all_headers:
        lines.append("%s: %s" % (name, value))
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body


class Request:
    def __init__(self, raw, via):
        self.raw = raw
        self.via = via
        self.method, self.uri, self.headers, self.body = "", "", [], b""
        self.valid = self.parse(raw)

    def parse(self, raw):
        head, sep, body = raw.partition(b"\r\n\r\n")
        if not sep:
            head, sep, body = raw.partition(b"\n\n")
        lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
        parts = lines[0].split(" ")
        if len(parts) != 3 or not parts[2].startswith("HTTP/"):
            return False
        self.method, self.uri = parts[0].upper(), parts[1]
        for line in lines[1:]:
            name, colon, value = line.partition(":")
            if colon:
                self.headers.append([name.strip(), value.strip()])
        length = self.header("Content-Length")
        if length is not None and length.isdigit():
            body = body[:int(length)]
        self.body = body
        return True

    def header(self, name):
        for n, v in self.headers:
            if n.lower() == name.lower():
                return v
        return None

    def gzipped(self):
        encoding = self.header("Content-Encoding")
        return encoding is not None and encoding.lower() == "gzip"

    def unpacked(self):
        """The body as the JSON text a gzip body unpacks to; None when it is
        not gzip, does not unpack or is no UTF-8 JSON."""
        if not self.gzipped():
            return None
        try:
            text = gzip.decompress(self.body).decode("utf-8")
            json.loads(text)
        except (OSError, EOFError, zlib.error, ValueError, UnicodeDecodeError):
            return None
        return text

    def json(self):
        try:
            text = self.unpacked() if self.gzipped() else self.body.decode("utf-8")
            return json.loads(text) if text is not None else None
        except (ValueError, UnicodeDecodeError):
            return None


class RedfishService:
    def __init__(self, sim, tree):
        self.sim = sim
        self.tree = tree
        self.handlers = []  # (method, compiled pattern on the normalized URI, function)
        self.commands = {}  # control commands of the modules below: name -> function(request)
        self.scripts = {}
        self.journal = []
        self.sessions = {}
        self.next_session = 1
        self.counts = {"logins": 0, "failed_logins": 0, "refused_logins": 0, "logouts": 0, "ended": 0}
        self.register("POST", SESSIONS, self.create_session)
        self.register("GET", SESSIONS, self.list_sessions)
        self.register("GET", SESSIONS + r"/([^/]+)", self.get_session)
        self.register("DELETE", SESSIONS + r"/([^/]+)", self.delete_session)
        self.register("GET", REPOSITORY, self.component_repository)
        self.pages = agentpages.AgentPages(self)
        self.providers = providers.Providers(self)
        self.media = virtualmedia.VirtualMedia(self)
        self.faults = requestfaults.RequestFaults(self)

    def register(self, method, pattern, function):
        """function(request, match) -> (status, headers, body)."""
        self.handlers.append((method.upper(), re.compile(pattern + r"\Z"), function))

    def command(self, name, request):
        """A control command of a module; None when none has it."""
        function = self.commands.get(name)
        return function(request) if function else None

    def script(self, method, uri, answers, replace=False):
        key = (method.upper(), normalize(uri))
        if replace:
            self.scripts.pop(key, None)
        if answers:
            self.scripts.setdefault(key, []).extend(answers)

    # --- one request ---
    def now(self):
        return round(time.monotonic() - self.sim.started, 6)

    def handle(self, raw, via):
        """The answer's bytes; None for a request that is held."""
        arrived = self.now()
        request = Request(raw, via)
        # The channel the request came through; None over HTTPS.
        channel = None
        if via != "https" and self.sim.current_channel is not None:
            channel = self.sim.current_channel.number
        entry = {"method": request.method, "uri": request.uri, "headers": request.headers,
                 "body": request.body.decode("utf-8", "replace"), "length": len(request.body), "via": via,
                 "channel": channel, "arrived": arrived}
        if request.gzipped():
            # As sent, and the JSON text it unpacks to (None when it does not).
            entry["body_hex"] = request.body.hex()
            entry["unpacked"] = request.unpacked()
        if not request.valid:
            status, headers, body = 400, [], error_body(400, "Base.1.0.MalformedJSON", "Not an HTTP request")
            answer = format_reply(status, headers, body)
        elif self.refused_without_token(request, channel):
            status = 401
            answer = format_reply(status, [], error_body(401, "Base.1.0.NoValidSession", "A session is required"))
        else:
            held = self.faults.hold(request)
            if held is not None:
                # Never answered: the journal shows it arrived, and whether
                # it was carried out.
                if held["apply"]:
                    self.answer(request)
                entry.update(held=True, applied=held["apply"], status=None, replied=None)
                if self.sim.logging:
                    self.journal.append(entry)
                return None
            answer, status = self.answer(request)
        entry["status"] = status
        entry["replied"] = self.now()
        if self.sim.logging:
            self.journal.append(entry)
        return answer

    def refused_without_token(self, request, channel):
        """Under the state's "require_token" every request but a login needs
        the token of a live session (or of the channel's secured session)."""
        if not self.sim.state.get("require_token"):
            return False
        if request.method == "POST" and normalize(request.uri) == SESSIONS:
            return False
        token = request.header("X-Auth-Token")
        if not token:
            return True
        if any(secrets.compare_digest(s["token"].encode(), token.encode("utf-8", "replace")) for s in self.sessions.values()):
            return False
        return channel is None or not self.sim.secure.valid_token(channel, token)

    def answer(self, request):
        faulted = self.faults.answer(request)
        if faulted is not None:
            return faulted
        key = (request.method, normalize(request.uri))
        queued = self.scripts.get(key)
        if queued:
            # A "repeat" answer stays for every later request.
            scripted = queued[0] if queued[0].get("repeat") else queued.pop(0)
            if not queued:
                del self.scripts[key]
            return scripted_reply(scripted)
        status, headers, body = self.spoken(request, *self.resolve(request))
        return format_reply(status, headers, body), status

    def resolve(self, request):
        """(status, headers, body) of a handler, a file of the tree, or 405 / 404."""
        path = normalize(request.uri)
        for method, pattern, function in self.handlers:
            match = pattern.match(path)
            if match and method == request.method:
                status, headers, body = function(request, match)
                return status, headers, self.faults.rewrite(request, body)
        known = any(pattern.match(path) for _, pattern, _ in self.handlers)
        resource = self.find(path)
        if resource is not None and request.method == "GET":
            with open(resource, "rb") as f:
                return 200, [], f.read()
        if resource is not None or known:
            body = error_body(405, "Base.1.0.OperationNotAllowed", "%s is not allowed on %s" % (request.method, request.uri))
            return 405, [("Allow", "GET")], body
        body = error_body(404, "Base.1.0.ResourceMissingAtURI", "The resource at %s was not found" % request.uri)
        return 404, [], body

    def spoken(self, request, status, headers, body):
        """The answer as the state's switches say real services give it."""
        state = self.sim.state
        if isinstance(body, str):
            body = body.encode("utf-8")
        if state.get("page_size") and request.method == "GET" and status == 200:
            body = paged(request.uri, body, int(state["page_size"]))
        login = request.method == "POST" and normalize(request.uri) == SESSIONS
        if state.get("write_no_content") and request.method in WRITES and 200 <= status < 300 and not login:
            # Only a created resource's Location stays. A login still
            # answers 201 with its session, as clients expect it.
            status, body = 204, b""
            headers = [h for h in headers if h[0].lower() == "location"]
        if state.get("empty_errors") and status in (404, 405):
            body = b""
        if state.get("service_headers"):
            headers = list(headers)
            if body and not any(name.lower() == "content-type" for name, _ in headers):
                headers.append(("Content-Type", "application/json;charset=utf-8"))
            if request.method == "GET" and status == 200:
                headers += [("ETag", 'W/"%s"' % hashlib.sha1(body).hexdigest()[:16]), ("Cache-Control", "no-cache"),
                            ("Allow", "GET, HEAD, PATCH, PUT"), ("Link", SCHEMA_LINKS)]
        return status, headers, body

    def folder(self, path):
        """The tree's directory of the URI, components matched ignoring
        case; never one outside the tree."""
        here = self.tree
        for part in [p for p in path.split("/") if p]:
            if part in (".", "..") or "\0" in part:
                return None
            try:
                names = os.listdir(here)
            except OSError:
                return None
            found = [n for n in names if n.lower() == part and os.path.isdir(os.path.join(here, n))]
            if not found:
                return None
            here = os.path.join(here, found[0])
        return here

    def find(self, path):
        """The index.json of the URI's directory."""
        here = self.folder(path)
        index = os.path.join(here, "index.json") if here else None
        return index if index and os.path.isfile(index) else None

    # --- the component repository ---
    def component_repository(self, request, match):
        """The collection of the repository's components as a controller
        lists them: one member per component folder of the tree, whole with
        "$expand=."; a collection file of the tree's own is served as it is."""
        own = self.find(REPOSITORY)
        if own is not None:
            with open(own, "rb") as f:
                return 200, [], f.read()
        expand = "$expand=." in request.uri.partition("?")[2]
        members = []
        here = self.folder(REPOSITORY)
        names = sorted(os.listdir(here)) if here else []
        for name in names:
            index = os.path.join(here, name, "index.json")
            if not os.path.isfile(index):
                continue
            uri = "/redfish/v1/UpdateService/ComponentRepository/%s/" % name
            if expand:
                with open(index, "rb") as f:
                    member = json.loads(f.read().decode("utf-8"))
                members.append(dict(member, **{"@odata.id": uri}))
            else:
                members.append({"@odata.id": uri})
        return 200, [], json.dumps({"@odata.id": "/redfish/v1/UpdateService/ComponentRepository/",
                                    "Name": "Component Repository", "Members": members,
                                    "Members@odata.count": len(members)})

    # --- sessions ---
    def create_session(self, request, match):
        body = request.json()
        users = self.sim.state.get("users", {})
        name = body.get("UserName") if isinstance(body, dict) else None
        password = body.get("Password") if isinstance(body, dict) else None
        if not isinstance(name, str) or not isinstance(password, str) or users.get(name) != password:
            self.counts["failed_logins"] += 1
            return 401, [], error_body(401, "Base.1.0.NoValidSession", "Invalid user name or password")
        limit = self.sim.state.get("session_limit")
        if limit is not None and len(self.sessions) >= int(limit):
            self.counts["refused_logins"] += 1
            return 503, [], error_body(503, "Base.1.0.SessionLimitExceeded", "The session limit has been reached")
        token, location = self.add_session(name)
        number = location.rsplit("/", 1)[1]
        resource = {"@odata.id": location, "Id": number, "Name": "User Session", "UserName": name}
        return 201, [("X-Auth-Token", token), ("Location", location)], json.dumps(resource)

    def add_session(self, user):
        """A new session of user (a name, or a certificate's subject): its
        token and its location."""
        number = str(self.next_session)
        self.next_session += 1
        token = secrets.token_hex(16)
        self.sessions[number] = {"token": token, "user": user}
        self.counts["logins"] += 1
        return token, "/redfish/v1/SessionService/Sessions/%s" % number

    def end_sessions(self):
        """Every live session ends, as after a controller reset."""
        self.counts["ended"] += len(self.sessions)
        self.sessions = {}

    def session_record(self):
        live = [{"id": n, "user": s["user"]} for n, s in sorted(self.sessions.items())]
        return dict(self.counts, live=live)

    def list_sessions(self, request, match):
        members = [{"@odata.id": "/redfish/v1/SessionService/Sessions/%s" % n} for n in sorted(self.sessions)]
        return 200, [], json.dumps({"@odata.id": "/redfish/v1/SessionService/Sessions", "Name": "Sessions",
                                    "Members": members, "Members@odata.count": len(members)})

    def get_session(self, request, match):
        session = self.sessions.get(match.group(1))
        if session is None:
            return 404, [], error_body(404, "Base.1.0.ResourceMissingAtURI", "No such session")
        location = "/redfish/v1/SessionService/Sessions/%s" % match.group(1)
        return 200, [], json.dumps({"@odata.id": location, "Id": match.group(1), "UserName": session["user"]})

    def delete_session(self, request, match):
        if self.sessions.pop(match.group(1), None) is None:
            return 404, [], error_body(404, "Base.1.0.ResourceMissingAtURI", "No such session")
        self.counts["logouts"] += 1
        return 204, [], b""
