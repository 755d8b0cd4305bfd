#!/usr/bin/env python3
"""Every input schema of the tool catalogue is a valid JSON Schema (2020-12),
and sample arguments are judged as agents' clients will judge them."""
import json
import subprocess
import sys

try:
    from jsonschema import Draft202012Validator
except ImportError:
    print("SKIP: python3-jsonschema is not installed (scripts/install-deps installs it)")
    sys.exit(77)

probe = sys.argv[1]
catalogue = json.loads(subprocess.run([probe, "catalogue"], check=True, capture_output=True).stdout)
schemas = {e["name"]: e["inputSchema"] for e in catalogue}
fails = 0

for name, schema in schemas.items():
    try:
        Draft202012Validator.check_schema(schema)
    except Exception as e:  # the validator's SchemaError names the fault
        print(f"FAIL: {name}: not a valid schema: {e}")
        fails += 1

settings = {
    "enabled": True, "product": None, "test_command": None, "owner": None, "owner_github": None,
    "coordinator": None, "coordinators_github": [], "fix_assignee": None, "human_reviewer": None,
    "review_angles": [], "release_angles": [],
}
cases = [
    ("update_item", {"id": "x", "priority": ""}, True),
    ("update_item", {"id": "x", "priority": None}, True),
    ("update_item", {"id": "x", "priority": "none"}, False),
    ("launch_patch", {"project": "p", "pulls": [1]}, True),
    ("launch_patch", {"project": "p", "pulls": [0]}, False),
    ("launch_patch", {"project": "p", "pulls": []}, False),
    ("set_stavel", {"id": "p", "settings": settings}, True),
    ("set_stavel", {"id": "p", "settings": {**settings, "unknown": 1}}, False),
    ("whats_next", {"participant": "agent-1"}, True),
    ("whats_next", {}, False),
    ("activity_feed", {}, True),
    ("activity_feed", {"limit": 501}, False),
    ("replace_assistant_calendar",
     {"start": 0, "end": 1209600000,
      "events": [{"id": "e", "title": "t", "start": 0, "end": 1, "attendees": [{"name": "n", "response": None}]}]},
     True),
    ("replace_assistant_calendar",
     {"start": 0, "end": 1209600000,
      "events": [{"id": "e", "title": "t", "start": 0, "end": 1, "attendees": [{"name": "n", "response": "maybe"}]}]},
     False),
]
for name, args, valid in cases:
    got = Draft202012Validator(schemas[name]).is_valid(args)
    if got != valid:
        print(f"FAIL: {name} {json.dumps(args)}: {'valid' if got else 'invalid'}, expected {'valid' if valid else 'invalid'}")
        fails += 1

if fails:
    sys.exit(1)
print(f"{len(schemas)} schemas checked, {len(cases)} samples judged")
