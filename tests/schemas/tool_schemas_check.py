#!/usr/bin/env python3
"""Checks the assistant's tool definitions against the JSON Schema draft-07 meta-schema.

Reads the hand-written definitions in src/assistant/tools/testdata/ (which assistant_tests
holds equal to the built ones): each file with "parameters" has that checked, any other file
is a schema itself. Exits non-zero naming the file and the first fault."""
import json
import pathlib
import sys

import jsonschema

folder = pathlib.Path(sys.argv[1])
files = sorted(folder.glob("*.json"))
if not files:
    sys.exit(f"no definitions in {folder}")
failed = False
for path in files:
    value = json.loads(path.read_text(encoding="utf-8"))
    schema = value["parameters"] if isinstance(value, dict) and "parameters" in value else value
    try:
        jsonschema.Draft7Validator.check_schema(schema)
    except jsonschema.exceptions.SchemaError as error:
        print(f"{path.name}: {error.message}", file=sys.stderr)
        failed = True
print(f"checked {len(files)} definitions")
sys.exit(1 if failed else 0)
