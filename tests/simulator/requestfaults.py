"""Answers a test chooses for chosen requests of the Redfish service, before
any script or handler sees them, and members a test sets in the JSON answers
of a handler. A rule matches a method and a URI (compared as the service
compares URIs: without the query, in any letter case), lets the first
"skip" matching requests through and then answers the next "count" (null:
every one after). A held request is never answered: with "apply" it is
carried out first, so a client that is killed while it waits has changed
the controller without learning so. A hold with "release" waits until the
test releases it: the request is then carried out and answered."""

import json

import redfish


def matches(rule, request):
    return rule["method"] == request.method and rule["path"] == redfish.normalize(request.uri)


def new_rule(request):
    """The rule of a control command, or an error text."""
    method, uri = request.get("method"), request.get("uri")
    if not isinstance(method, str) or not isinstance(uri, str):
        return None, "a rule needs a method and a uri"
    count = request.get("count", 1)
    if count is not None and (not isinstance(count, int) or count < 1):
        return None, "count must be a positive number or null"
    skip = request.get("skip", 0)
    if not isinstance(skip, int) or skip < 0:
        return None, "skip must be a number from 0"
    return {"method": method.upper(), "path": redfish.normalize(uri), "skip": skip, "count": count}, None


class RequestFaults:
    def __init__(self, service):
        self.faults = []
        self.rewrites = []
        self.holds = []
        # The last request held was one to release later.
        self.parking = False
        # Set while released requests are answered: they are held no more.
        self.releasing = False
        service.commands.update({"request_fault": self.add_fault, "answer_members": self.add_rewrite,
                                 "request_hold": self.add_hold, "clear_request_faults": self.clear})

    def take(self, rules, request):
        """The first rule whose turn has come for this request; rules before
        it that match count the request as one let through."""
        for rule in rules:
            if not matches(rule, request):
                continue
            if rule["skip"] > 0:
                rule["skip"] -= 1
                continue
            if rule["count"] is not None:
                rule["count"] -= 1
                if rule["count"] == 0:
                    rules.remove(rule)
            return rule
        return None

    # --- hooks of the service ---
    def answer(self, request):
        """(reply bytes, status) of a fault for this request, or None."""
        rule = self.take(self.faults, request)
        return redfish.scripted_reply(rule["answer"]) if rule else None

    def hold(self, request):
        """The hold rule for this request, or None."""
        rule = None if self.releasing else self.take(self.holds, request)
        self.parking = rule is not None and rule["release"]
        return rule

    def take_parking(self):
        """Whether the request just held waits for its release."""
        parking, self.parking = self.parking, False
        return parking

    def rewrite(self, request, body):
        """A handler's answer body with the members of a rule set in its JSON
        object; other bodies pass as they are."""
        rule = self.take(self.rewrites, request)
        if rule is None:
            return body
        try:
            document = json.loads(body)
        except (TypeError, ValueError):
            return body
        if not isinstance(document, dict):
            return body
        document.update(rule["members"])
        return json.dumps(document)

    # --- control commands ---
    def add_fault(self, request):
        """{"method", "uri", "skip", "count", "answer": {"status",
        "body", "headers", "message_ids"} or {"raw"}}."""
        rule, error = new_rule(request)
        if error:
            return {"ok": False, "error": error}
        answer = request.get("answer", {"status": 500})
        if not isinstance(answer, dict):
            return {"ok": False, "error": "answer must be an object"}
        rule["answer"] = answer
        self.faults.append(rule)
        return {"ok": True}

    def add_rewrite(self, request):
        """{"method", "uri", "skip", "count", "members": {...}}."""
        rule, error = new_rule(request)
        members = request.get("members")
        if error or not isinstance(members, dict):
            return {"ok": False, "error": error or "members must be an object"}
        rule["members"] = members
        self.rewrites.append(rule)
        return {"ok": True}

    def add_hold(self, request):
        """{"method", "uri", "skip", "count", "apply": false, "release":
        false}; with "release" the request waits for release_requests (and
        is carried out then, not at its arrival)."""
        rule, error = new_rule(request)
        if error:
            return {"ok": False, "error": error}
        rule["release"] = bool(request.get("release", False))
        rule["apply"] = bool(request.get("apply", False)) and not rule["release"]
        self.holds.append(rule)
        return {"ok": True}

    def clear(self, request):
        self.faults, self.rewrites, self.holds = [], [], []
        return {"ok": True}
