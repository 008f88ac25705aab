"""Validates pages against JSON schemas with python3-jsonschema (run with
Debian's /usr/bin/python3). argv[1]: a JSON list of {"label", "schema",
"page"}. Prints one line per fault and exits 1 when there is any."""

import json
import sys

import jsonschema


def main(path):
    faults = 0
    with open(path, encoding="utf-8") as f:
        cases = json.load(f)
    for case in cases:
        schema = case["schema"]
        validator = jsonschema.validators.validator_for(schema)
        validator.check_schema(schema)
        for error in validator(schema).iter_errors(case["page"]):
            faults += 1
            where = "/".join(str(p) for p in error.absolute_path) or "(page)"
            print("%s: %s: %s" % (case["label"], where, error.message))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
