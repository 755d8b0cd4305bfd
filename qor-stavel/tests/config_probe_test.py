#!/usr/bin/env python3
"""qor-stavel-probe on real files.

Python's tomllib is the oracle: configurations generated at random from the
records' key tables, written in every TOML spelling, must read into exactly
what tomllib reads; texts tomllib refuses must fail in the display's layout.
Then the probe's own cases: exit codes and displays byte for byte.
"""
import json
import os
import atexit
import random
import shutil
import subprocess
import sys
import tempfile
import tomllib

PROBE = sys.argv[1]
TMP = tempfile.mkdtemp(prefix="qor-stavel-probe-")
atexit.register(shutil.rmtree, TMP, True)
failures = []

T, I, B, L, M = "text", "integer", "boolean", "texts", "map"
RECORDS = {
    "RawProduct": [("name", T), ("repository", T)],
    "RawOwner": [("tracker_user", T), ("github_login", T)],
    "RawTracker": [("kind", T), ("team", T), ("service_identity", T), ("team_keys", L), ("project", T),
                   ("link_fallback", T), ("no_deploy_label", T), ("socket", T)],
    "RawVersionFile": [("path", T), ("pattern", T)],
    "RawChangelogSection": [("type", T), ("section", T)],
    "RawReleaseAngle": [("key", T), ("title", T), ("assignee", T), ("notes", T)],
    "RawRelease": [("candidate_tag", T), ("release_tag", T), ("branch_prefix", T), ("max_rc_passes", I),
                   ("later_passes", T), ("go_policy", T), ("record", T), ("components", L),
                   ("version_component", T), ("gate_record", T), ("bookkeeping_paths", L), ("stagnation_hours", I),
                   ("coordinators", L), ("coordinator_assignee", T), ("fix_assignee", T), ("note_writer", T),
                   ("note_reviewer", T), ("escalation_label", T), ("hold_label", T), ("auto_candidate", B),
                   ("cut_workflow", T), ("gate_workflow", T), ("gate_rerun_workflow", T), ("publish_workflow", T),
                   ("build_jobs", L), ("gate_rerun_wait_minutes", I), ("version_files", ["RawVersionFile"]),
                   ("changelog_sections", ["RawChangelogSection"]), ("changelog_dir", T),
                   ("angles", ["RawReleaseAngle"])],
    "RawReviewAngle": [("key", T), ("assignee", T), ("notes", T), ("paths", L)],
    "RawReview": [("merge_method", T), ("require_up_to_date", B), ("diff_size_extra_angle", I),
                  ("diff_size_angle", T), ("human_approval", T), ("coordinators", L), ("coordinator_assignee", T),
                  ("coordinator_assignees", M), ("human_reviewer", T), ("ticketless_authors", L),
                  ("angles", ["RawReviewAngle"])],
    "RawAutomation": [("assignee", T), ("workflow_assignee", T)],
    "RawBridge": [("queue_url", T), ("queue_token", T), ("poll_minutes", I), ("github_identity", T),
                  ("sweep_hours", I)],
    "RawEscalation": [("assignee", T), ("after_hours", I)],
    "RawNotify": [("kind", T), ("target", T), ("token", T), ("events", L)],
}
SECTIONS = [("product", "RawProduct"), ("owner", "RawOwner"), ("tracker", "RawTracker"),
            ("release", "RawRelease"), ("review", "RawReview"), ("bridge", "RawBridge"),
            ("escalation", "RawEscalation"), ("automation", "RawAutomation")]

rng = random.Random(int(os.environ.get("QOR_STAVEL_SEED", "55")))


def probe(text, *flags):
    path = os.path.join(TMP, "config.toml")
    with open(path, "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())
    r = subprocess.run([PROBE, "config", "read", *flags, path], capture_output=True, timeout=20)
    return r.returncode, r.stdout.decode("utf-8", "strict")


def check(cond, what):
    if not cond:
        failures.append(what)


# --- values and their spellings -----------------------------------------

def rand_text():
    pool = ["", "shop", "acme/shop", "é ü 字", "with \"quotes\"", "back\\slash", "tab\tin", "line\nbreak",
            "it's", "{version}-rc.{rc}", "\x01\x7f", "emoji 🎉"]
    return rng.choice(pool) if rng.random() < 0.7 else "".join(
        rng.choice("abcXYZ-_./ é\"'\\\t") for _ in range(rng.randint(0, 12)))


def spell_text(s):
    plain = all(c not in s for c in "'\n") and all(ord(c) >= 0x20 and ord(c) != 0x7f or c == "\t" for c in s)
    choice = rng.random()
    if plain and choice < 0.25:
        return "'" + s + "'"
    if plain and "'''" not in s and not s.endswith("'") and choice < 0.35:
        return "'''" + s + "'''"
    out = []
    for c in s:
        if c == '"': out.append('\\"')
        elif c == "\\": out.append("\\\\")
        elif c == "\n": out.append("\\n")
        elif c == "\t": out.append(rng.choice(["\\t", "\t"]))
        elif ord(c) < 0x20 or ord(c) == 0x7f: out.append("\\u%04X" % ord(c))
        elif ord(c) > 0x7f and rng.random() < 0.3: out.append("\\U%08x" % ord(c))
        else: out.append(c)
    body = "".join(out)
    if choice < 0.5 and not body.endswith('"'):
        return '"""' + ("\n" if rng.random() < 0.5 else "") + body + '"""'
    return '"' + body + '"'


def rand_int():
    return rng.choice([0, 1, -1, 5, 2**63 - 1, -2**63, rng.randint(-2**63, 2**63 - 1), rng.randint(0, 10**6)])


def spell_int(v):
    r = rng.random()
    if v >= 0 and r < 0.15: return hex(v) if rng.random() < 0.5 else "0x" + format(v, "X")
    if v >= 0 and r < 0.25: return "0o" + format(v, "o")
    if v >= 0 and r < 0.3: return "0b" + format(v, "b")
    if r < 0.45 and abs(v) >= 1000: return f"{v:_}"
    if r < 0.5 and v > 0: return "+" + str(v)
    return str(v)


def rand_value(kind):
    if kind == T: return rand_text()
    if kind == I: return rand_int()
    if kind == B: return rng.random() < 0.5
    if kind == L: return [rand_text() for _ in range(rng.randint(0, 3))]
    if kind == M: return {rng.choice(["alice", "Bob", "z z", "é", "a.b", ""]) + str(i): rand_text()
                          for i in range(rng.randint(0, 3))}
    return [rand_record(kind[0]) for _ in range(rng.randint(0, 3))]


def rand_record(name):
    return {k: rand_value(kind) for k, kind in RECORDS[name] if rng.random() < 0.5}


def spell_key(k):
    bare = k != "" and all(c.isascii() and (c.isalnum() or c in "-_") for c in k)
    if bare and rng.random() < 0.8:
        return k
    if "'" not in k and rng.random() < 0.5:
        return "'" + k + "'"
    return '"' + k.replace("\\", "\\\\").replace('"', '\\"') + '"'


def spell_inline(v, kind):
    if kind == T: return spell_text(v)
    if kind == I: return spell_int(v)
    if kind == B: return "true" if v else "false"
    if kind == L: return "[" + ", ".join(spell_text(x) for x in v) + ("," if v and rng.random() < 0.3 else "") + "]"
    if kind == M: return "{" + ", ".join(f"{spell_key(k)} = {spell_text(x)}" for k, x in v.items()) + "}"
    return "[" + ", ".join(spell_record_inline(r, kind[0]) for r in v) + "]"


def spell_record_inline(rec, name):
    kinds = dict(RECORDS[name])
    return "{" + ", ".join(f"{spell_key(k)} = {spell_inline(v, kinds[k])}" for k, v in rec.items()) + "}"


def spell_section(path, rec, name, out):
    kinds = dict(RECORDS[name])
    later = []
    out.append(f"[{path}]" + rng.choice(["", "  # section"]))
    for k, v in rec.items():
        kind = kinds[k]
        if isinstance(kind, list) and v and rng.random() < 0.6:
            later.append((k, v, kind[0]))
        elif kind == M and rng.random() < 0.3:
            later.append((k, v, M))
        else:
            out.append(f"{spell_key(k)} = {spell_inline(v, kind)}")
    for k, v, sub in later:
        if sub == M:
            out.append(f"[{path}.{k}]")
            for mk, mv in v.items():
                out.append(f"{spell_key(mk)} = {spell_text(mv)}")
            continue
        for r in v:
            out.append(f"[[{path}.{k}]]")
            ks = dict(RECORDS[sub])
            for rk, rv in r.items():
                out.append(f"{spell_key(rk)} = {spell_inline(rv, ks[rk])}")


def rand_config():
    cfg, lines = {}, ["# generated"]
    if rng.random() < 0.7:
        cfg["schema"] = rand_int()
        lines.append("schema = " + spell_int(cfg["schema"]))
    body = []
    for key, name in SECTIONS:
        if rng.random() < 0.5:
            continue
        rec = rand_record(name)
        cfg[key] = rec
        if rng.random() < 0.3:
            lines.append(f"{key} = {spell_record_inline(rec, name)}")
        else:
            spell_section(key, rec, name, body)
    if rng.random() < 0.5:
        cfg["notify"] = [rand_record("RawNotify") for _ in range(rng.randint(0, 2))]
        if cfg["notify"] and rng.random() < 0.6:
            for n in cfg["notify"]:
                body.append("[[notify]]")
                ks = dict(RECORDS["RawNotify"])
                body += [f"{spell_key(k)} = {spell_inline(v, ks[k])}" for k, v in n.items()]
        else:
            lines.append("notify = " + spell_inline(cfg["notify"], ["RawNotify"]))
    text = "\n".join(lines + body) + "\n"
    return text.replace("\n", "\r\n") if rng.random() < 0.2 else text


def expected(data):
    out = dict(data)
    out.setdefault("notify", [])
    return out


generated = 0
for _ in range(300):
    text = rand_config()
    try:
        data = tomllib.loads(text)
    except tomllib.TOMLDecodeError:
        continue  # the generator's own slip: not a case
    generated += 1
    rc, out = probe(text)
    check(rc == 0 and json.loads(out) == expected(data), f"oracle mismatch:\n{text}\nprobe: {out}\ntomllib: {data}")
    rc, out = probe(text, "--table")
    check(rc == 0 and json.loads(out) == expected(data), f"table path mismatch:\n{text}\nprobe: {out}")
check(generated >= 250, f"only {generated} generated configurations were TOML")

# Texts tomllib refuses fail here too, once, in the layout.
for bad in ["a = 1\na = 2\n", "[a]\n[a]\n", "x = \"open\n", "x = [1, 2\n", "x = 1 y = 2\n", "[x\n",
            "x = 0128\n", "x = 1__0\n", "x.y = 1\nx = 2\n", "x = {a = 1}\nx.b = 2\n", "= 1\n",
            "x = 2024-13-01\n", "x = '''a\n", "[[x]]\n[x]\n", "x = 1\n\x00\n"]:
    try:
        tomllib.loads(bad)
        check(False, f"tomllib took {bad!r}")
    except tomllib.TOMLDecodeError as e:
        rc, out = probe(bad)
        check(rc == 1 and out.startswith("TOML parse error at line ") and out.count("\n") == 5,
              f"{bad!r} (tomllib: {e}) gave {rc}: {out}")

# --- the probe's own cases ---------------------------------------------

cases = [
    ("schema = 1\n[products]\n", [], 1,
     "TOML parse error at line 2, column 2\n  |\n2 | [products]\n  |  ^^^^^^^^\n"
     "unknown field `products`, expected one of `schema`, `product`, `owner`, `tracker`, `release`, `review`, "
     "`bridge`, `escalation`, `automation`, `notify`\n"),
    ("", [], 0, '{"notify":[]}\n'),
    ("[tracker]\nteam_keys = [\"é\", 5]\n", [], 1,
     "TOML parse error at line 2, column 19\n  |\n2 | team_keys = [\"é\", 5]\n  |                   ^\n"
     "invalid type: integer `5`, expected a string\n"),
    ("automation = [\"alice\", \"bob\", \"carol\"]\n", [], 0,
     '{"automation":{"assignee":"alice","workflow_assignee":"bob"},"notify":[]}\n'),
    ("automation = [\"alice\", \"bob\", \"carol\"]\n", ["--table"], 1,
     "invalid length 3, expected fewer elements in array\nin `automation`\n"),
    ("[release]\ncandidate_tag = 2024-01-01\n", ["--table"], 0, '{"notify":[],"release":{"candidate_tag":"2024-01-01"}}\n'),
    ("[review]\ncoordinator_assignees = 2024-01-01T10:00:00Z\n", [], 0,
     '{"notify":[],"review":{"coordinator_assignees":{"$__toml_private_datetime":"2024-01-01T10:00:00Z"}}}\n'),
    ("schema = 18446744073709551616\n", ["--table"], 1,
     "TOML parse error at line 1, column 10\n  |\n1 | schema = 18446744073709551616\n  |          ^^^^^^^^^^^^^^^^^^^^\n"
     "invalid type: integer `18446744073709551616` as i128, expected i64\n"),
    ("[tracker]\nkind = \"linear\"\n", ["--overlay"], 1,
     "TOML parse error at line 2, column 1\n  |\n2 | kind = \"linear\"\n  | ^^^^\n"
     "unknown field `kind`, expected one of `team`, `service_identity`, `team_keys`, `project`, `socket`\n"),
    ("release = [[\"c-1\"], \"p-1\", \"p-2\", \"p-3\", \"p-4\"]\n", ["--overlay"], 0,
     '{"notify":[],"release":{"angles":[],"coordinator_assignee":"p-1","coordinators":["c-1"],'
     '"fix_assignee":"p-2","note_reviewer":"p-4","note_writer":"p-3"}}\n'),
    ("[[notify]]\nkind = \"telegram\"\ntoken = \"123:SECRET\" events = []\n", [], 1,
     "TOML parse error at line 3, column 22\n  |\n3 | token = \"…\" events = []\n  |             ^\n"
     "Error while parsing key-value pair: expected a comment or whitespace, saw 'e'\n"),
]
for text, flags, want_rc, want in cases:
    rc, out = probe(text, *flags)
    check((rc, out) == (want_rc, want), f"{text!r} {flags}: got {rc}\n{out}\nwanted {want_rc}\n{want}")
rc, _ = probe("", "--overlay", "--table")
check(rc == 2, "--overlay with --table is a usage error")

for f in failures[:10]:
    print("FAIL:", f, file=sys.stderr)
print(f"{generated} generated configurations, {len(failures)} failures")
sys.exit(1 if failures else 0)
