#!/usr/bin/python3
"""A Redfish client of Debian's python3-sushy against the simulator's HTTPS
listener: logs in with a session, lists the Systems and Managers
collections, reads the first member of each and logs out. Prints what it
read as one JSON object. The CA it trusts comes from REQUESTS_CA_BUNDLE.

  sushyclient.py PORT USER PASSWORD"""

import json
import os
import sys

import sushy
from sushy import auth


def main(port, user, password):
    session = auth.SessionAuth(username=user, password=password)
    root = sushy.Sushy("https://localhost:%s" % port, verify=os.environ["REQUESTS_CA_BUNDLE"], auth=session)
    systems = root.get_system_collection()
    system = systems.get_member(systems.members_identities[0])
    managers = root.get_manager_collection()
    manager = managers.get_member(managers.members_identities[0])
    read = {"systems": list(systems.members_identities), "system": [system.identity, system.serial_number],
            "power": str(system.power_state), "managers": list(managers.members_identities),
            "manager": manager.identity}
    session.close()
    print(json.dumps(read))


if __name__ == "__main__":
    main(*sys.argv[1:4])
