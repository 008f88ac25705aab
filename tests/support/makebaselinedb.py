#!/usr/bin/python3
"""Writes a baseline's package database for the staging tests.

makebaselinedb.py FILE KIND [EXTRA...]

KIND:
  normal        CComponent and CSWKey with a row for each outcome of the
                applicable-components query
  no-swkey      CComponent only
  no-component  CSWKey only
  random        4096 random bytes, no database at all
  hostile       normal, and names that are no plain file names, each with a
                key that would make it applicable
EXTRA names further packages with a ":sd:" key (the benchmark's).
"""
import os
import sqlite3
import sys

COMPONENTS = [
    (1, "sd.rpm"),          # kept: ":sd:"
    (2, "nicfw.tsexe"),     # kept: "firmware" and ":NIC"
    (3, "nicdrv.rpm"),      # dropped: ":NIC" alone
    (4, "gone.rpm"),        # dropped: not on the image
    (5, "Foo.rpm"),         # no match for the file foo.rpm
]
KEYS = [
    (1, 1, "/system:sd:disk"),
    (2, 2, "/firmware/x:NIC:port"),
    (3, 3, "/driver:NIC"),
    (4, 4, "/system:sd:disk"),
    (5, 5, "/system:sd:disk"),
]
HOSTILE = ["../x.rpm", "a\x00b.rpm", "x" * 10000 + ".rpm", "*.rpm", "sub/sd.rpm", "line\nbreak.rpm"]


def write(path, kind, extra):
    if os.path.exists(path):
        os.remove(path)
    if kind == "random":
        with open(path, "wb") as f:
            f.write(os.urandom(4096))
        return
    components = list(COMPONENTS)
    keys = list(KEYS)
    names = extra + (HOSTILE if kind == "hostile" else [])
    for name in names:
        row = len(components) + 1
        components.append((row, name))
        keys.append((100 + row, row, "/system:sd:disk"))
    db = sqlite3.connect(path)
    if kind != "no-component":
        db.execute("CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY, component_file_name_h_STRING TEXT)")
        db.executemany("INSERT INTO CComponent VALUES (?, ?)", components)
    if kind != "no-swkey":
        db.execute("CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY, attachable_id_h_LONGLONG INTEGER, "
                   "sw_key_expected_path_h_STRING TEXT)")
        db.executemany("INSERT INTO CSWKey VALUES (?, ?, ?)", keys)
    db.commit()
    db.close()


if __name__ == "__main__":
    write(sys.argv[1], sys.argv[2], sys.argv[3:])
