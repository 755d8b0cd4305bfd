#!/usr/bin/env python3
"""The work tools through orvane-probe tool on a real data folder: serving
and locks, the heartbeat's view, reorder, lists, links, contexts, calendars,
participants, decisions and triage, each call one process."""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile

probe = sys.argv[1]
folder = tempfile.mkdtemp()
NOW = 1767225600000  # 2026-01-01 00:00 UTC
fails = 0


def fail(what, want, got):
    global fails
    fails += 1
    print(f"FAIL: {what}\n  expected: {want}\n  got:      {got}")


def tool(name, args=None, who=None):
    cmd = [probe, "tool", folder, "--now", str(NOW)]
    if who:
        cmd += ["--as", who]
    cmd += [name, json.dumps(args if args is not None else {})]
    out = subprocess.run(cmd, capture_output=True, text=True)
    return out.returncode, json.loads(out.stdout)


def ok(name, args=None, who=None):
    rc, answer = tool(name, args, who)
    if rc != 0:
        fail(f"{name} {args}", "success", answer)
    return answer


def refused(name, args, code, message, who=None):
    rc, answer = tool(name, args, who)
    if rc != 1 or answer != {"code": code, "message": message}:
        fail(f"{name} {args}", {"code": code, "message": message}, answer)


def write(entity, attr, value):
    subprocess.run([probe, "store", folder, "--now", str(NOW), "write", entity, attr, json.dumps(value)],
                   check=True, capture_output=True)


def facts():
    return sum(1 for path in glob.glob(os.path.join(folder, "facts", "*")) for _ in open(path))


def check(what, got, want):
    if got != want:
        fail(what, want, got)


try:
    for attr, value in (("kind", "participant"), ("type", "agent"), ("name", "Agent One")):
        write("agent-1", attr, value)
    for attr, value in (("kind", "participant"), ("type", "human"), ("name", "Ann")):
        write("ann", attr, value)
    ids = {t: ok("create_item", {"title": t, "executor": "agent"})["id"] for t in ("a-task", "b-task", "c-task")}
    A, B, C = ids["a-task"], ids["b-task"], ids["c-task"]

    # Looking without a lock writes nothing and answers summaries only.
    before = facts()
    rows = ok("whats_next", {"no_lock": True}, "agent-1")["suggestions"]
    check("whats_next no_lock writes nothing", facts(), before)
    check("whats_next no_lock rows", [len(r["item"]) for r in rows], [40, 40, 40])
    rows = ok("whats_next", {}, "agent-1")["suggestions"]
    check("the locked first row is the full item", "description" in rows[0]["item"], True)
    check("the first row carries its lock", rows[0]["item"].get("lock") is not None, True)
    check("the other rows are summaries", [len(r["item"]) for r in rows[1:]], [40, 40])
    ok("release", {"id": rows[0]["item"]["id"]}, "agent-1")

    # A heartbeat view that was deleted serves the built-in one.
    for attr, value in (("kind", "view"), ("name", "Mine"), ("deleted", True)):
        write("view-1", attr, value)
    write("agent-1", "heartbeat_view", "view-1")
    beat = ok("heartbeat", {"no_lock": True}, "agent-1")
    check("heartbeat without its view", beat["view"], {"id": None, "name": "What's next", "default": True})
    check("heartbeat preset", beat["protocol_preset"], "whats_next")

    before = facts()
    refused("report_run", {"id": A, "ok": "true"}, "bad_args", "“ok” is true or false", "agent-1")
    refused("finish_pass", {"domain": "suggestions", "covered_until": 1.5e12}, "bad_args",
            "“covered_until” is a Unix ms instant", "agent-1")
    refused("queue_next", {}, "bad_args", "missing argument “queue”")
    refused("set_context", {"value": 5}, "bad_args", "“value” is a value id or null")
    refused("list_calendar_events", {"start": 0, "end": 5356800001}, "bad_args",
            "end must be after start, at most 62 days later")
    refused("replace_assistant_calendar", {"start": NOW, "end": NOW + 1, "events": {}}, "bad_args",
            "events is an array")
    refused("create_participant", {"type": "agent", "name": " qor-stavel "}, "invalid_value",
            "invalid value for field “name”: qor-stavel is reserved to QOR-STAVEL's bridge")
    refused("list_release_notes", {"since": "1.2"}, "bad_args", "“since” is a version X.Y.Z")
    refused("reorder", {"container": "inbox", "ids": [A, A]}, "bad_args", f"{A} is named twice")
    refused("add_web_link", {"id": A, "url": "mailto:a"}, "invalid_value",
            "invalid value for field “web_links”: malformed URL: mailto:a")
    refused("set_github_repository", {"id": A, "repository": "owner/../x"}, "bad_args",
            "“repository” is owner/name or null")
    check("refusals write nothing", facts(), before)

    # Reorder: the named items on top, the others in their old order.
    D = ok("create_item", {"title": "d-task"})["id"]
    got = ok("reorder", {"container": " INBOX ", "ids": [B, A]})
    check("reorder container", got["container"], "inbox")
    check("reorder items", [i["id"] for i in got["items"]], [B, A, C, D])

    made = ok("create_list", {"name": "Errands", "color": " #ABCDEF "})["id"]
    plain = ok("create_list", {"name": "Plain", "color": None})["id"]
    colors = {l["id"]: l["color"] for l in ok("list_lists")["lists"]}
    check("create_list colours", (colors.get(made), colors.get(plain)), ("#abcdef", "#356885"))

    link = ok("add_web_link", {"id": A, "url": "http://example.com/x"})["web_link"]
    ok("add_web_link", {"id": A, "url": "mailto:ab"})
    removed = ok("remove_web_link", {"id": A, "link": "https://example.com/x"})
    check("remove_web_link by URL in another scheme", removed["removed"]["id"], link["id"])
    check("links left", [l["url"] for l in removed["web_links"]], ["mailto:ab"])

    # Triage: a person's decision, recorded from the facts themselves.
    T = ok("create_item", {"title": "from mail", "type": "triage", "source": "mail"})["id"]
    refused("decide_triage", {"id": T, "outcome": "accepted", "type": "bug"}, "invalid_value",
            "invalid value for field “participant”: only a person decides a triage candidate", "agent-1")
    item = ok("decide_triage", {"id": T, "outcome": "accepted", "type": "bug"}, "ann")["item"]
    check("accepted as a bug", (item["type"], item["status"]), ("bug", "backlog"))
    refused("decide_triage", {"id": T, "outcome": "accepted", "type": "bug"}, "invalid_value",
            "invalid value for field “type”: not a triage candidate", "ann")
    decisions = ok("list_triage_decisions")["decisions"]
    check("the decision is listed", [(d["id"], d["outcome"]) for d in decisions], [(T, "accepted")])

    request = ok("request_decision", {"id": C, "question": "Which one?"}, "agent-1")["request"]
    refused("resolve_decision", {"request": request, "answer": "this"}, "invalid_value",
            "invalid value for field “participant”: only a human resolves a decision request", "agent-1")
    refused("resolve_decision", {"request": "nope", "answer": "this"}, "invalid_value",
            "invalid value for field “request”: no such decision request", "agent-1")
    ok("resolve_decision", {"request": request, "answer": "this"}, "ann")

    # Another participant is renamed or recoloured only over a person's
    # connection: identities are told apart by name.
    refused("rename_participant", {"id": "ann", "name": "Agent One"}, "invalid_value",
            "invalid value for field “participant”: only a person changes another participant", "agent-1")
    refused("recolor_participant", {"id": "ann", "color": "#000000"}, "invalid_value",
            "invalid value for field “participant”: only a person changes another participant", "agent-1")
    check("an agent renames itself",
          ok("rename_participant", {"id": "agent-1", "name": " Agent Two "}, "agent-1")["participant"]["name"],
          "Agent Two")
    check("a person recolours another",
          ok("recolor_participant", {"id": "agent-1", "color": " #ABCDEF "}, "ann")["participant"]["color"],
          "#abcdef")

    off = ok("set_feature", {"feature": "software_development", "enabled": False})
    check("switching code work off counts what it hides", off,
          {"feature": "software_development", "enabled": False, "open_tickets_and_bugs_hidden": 1})
    check("switching it on adds nothing",
          ok("set_feature", {"feature": "software_development", "enabled": True}),
          {"feature": "software_development", "enabled": True})
finally:
    shutil.rmtree(folder, ignore_errors=True)

if fails:
    sys.exit(1)
print("work tools through orvane-probe: ok")
