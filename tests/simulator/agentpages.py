"""The agent's pages as the controller keeps them, on both trees, and what
the agent reads beside them: its page "zqorv" and the sub-pages "settings",
"systeminventory" and "tasksettings" (written only by the provider, named by
its header); the management product's two pages under "zqserversettings";
the update task queue; Managers/1 "DateTime" and the certificate-login
settings. Tests set and read all of it through control commands."""

import copy
import json

import redfish

PROVIDER_HEADER = "X-MXLD-KOX-PROVIDER-ID"
# Tree name -> (URI prefix, the provider id its writes must carry).
TREES = {"redfish": ("/redfish/v1", "ORV-PROVIDER"), "rest": ("/rest/v1", "ZQORV-PROVIDER")}
AGENT_PAGES = ("", "settings", "systeminventory", "tasksettings")
PRODUCT_PAGES = ("firmwaredriverbaselinesettings", "tasksettings")
TREE_PATTERN = r"(/redfish/v1|/rest/v1)"
QUEUE = "/redfish/v1/updateservice/updatetaskqueue"
QUEUE_ID = "/redfish/v1/UpdateService/UpdateTaskQueue/"
SUCCESS = json.dumps({"Messages": [{"MessageId": "Base.1.0.Success"}]})

DEFAULT_FACTS = {
    "datetime": {"@odata.id": "/redfish/v1/Managers/1/DateTime/", "DateTime": "2026-12-21T12:00:00+00:00"},
    "certificate_authentication": {
        "@odata.id": "/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
        "CertificateLoginEnabled": False, "StrictCACModeEnabled": False},
}


def tree_of(prefix):
    return "redfish" if prefix == "/redfish/v1" else "rest"


def merge(target, patch):
    """A PATCH: objects merge member by member, anything else replaces."""
    for name, value in patch.items():
        if isinstance(value, dict) and isinstance(target.get(name), dict):
            merge(target[name], value)
        else:
            target[name] = copy.deepcopy(value)


class AgentPages:
    def __init__(self, service):
        self.service = service
        # Tree -> page -> object, or None for a page that exists empty
        # (GET 204); a page not in the map does not exist (404).
        self.agent = {"redfish": {}, "rest": {}}
        # Tree -> page -> object; unset pages are 404.
        self.product = {"redfish": {}, "rest": {}}
        # The queue's member objects, or None when there is no queue (404).
        self.queue = []
        self.facts = copy.deepcopy(DEFAULT_FACTS)
        # Requests the controller would not expect: {"method", "uri", "flag"}.
        self.flags = []
        # Item Id -> what its next GETs see: {"complete": looks until it is
        # final, "state", "result"} and {"missing": looks still 404, or None}.
        self.looks = {}
        agent = TREE_PATTERN + r"/systems/1/zqorv(?:/(settings|systeminventory|tasksettings))?"
        product = TREE_PATTERN + r"/systems/1/zqserversettings/(firmwaredriverbaselinesettings|tasksettings)"
        for method in ("GET", "PUT", "PATCH"):
            service.register(method, agent, self.agent_page)
            service.register(method, product, self.product_page)
        service.register("GET", QUEUE, self.get_queue)
        service.register("GET", QUEUE + r"/([^/]+)", self.queue_member)
        service.register("PATCH", QUEUE + r"/([^/]+)", self.queue_member)
        service.register("GET", TREE_PATTERN + r"/managers/1/datetime", self.fact("datetime"))
        service.register("GET", r"/redfish/v1/managers/1/securityservice/certificateauthentication",
                         self.fact("certificate_authentication"))
        service.commands.update({"agent_pages": self.dump, "agent_page": self.set_agent_page,
                                 "product_page": self.set_product_page, "task_queue": self.set_queue,
                                 "manager_facts": self.set_facts, "task_completes": self.set_completion,
                                 "task_missing": self.set_missing})

    # --- what the provider registration does to the pages ---
    def create_agent(self, tree):
        """Registering the agent's resource: every page exists, empty."""
        self.agent[tree] = {page: None for page in AGENT_PAGES}

    def remove_agent(self, tree):
        self.agent[tree] = {}

    def registered(self, tree):
        """The agent's resource exists: some page of it does, or a provider
        names it."""
        providers = getattr(self.service, "providers", None)
        return bool(self.agent[tree]) or (providers is not None and providers.agent_named(tree))

    # --- handlers ---
    def agent_page(self, request, match):
        tree, page = tree_of(match.group(1)), match.group(2) or ""
        pages = self.agent[tree]
        provider = request.header(PROVIDER_HEADER)
        if request.method == "GET":
            if provider is not None:
                self.flags.append({"method": "GET", "uri": request.uri, "flag": "provider header on a read"})
            if page not in pages:
                return not_found(request)
            if pages[page] is None:
                return 204, [], b""
            return 200, [], json.dumps(pages[page])
        if provider != TREES[tree][1]:
            self.flags.append({"method": request.method, "uri": request.uri, "flag": "write without the provider id"})
            return 403, [], redfish.error_body(403, "Base.1.0.InsufficientPrivilege",
                                               "Only the resource's provider may write it")
        # A vanished page may be written again while the agent's resource exists.
        if page not in pages and not self.registered(tree):
            return not_found(request)
        body = request.json()
        if not isinstance(body, dict):
            return malformed(request)
        if request.method == "PUT" or pages.get(page) is None:
            pages[page] = {} if request.method == "PATCH" else body
        if request.method == "PATCH":
            merge(pages[page], body)
        return 200, [], SUCCESS

    def product_page(self, request, match):
        pages = self.product[tree_of(match.group(1))]
        page = match.group(2)
        if page not in pages:
            return not_found(request)
        if request.method == "GET":
            return 200, [], json.dumps(pages[page])
        body = request.json()
        if not isinstance(body, dict):
            return malformed(request)
        if request.method == "PUT":
            pages[page] = body
        else:
            merge(pages[page], body)
        return 200, [], SUCCESS

    def member_uri(self, index, member):
        return QUEUE_ID + "%s/" % member.get("Id", index + 1)

    def get_queue(self, request, match):
        if self.queue is None:
            return not_found(request)
        expand = "$expand=." in request.uri.partition("?")[2]
        members = []
        for index, member in enumerate(self.queue):
            uri = self.member_uri(index, member)
            members.append(dict(member, **{"@odata.id": uri}) if expand else {"@odata.id": uri})
        return 200, [], json.dumps({"@odata.id": QUEUE_ID, "Name": "Update Task Queue", "Members": members,
                                    "Members@odata.count": len(members)})

    def look(self, member):
        """One GET of the item: False while it is to be missing; a final
        state it is to reach at this look is put in place."""
        rule = self.looks.get(str(member.get("Id")))
        if rule is None:
            return True
        if "missing" in rule:
            if rule["missing"] is None:
                return False
            if rule["missing"] > 0:
                rule["missing"] -= 1
                return False
        if "complete" in rule:
            rule["complete"] -= 1
            if rule["complete"] <= 0:
                member["State"] = rule["state"]
                if rule.get("result") is not None:
                    member["Result"] = rule["result"]
                del rule["complete"]
        return True

    def queue_member(self, request, match):
        for index, member in enumerate(self.queue or []):
            uri = self.member_uri(index, member)
            if redfish.normalize(uri) == redfish.normalize(request.uri):
                if request.method == "GET":
                    if not self.look(member):
                        return not_found(request)
                    return 200, [], json.dumps(dict(member, **{"@odata.id": uri}))
                body = request.json()
                if not isinstance(body, dict):
                    return malformed(request)
                merge(member, body)
                return 200, [], SUCCESS
        return not_found(request)

    def fact(self, name):
        def answer(request, match):
            value = self.facts.get(name)
            if value is None:
                return not_found(request)
            return 200, [], value if isinstance(value, str) else json.dumps(value)
        return answer

    # --- control commands ---
    def dump(self, request):
        tree = request.get("tree", "redfish")
        answer = {"ok": True, "pages": self.agent[tree], "product": self.product[tree], "queue": self.queue,
                  "facts": self.facts, "flags": self.flags}
        if request.get("clear_flags"):
            self.flags = []
        return answer

    def set_agent_page(self, request):
        """{"tree", "page", "content": object or null (empty)}; "remove": true
        makes the page missing, "registered": true/false every page."""
        tree = request.get("tree", "redfish")
        if tree not in TREES:
            return {"ok": False, "error": "no tree %r" % tree}
        if "registered" in request:
            if request["registered"]:
                self.create_agent(tree)
            else:
                self.remove_agent(tree)
            return {"ok": True}
        page = request.get("page", "")
        if page not in AGENT_PAGES:
            return {"ok": False, "error": "no agent page %r" % page}
        if request.get("remove"):
            self.agent[tree].pop(page, None)
        else:
            self.agent[tree][page] = request.get("content")
        return {"ok": True}

    def set_product_page(self, request):
        """{"tree", "page", "content": object, or null to unset}."""
        tree, page = request.get("tree", "redfish"), request.get("page")
        if tree not in TREES or page not in PRODUCT_PAGES:
            return {"ok": False, "error": "no product page %r on %r" % (page, tree)}
        if request.get("content") is None:
            self.product[tree].pop(page, None)
        else:
            self.product[tree][page] = request["content"]
        return {"ok": True}

    def set_queue(self, request):
        """{"members": [...]}, or {"members": null}: no queue at all."""
        members = request.get("members", [])
        self.queue = None if members is None else list(members)
        return {"ok": True}

    def set_completion(self, request):
        """{"id", "looks": K, "state": "Complete", "result": {...}}: the K-th
        GET of the item from now on, and every later one, shows it final."""
        looks = request.get("looks")
        if not isinstance(looks, int) or looks < 1:
            return {"ok": False, "error": "looks must be a number from 1"}
        rule = self.looks.setdefault(str(request.get("id")), {})
        rule.update(complete=looks, state=request.get("state", "Complete"), result=request.get("result"))
        return {"ok": True}

    def set_missing(self, request):
        """{"id", "looks": N}: the next N GETs of the item answer 404 (null:
        every one); 0 brings it back."""
        looks = request.get("looks")
        if looks is not None and (not isinstance(looks, int) or looks < 0):
            return {"ok": False, "error": "looks must be a number from 0 or null"}
        self.looks.setdefault(str(request.get("id")), {})["missing"] = looks
        return {"ok": True}

    def set_facts(self, request):
        """"datetime" and "certificate_authentication": the resource (an
        object, or a text sent as it is), or null for 404."""
        for name in DEFAULT_FACTS:
            if name in request:
                self.facts[name] = request[name]
        return {"ok": True}


def not_found(request):
    return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI",
                                       "The resource at %s was not found" % request.uri)


def malformed(request):
    return 400, [], redfish.error_body(400, "Base.1.0.MalformedJSON", "The request body is not a JSON object")
