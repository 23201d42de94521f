#!/usr/bin/env python3
"""python3-jsonschema over the same files: read, parse, validate (all errors)."""
import json
import os
import sys
import time

import jsonschema

schema_path, folder = sys.argv[1], sys.argv[2]
with open(schema_path) as f:
    validator = jsonschema.Draft7Validator(json.load(f))
names = sorted(n for n in os.listdir(folder) if n.endswith(".json"))
start = time.perf_counter()
invalid = violations = 0
for name in names:
    with open(os.path.join(folder, name)) as f:
        errors = list(validator.iter_errors(json.load(f)))
    if errors:
        invalid += 1
    violations += len(errors)
ms = (time.perf_counter() - start) * 1000
print(f"python3-jsonschema: {len(names)} files, {invalid} invalid, {violations} violations, {ms:.1f} ms")
