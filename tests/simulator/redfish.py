"""The controller's Redfish service as the blob store's operation 7 (and
later the HTTPS listener) reaches it: HTTP/1.1 text in, HTTP/1.1 text out.
Resources are JSON files of a tree (one index.json per URI); handlers
registered by method and URI pattern answer what is more than a file; a
test may script the next answers for a method and URI."""

import json
import os
import re
import secrets

STATUS_TEXT = {200: "OK", 201: "Created", 202: "Accepted", 204: "No Content", 400: "Bad Request",
               401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
               409: "Conflict", 412: "Precondition Failed", 500: "Internal Server Error",
               503: "Service Unavailable"}
SESSIONS = "/redfish/v1/sessionservice/sessions"


def normalize(uri):
    path = uri.split("?", 1)[0].split("#", 1)[0]
    while len(path) > 1 and path.endswith("/"):
        path = path[:-1]
    return path.lower()


def error_body(status, message_id, message):
    return json.dumps({"error": {"code": "Base.1.0.GeneralError", "message": message,
                                 "@Message.ExtendedInfo": [{"MessageId": message_id, "Message": message}]}})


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

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            return None


class RedfishService:
    def __init__(self, sim, tree):
        self.sim = sim
        self.tree = tree
        self.handlers = []  # (method, compiled pattern on the normalized URI, function)
        self.scripts = {}
        self.journal = []
        self.sessions = {}
        self.next_session = 1
        self.register("POST", SESSIONS, self.create_session)
        self.register("GET", SESSIONS, self.list_sessions)
        self.register("GET", SESSIONS + r"/([^/]+)", self.get_session)
        self.register("DELETE", SESSIONS + r"/([^/]+)", self.delete_session)

    def register(self, method, pattern, function):
        """function(request, match) -> (status, headers, body)."""
        self.handlers.append((method.upper(), re.compile(pattern + r"\Z"), function))

    def script(self, method, uri, answers):
        self.scripts.setdefault((method.upper(), normalize(uri)), []).extend(answers)

    # --- one request ---
    def handle(self, raw, via):
        request = Request(raw, via)
        entry = {"method": request.method, "uri": request.uri, "headers": request.headers,
                 "body": request.body.decode("utf-8", "replace"), "length": len(request.body), "via": via}
        if not request.valid:
            status, headers, body = 400, [], error_body(400, "Base.1.0.MalformedJSON", "Not an HTTP request")
            answer = format_reply(status, headers, body)
        else:
            answer, status = self.answer(request)
        entry["status"] = status
        if self.sim.logging:
            self.journal.append(entry)
        return answer

    def answer(self, request):
        key = (request.method, normalize(request.uri))
        queued = self.scripts.get(key)
        if queued:
            scripted = queued.pop(0)
            if not queued:
                del self.scripts[key]
            if "raw_hex" in scripted:
                return bytes.fromhex(scripted["raw_hex"]), None
            if "raw" in scripted:
                return scripted["raw"].encode("latin-1"), None
            status = int(scripted.get("status", 200))
            body = scripted.get("body", "")
            if not isinstance(body, str):
                body = json.dumps(body)
            headers = [tuple(h) for h in scripted.get("headers", [])]
            return format_reply(status, headers, body), status
        path = normalize(request.uri)
        for method, pattern, function in self.handlers:
            match = pattern.match(path)
            if match and method == request.method:
                status, headers, body = function(request, match)
                return format_reply(status, headers, body), status
        known = any(pattern.match(path) for _, pattern, _ in self.handlers)
        resource = self.find(path)
        if resource is not None and request.method == "GET":
            with open(resource, "rb") as f:
                return format_reply(200, [], f.read()), 200
        if resource is not None or known:
            body = error_body(405, "Base.1.0.OperationNotAllowed", "%s is not allowed on %s" % (request.method, request.uri))
            return format_reply(405, [("Allow", "GET")], body), 405
        body = error_body(404, "Base.1.0.ResourceMissingAtURI", "The resource at %s was not found" % request.uri)
        return format_reply(404, [], body), 404

    def find(self, path):
        """The index.json of the URI's directory, components matched
        ignoring case; never a file outside the tree."""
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
        index = os.path.join(here, "index.json")
        return index if os.path.isfile(index) else None

    # --- sessions ---
    def create_session(self, request, match):
        body = request.json()
        users = self.sim.state.get("users", {})
        name = body.get("UserName") if isinstance(body, dict) else None
        password = body.get("Password") if isinstance(body, dict) else None
        if not isinstance(name, str) or not isinstance(password, str) or users.get(name) != password:
            return 401, [], error_body(401, "Base.1.0.NoValidSession", "Invalid user name or password")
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
        return token, "/redfish/v1/SessionService/Sessions/%s" % number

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
        return 204, [], b""
