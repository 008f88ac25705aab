"""The managers collection of both trees and Managers/1's virtual media:
devices with their MediaTypes, Inserted and Image. A PATCH of "Image"
inserts (a URL) or ejects (null); with the state's connection limit
reached an insert is refused with the controller's 400."""

import json

import redfish

TREES = {"redfish": ("/redfish/v1", "/"), "rest": ("/rest/v1", "")}
LIMIT_TEXT = "Maximum number of connections are already established"
DEFAULT_DEVICES = [
    {"Id": "1", "MediaTypes": ["Floppy", "USBStick"]},
    {"Id": "2", "MediaTypes": ["CD", "DVD"]},
]


class VirtualMedia:
    def __init__(self, service):
        self.service = service
        self.devices = {}  # Id -> device
        self.patches = []  # every PATCH body received, with its device
        self.set_devices(DEFAULT_DEVICES)
        for tree, (root, _) in TREES.items():
            managers = root + "/managers"
            service.register("GET", managers, lambda r, m, t=tree: self.managers(t))
            service.register("GET", managers + "/1", lambda r, m, t=tree: self.manager(t))
            service.register("GET", managers + "/1/virtualmedia", lambda r, m, t=tree: self.collection(t))
            service.register("GET", managers + r"/1/virtualmedia/([^/]+)", lambda r, m, t=tree: self.device(t, m))
            service.register("PATCH", managers + r"/1/virtualmedia/([^/]+)",
                             lambda r, m, t=tree: self.patch(t, r, m))
        service.commands.update({"virtual_media": self.command})

    def set_devices(self, devices):
        self.devices = {}
        for d in devices:
            device = {"Id": str(d["Id"]), "MediaTypes": list(d.get("MediaTypes", [])),
                      "Inserted": bool(d.get("Inserted", False)), "Image": d.get("Image")}
            self.devices[device["Id"]] = device

    @staticmethod
    def link(tree, *parts):
        root, slash = TREES[tree]
        return "/".join([root, "Managers"] + list(parts)) + slash

    def managers(self, tree):
        members = [{"@odata.id": self.link(tree, "1")}]
        return 200, [], json.dumps({"@odata.id": self.link(tree), "Name": "Managers", "Members": members,
                                    "Members@odata.count": 1})

    def manager(self, tree):
        return 200, [], json.dumps({"@odata.id": self.link(tree, "1"), "Id": "1", "Name": "Manager",
                                    "VirtualMedia": {"@odata.id": self.link(tree, "1", "VirtualMedia")}})

    def collection(self, tree):
        members = [{"@odata.id": self.link(tree, "1", "VirtualMedia", n)} for n in sorted(self.devices)]
        return 200, [], json.dumps({"@odata.id": self.link(tree, "1", "VirtualMedia"), "Name": "Virtual Media",
                                    "Members": members, "Members@odata.count": len(members)})

    def shown(self, tree, device):
        return dict(device, **{"@odata.id": self.link(tree, "1", "VirtualMedia", device["Id"])})

    def find(self, match):
        return next((d for n, d in self.devices.items() if n.lower() == match.group(1)), None)

    def device(self, tree, match):
        device = self.find(match)
        if device is None:
            return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI", "No such device")
        return 200, [], json.dumps(self.shown(tree, device))

    def patch(self, tree, request, match):
        device = self.find(match)
        if device is None:
            return 404, [], redfish.error_body(404, "Base.1.0.ResourceMissingAtURI", "No such device")
        body = request.json()
        if not isinstance(body, dict) or "Image" not in body or not (body["Image"] is None or
                                                                    isinstance(body["Image"], str)):
            return 400, [], redfish.error_body(400, "Base.1.0.PropertyValueTypeError", "Image must be a URL or null")
        self.patches.append({"device": device["Id"], "tree": tree, "body": body})
        if body["Image"] is None:
            device.update({"Inserted": False, "Image": None})
            return 200, [], json.dumps(self.shown(tree, device))
        limit = self.service.sim.state.get("virtual_media_limit")
        inserted = sum(1 for d in self.devices.values() if d["Inserted"] and d is not device)
        if limit is not None and inserted >= int(limit):
            return 400, [], redfish.error_body(400, "Oem.1.0.VirtualMediaBusy", LIMIT_TEXT)
        device.update({"Inserted": True, "Image": body["Image"]})
        return 200, [], json.dumps(self.shown(tree, device))

    # --- control ---
    def command(self, request):
        if "devices" in request:
            self.set_devices(request["devices"])
        answer = {"ok": True, "devices": [self.devices[n] for n in sorted(self.devices)], "patches": self.patches}
        if request.get("clear"):
            self.patches = []
        return answer
