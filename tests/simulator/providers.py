"""External providers of both trees, and the registry and schema stores.

Redfish lists its providers as "Members" of "@odata.id" links, the legacy
tree as "links"."Member" of "href" links. A POST makes a provider from the
body's "Resources" (one whose resource another provider already names is
flagged a duplicate); registering the agent's resource creates its page and
sub-pages empty (GET 204), deleting the provider removes them (404). The
stores take gzip-compressed JSON by PUT and keep it for tests to read."""

import json

import redfish

TREES = {
    "redfish": {"collection": "/redfish/v1/providers", "shown": "/redfish/v1/Providers/%s/"},
    "legacy": {"collection": "/rest/v1/providers", "shown": "/rest/v1/Providers/%s"},
}
STORES = r"/(?:redfish|rest)/v1/(?:registrystore/registries|schemastore)/(?:en|jp)/[^/]+"
AGENT_SUFFIX = "/zqorv"
AGENT_SUB_PAGES = ("settings", "systeminventory", "tasksettings")


def agent_page_paths(href):
    """The normalized paths of the agent's page and sub-pages under a
    resource href ending in "/zqorv"; empty for any other href."""
    base = redfish.normalize(href)
    if not base.endswith(AGENT_SUFFIX):
        return []
    return [base] + ["%s/%s" % (base, name) for name in AGENT_SUB_PAGES]


class Providers:
    def __init__(self, service):
        self.service = service
        self.providers = {}  # number -> {"tree", "body", "duplicate"}
        self.next = 1
        self.stores = {}  # normalized path -> {"uri", "json", "puts"}
        # The agent's pages: normalized path -> JSON value, None while empty.
        # The page handlers read and write them; registering makes them.
        service.agent_pages = getattr(service, "agent_pages", {})
        for tree, names in TREES.items():
            collection = names["collection"]
            service.register("GET", collection, lambda r, m, t=tree: self.list(t))
            service.register("POST", collection, lambda r, m, t=tree: self.create(t, r))
            service.register("GET", collection + r"/(\d+)", lambda r, m, t=tree: self.get(t, m.group(1)))
            service.register("DELETE", collection + r"/(\d+)", lambda r, m, t=tree: self.delete(t, m.group(1)))
        service.register("PUT", STORES, self.put_store)
        service.register("GET", STORES, self.get_store)

    # --- providers ---
    def numbers(self, tree):
        return sorted((n for n, p in self.providers.items() if p["tree"] == tree), key=int)

    def list(self, tree):
        links = [TREES[tree]["shown"] % n for n in self.numbers(tree)]
        if tree == "redfish":
            body = {"@odata.id": "/redfish/v1/Providers/", "Name": "Providers",
                    "Members": [{"@odata.id": link} for link in links], "Members@odata.count": len(links)}
        else:
            body = {"Type": "Collection.1.0.0", "Name": "Providers", "Total": len(links),
                    "links": {"self": {"href": "/rest/v1/Providers"}, "Member": [{"href": link} for link in links]}}
        return 200, [], json.dumps(body)

    def resource_paths(self, body):
        resources = body.get("Resources") if isinstance(body, dict) else None
        if not isinstance(resources, list):
            return []
        return [redfish.normalize(r["href"]) for r in resources
                if isinstance(r, dict) and isinstance(r.get("href"), str)]

    def create(self, tree, request):
        body = request.json()
        if not isinstance(body, dict) or not isinstance(body.get("Resources"), list):
            return 400, [], redfish.error_body(400, "Base.1.0.MalformedJSON", "A provider needs its Resources")
        taken = set()
        for other in self.providers.values():
            taken.update(self.resource_paths(other["body"]))
        mine = self.resource_paths(body)
        number = str(self.next)
        self.next += 1
        self.providers[number] = {"tree": tree, "body": body, "duplicate": any(p in taken for p in mine)}
        for path in mine:
            for page in agent_page_paths(path):
                self.service.agent_pages.setdefault(page, None)
        location = TREES[tree]["shown"] % number
        return 201, [("Location", location)], json.dumps(self.shown(tree, number))

    def shown(self, tree, number):
        provider = self.providers[number]
        link = TREES[tree]["shown"] % number
        shown = dict(provider["body"])
        if tree == "redfish":
            shown.update({"@odata.id": link, "Id": number})
        else:
            shown.update({"links": {"self": {"href": link}}})
        return shown

    def get(self, tree, number):
        provider = self.providers.get(number)
        if provider is None or provider["tree"] != tree:
            return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI", "No such provider")
        return 200, [], json.dumps(self.shown(tree, number))

    def delete(self, tree, number):
        provider = self.providers.get(number)
        if provider is None or provider["tree"] != tree:
            return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI", "No such provider")
        del self.providers[number]
        still = set()
        for other in self.providers.values():
            still.update(self.resource_paths(other["body"]))
        for path in self.resource_paths(provider["body"]):
            if path not in still:
                for page in agent_page_paths(path):
                    self.service.agent_pages.pop(page, None)
        return 200, [], json.dumps({"@Message.ExtendedInfo": [{"MessageId": "Base.1.0.Success"}]})

    # --- registry and schema stores ---
    def put_store(self, request, match):
        text = request.unpacked()
        if text is None:
            return 400, [], redfish.error_body(400, "Base.1.0.MalformedJSON", "Not gzip-compressed JSON")
        path = redfish.normalize(request.uri)
        previous = self.stores.get(path, {"puts": 0})
        self.stores[path] = {"uri": request.uri, "json": json.loads(text), "puts": previous["puts"] + 1}
        return 200, [], json.dumps({"@Message.ExtendedInfo": [{"MessageId": "Base.1.0.Success"}]})

    def get_store(self, request, match):
        stored = self.stores.get(redfish.normalize(request.uri))
        if stored is None:
            return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI", "Nothing stored here")
        return 200, [], json.dumps(stored["json"])

    # --- control ---
    def command(self, name, request):
        """Control commands of this module; None for any other."""
        if name == "providers":
            listing = [dict(self.shown(p["tree"], n), tree=p["tree"], duplicate=p["duplicate"])
                       for n, p in sorted(self.providers.items(), key=lambda item: int(item[0]))]
            pages = {path: value for path, value in sorted(self.service.agent_pages.items())}
            return {"ok": True, "providers": listing, "agent_pages": pages}
        if name == "stores":
            return {"ok": True, "stores": self.stores}
        return None
