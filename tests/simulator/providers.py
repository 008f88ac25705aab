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
    "rest": {"collection": "/rest/v1/providers", "shown": "/rest/v1/Providers/%s"},
}
STORES = r"/(?:redfish|rest)/v1/(?:registrystore/registries|schemastore)/(?:en|jp)/[^/]+"
AGENT_SUFFIX = "/zqorv"


class Providers:
    def __init__(self, service):
        self.service = service
        self.providers = {}  # number -> {"tree", "body", "duplicate"}
        self.next = 1
        self.stores = {}  # normalized path -> {"uri", "json", "puts"}
        for tree, names in TREES.items():
            collection = names["collection"]
            service.register("GET", collection, lambda r, m, t=tree: self.list(t))
            service.register("POST", collection, lambda r, m, t=tree: self.create(t, r))
            service.register("GET", collection + r"/(\d+)", lambda r, m, t=tree: self.get(t, m.group(1)))
            service.register("DELETE", collection + r"/(\d+)", lambda r, m, t=tree: self.delete(t, m.group(1)))
        service.register("PUT", STORES, self.put_store)
        service.register("GET", STORES, self.get_store)
        service.commands.update({"providers": self.dump, "stores": self.dump_stores})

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

    def agent_named(self, tree, exclude=None):
        """Whether a provider of the tree (other than exclude) names the
        agent's resource."""
        return any(p["tree"] == tree and any(path.endswith(AGENT_SUFFIX) for path in self.resource_paths(p["body"]))
                   for n, p in self.providers.items() if n != exclude)

    def agent_pages(self, tree, exist):
        """The agent's pages appear empty with its first provider and go
        with its last."""
        pages = getattr(self.service, "pages", None)
        if pages is not None:
            (pages.create_agent if exist else pages.remove_agent)(tree)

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
        first = not self.agent_named(tree)
        number = str(self.next)
        self.next += 1
        self.providers[number] = {"tree": tree, "body": body, "duplicate": any(p in taken for p in mine)}
        if first and self.agent_named(tree):
            self.agent_pages(tree, True)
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
        last = self.agent_named(tree) and not self.agent_named(tree, exclude=number)
        del self.providers[number]
        if last:
            self.agent_pages(tree, False)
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
    def dump(self, request):
        listing = [dict(self.shown(p["tree"], n), tree=p["tree"], duplicate=p["duplicate"])
                   for n, p in sorted(self.providers.items(), key=lambda item: int(item[0]))]
        return {"ok": True, "providers": listing}

    def dump_stores(self, request):
        return {"ok": True, "stores": self.stores}
