#!/usr/bin/env bash
# `import` as the program runs it on a real data folder: the summary, the
# refusal to import twice, the read and check errors (nothing created), the
# nesting of what it wrote, and --as.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-import.XXXXXX")"
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
mkdir -p "$HOME"

# run NAME DATA ARGS...: stdout to $WORK/NAME.out, stderr to NAME.err, exit code to $rc
run() {
  local name="$1" data="$2"
  shift 2
  set +e
  ORVANE_DATA_DIR="$data" "$RUNNER" "$@" > "$WORK/$name.out" 2> "$WORK/$name.err"
  rc=$?
  set -e
}
expect() {  # expect NAME RC STDOUT STDERR
  [ "$rc" = "$2" ] || fail "$1: exit $rc, wanted $2 ($(cat "$WORK/$1.err"))"
  [ "$(cat "$WORK/$1.out")" = "$3" ] || fail "$1: stdout [$(cat "$WORK/$1.out")] wanted [$3]"
  [ "$(cat "$WORK/$1.err")" = "$4" ] || fail "$1: stderr [$(cat "$WORK/$1.err")] wanted [$4]"
}
facts() { cat "$1"/facts/*.jsonl 2>/dev/null || true; }

cat > "$WORK/home.json" <<'JSON'
{
  "format": "orvane-import/1",
  "group": "Home",
  "participants": [{"name": " Ann ", "type": "human"}, ["Robo", "agent"]],
  "lists": [
    {"name": "House", "color": "#336699", "items": [
      {"type": "project", "title": "Kitchen", "priority": "high", "children": [
        {"title": "Tiles", "assignee": " Ann ", "estimated_minutes": 90, "children": [
          {"title": "Pick colour", "tags": ["deco"], "links": [{"url": "https://example.com/tiles", "title": "Shop"}]}
        ]}
      ]}
    ]},
    {"name": "Garden", "color": "green", "items": [
      ["task", " Mow "],
      {"title": "Water", "description": "  every day  ", "due": {"type": "fixed", "start": 1800000000000, "end": 1800000000000},
       "recurrence": {"interval": 1, "unit": "day", "base": "due"}, "assignee": "Robo"}
    ]},
    {"name": "Errands", "color": "", "items": [{"title": "Post", "description": "   "}, {"title": "Bank"}]}
  ]
}
JSON

D="$WORK/d1"
run first "$D" import "$WORK/home.json"
expect first 0 "Imported into the group Home: 2 participant(s), 3 list(s), 1 project(s), 6 item(s)." ""
run again "$D" import "$WORK/home.json"
expect again 1 "" "error: a list group named Home already exists: nothing imported (importing twice would duplicate every item)"

# What was written: nesting, trimmed names, the group, fields.
facts "$D" > "$WORK/d1.jsonl"
python3 - "$WORK/d1.jsonl" <<'PY'
import json, sys
ents = {}
for line in open(sys.argv[1]):
    f = json.loads(line)
    ents.setdefault(f["e"], {})[f["a"]] = f["v"]
by_title = {v["title"]: (k, v) for k, v in ents.items() if v.get("kind") == "item"}
lists = {v["name"]: (k, v) for k, v in ents.items() if v.get("kind") == "list"}
groups = [k for k, v in ents.items() if v.get("kind") == "group"]
people = {v["name"]: (k, v) for k, v in ents.items() if v.get("kind") == "participant"}
assert len(groups) == 1 and all(v.get("group") == groups[0] for _, v in lists.values()), lists
assert sorted(people) == ["Ann", "Robo"] and people["Robo"][1]["type"] == "agent", people
kitchen, k = by_title["Kitchen"]
tiles, t = by_title["Tiles"]
pick, p = by_title["Pick colour"]
assert k["type"] == "project" and k.get("priority") == "high", k
projects = lambda v: [a[len("project/"):] for a, x in v.items() if a.startswith("project/") and x is True]
assert projects(t) == [kitchen] and t.get("parent") in (None, ""), t
assert projects(p) == [kitchen] and p.get("parent") == tiles, p
assert projects(k) == [] and k.get("parent") in (None, ""), k
assert t.get("estimated_minutes") == 90 and t.get("assignee") == people["Ann"][0], t
assert "Mow" in by_title, sorted(by_title)
water = by_title["Water"][1]
assert water.get("description") == "  every day  " and water.get("assignee") == people["Robo"][0], water
assert water.get("recurrence", {}).get("unit") == "day", water
assert by_title["Post"][1].get("description") in (None, ""), by_title["Post"]
links = [v for a, v in ents[pick].items() if a.startswith("web_link/")]
assert len(links) == 1 and links[0]["url"] == "https://example.com/tiles" and links[0]["title"] == "Shop", links
assert lists["Errands"][1]["color"] == "", lists["Errands"]
PY

# Read and check errors: each one creates nothing at all.
base='"format":"orvane-import/1","group":"G","participants":[{"name":"Ann","type":"human"}]'
declare -a bad=(
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"notes\":\"x\"}]}]}"
  '{"format":"orvane-import/2","lists":[]}'
  '{"format":"orvane-import/1 ","lists":[]}'
  '{"format":"orvane-import/1","participants":[{"name":"Bob","type":"robot"}],"lists":[]}'
  '{"format":"orvane-import/1","participants":[{"name":"  ","type":"human"}],"lists":[]}'
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"type\":\"project\",\"title\":\"P\",\"children\":[{\"title\":\"T\",\"children\":[{\"type\":\"project\",\"title\":\"Q \"}]}]}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"type\":\"project\",\"title\":\"P\",\"estimated_minutes\":0}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"type\":\"Task\",\"title\":\"T\"}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"  \"}]}]}"
  "{$base,\"lists\":[{\"name\":\"A\",\"color\":\"c\",\"items\":[{\"title\":\"ok\"}]},{\"name\":\"B\",\"color\":\"c\",\"items\":[{\"title\":\"ok\",\"children\":[{\"title\":\"X\",\"assignee\":\"ann\"}]}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"priority\":\"huge\"}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"estimated_minutes\":-1}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"due\":\"2026-01-01\"}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[[\"task\"]]}]}"
  '{"format":"orvane-import/1","group":"G"}'
  '{"format":"orvane-import/1","lists":[]} x'
  '{"format":"orvane-import/1","group":"  ","participants":[{"name":"Ann","type":"human"}],"lists":[]}'
  "{$base,\"lists\":[{\"name\":\" \",\"color\":\"c\"}]}"
  "{$base,\"lists\":[{\"name\":\"A\",\"color\":\"c\"},{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"links\":[{\"url\":\"javascript:alert(1)\"}]}]}]}"
  "{$base,\"lists\":[{\"name\":\"L\",\"color\":\"c\",\"items\":[{\"title\":\"T\",\"tags\":[\"  \"]}]}]}"
)
declare -a want=(
  'error: import file: unknown field `notes`, expected one of `type`, `title`, `description`, `priority`, `tags`, `due`, `recurrence`, `estimated_minutes`, `assignee`, `links`, `children` at line 1 column *'
  'error: import file: format orvane-import/2, expected orvane-import/1'
  'error: import file: format orvane-import/1 , expected orvane-import/1'
  'error: participant Bob: invalid value for field “type”: “robot” is not a participant type'
  'error: a participant has an empty name'
  'error: Q : a project cannot be in a project'
  'error: P: a project has no estimate'
  'error: T: type Task (task or project expected)'
  'error: an item has an empty title'
  'error: X: unknown assignee ann (declare it in participants)'
  'error: T: invalid value for field “priority”: “huge” is not a priority'
  'error: import file: *'
  'error: import file: *'
  'error: import file: *Entry*'
  'error: import file: missing field `lists`*'
  'error: import file: *'
  'error: invalid value for field “name”: empty name'
  'error: invalid value for field “name”: empty name'
  'error: T: invalid value for field “web_links”: only http, https, mailto and tel addresses can be linked: javascript:alert(1)'
  'error: T: invalid value for field “tags”: empty tag'
)
for i in "${!bad[@]}"; do
  printf '%s' "${bad[$i]}" > "$WORK/bad.json"
  run "bad$i" "$WORK/bad$i" import "$WORK/bad.json"
  [ "$rc" = 1 ] || fail "bad $i: exit $rc"
  # shellcheck disable=SC2053
  [[ "$(cat "$WORK/bad$i.err")" == ${want[$i]} ]] || fail "bad $i: [$(cat "$WORK/bad$i.err")] wanted [${want[$i]}]"
  [ -z "$(facts "$WORK/bad$i" | grep -v '"a":"access_point' | grep -v '"e":"access_point' || true)" ] ||
    fail "bad $i created something: $(facts "$WORK/bad$i" | head -3)"
done

# Bad files: not UTF-8, missing, a folder, nested 10,000 deep.
printf '{"format":"orvane-import/1","lists":[{"name":"\xff","color":"c"}]}' > "$WORK/latin.json"
run latin "$WORK/b" import "$WORK/latin.json"
expect latin 1 "" "error: $WORK/latin.json: stream did not contain valid UTF-8"
run missing "$WORK/b" import "$WORK/none.json"
expect missing 1 "" "error: $WORK/none.json: No such file or directory"
run folder "$WORK/b" import "$WORK"
expect folder 1 "" "error: $WORK: Is a directory"
python3 -c 'print("[" * 10000 + "]" * 10000)' > "$WORK/deep.json"
run deep "$WORK/b" import "$WORK/deep.json"
[ "$rc" = 1 ] && grep -q '^error: import file: ' "$WORK/deep.err" || fail "deep: $rc $(cat "$WORK/deep.err")"
run usage "$WORK/b" import a.json --as
[ "$rc" = 2 ] || fail "import with three words: exit $rc"

# Without a group: a list named like an existing one (System included) is refused.
D2="$WORK/d2"
printf '{"format":"orvane-import/1","lists":[{"name":"Inbox stuff","color":"c"},{"name":"System","color":"c"}]}' > "$WORK/sys.json"
run sys "$D2" import "$WORK/sys.json"
expect sys 1 "" "error: a list named System already exists: nothing imported (importing twice would duplicate every item)"
printf '{"format":"orvane-import/1","lists":[{"name":"A","color":"c","items":[{"title":"x","assignee":"Ann"}]}],"participants":[{"name":"Ann","type":"human"}]}' > "$WORK/a.json"
run a "$D2" import "$WORK/a.json"
expect a 0 "Imported: 1 participant(s), 1 list(s), 0 project(s), 1 item(s)." ""
printf '{"format":"orvane-import/1","lists":[{"name":"B","color":"c"},{"name":" A ","color":"c"}]}' > "$WORK/b.json"
run b "$D2" import "$WORK/b.json"
expect b 1 "" "error: a list named  A  already exists: nothing imported (importing twice would duplicate every item)"
# A participant the store holds is assignable without a declaration, and a
# declared one that exists is counted, not made again.
printf '{"format":"orvane-import/1","participants":[{"name":"Ann","type":"human"}],"lists":[{"name":"C","color":"c","items":[{"title":"y","assignee":"Ann"}]}]}' > "$WORK/c.json"
run c "$D2" import "$WORK/c.json"
expect c 0 "Imported: 1 participant(s), 1 list(s), 0 project(s), 1 item(s)." ""
[ "$(facts "$D2" | grep -c '"a":"kind","v":"participant"')" = 1 ] || fail "Ann was made twice"

# --as: every fact of the import names that participant; an unknown one
# creates nothing.
ann="$(facts "$D2" | python3 -c 'import json,sys
for l in sys.stdin:
    f=json.loads(l)
    if f["a"]=="kind" and f["v"]=="participant": print(f["e"])')"
printf '{"format":"orvane-import/1","group":"Work","lists":[{"name":"W","color":"c","items":[{"title":"z","links":[{"url":"https://example.com"}]}]}]}' > "$WORK/w.json"
before="$(facts "$D2" | wc -l)"
run asnone "$D2" import "$WORK/w.json" --as nobody
expect asnone 1 "" "error: invalid value for field “participant”: nobody is not a participant"
[ "$(facts "$D2" | grep -vc '"e":"access_point')" = "$(facts "$D2" | head -n "$before" | grep -vc '"e":"access_point')" ] ||
  fail "--as with an unknown participant created something"
run as "$D2" import "$WORK/w.json" --as "$ann"
expect as 0 "Imported into the group Work: 0 participant(s), 1 list(s), 0 project(s), 1 item(s)." ""
facts "$D2" | tail -n +"$((before + 1))" | python3 -c '
import json, sys
ann = sys.argv[1]
rows = [json.loads(l) for l in sys.stdin]
mine = [f for f in rows if not f["e"].startswith("access_point")]
assert len(mine) >= 9, len(mine)
assert all(f["by"] == ann for f in mine), [f["by"] for f in mine]' "$ann"

# A service is nobody an import speaks for.
"$(dirname "$RUNNER")/orvane-probe" store "$D2" write bridge kind '"participant"'
"$(dirname "$RUNNER")/orvane-probe" store "$D2" write bridge name '"qor-stavel"'
"$(dirname "$RUNNER")/orvane-probe" store "$D2" write bridge type '"service"'
count="$(facts "$D2" | wc -l)"
run asservice "$D2" import "$WORK/w.json" --as bridge
expect asservice 1 "" "error: qor-stavel is a service: only its own runner writes as it; nothing imported"
[ "$(facts "$D2" | wc -l)" = "$count" ] || fail "--as a service imported something"
# A later declaration of the same trimmed name replaces the type.
printf '{"format":"orvane-import/1","participants":[{"name":" Ann ","type":"human"},{"name":"Ann","type":"agent"}],"lists":[]}' > "$WORK/redeclared.json"
run redeclared "$WORK/d3" import "$WORK/redeclared.json"
expect redeclared 0 "Imported: 1 participant(s), 0 list(s), 0 project(s), 0 item(s)." ""
facts "$WORK/d3" | grep -q '"a":"type","v":"agent"' && ! facts "$WORK/d3" | grep -q '"a":"type","v":"human"' ||
  fail "the redeclared participant is not one agent"

# A participant another device stored with blanks around its name: the
# assignee written exactly so is that participant (no crash on a lookup).
D4="$WORK/d4"
mkdir -p "$D4/facts"
n=0
for av in 'kind "participant"' 'name " Bob "' 'type "human"'; do
  n=$((n + 1))
  printf '{"seq":%d,"dev":"dev-peer","ts":%d,"e":"p-bob","a":"%s","v":%s,"by":"access_point:dev-peer"}\n' \
    "$n" "$((1000 + n))" "${av%% *}" "${av#* }" >> "$D4/facts/dev-peer.jsonl"
done
printf '{"format":"orvane-import/1","lists":[{"name":"B","color":"c","items":[{"title":"for bob","assignee":" Bob "}]}]}' > "$WORK/bob.json"
run bob "$D4" import "$WORK/bob.json"
expect bob 0 "Imported: 0 participant(s), 1 list(s), 0 project(s), 1 item(s)." ""
facts "$D4" | grep -q '"a":"assignee","v":"p-bob"' || fail "the item is not assigned to the stored participant"

# Past the size limit a file is refused before it is read, from a pipe too;
# nothing is created.
truncate -s $((8 * 1024 * 1024 + 1)) "$WORK/huge.json"
run huge "$WORK/d5" import "$WORK/huge.json"
expect huge 1 "" "error: $WORK/huge.json: larger than the 8 MiB an import file may hold"
[ ! -e "$WORK/d5" ] || fail "a refused file made the data folder"
set +e
ORVANE_DATA_DIR="$WORK/d5" "$RUNNER" import <(head -c $((9 * 1024 * 1024)) /dev/zero) > "$WORK/pipe.out" 2> "$WORK/pipe.err"
rc=$?
set -e
[ "$rc" = 1 ] && grep -q ': larger than the 8 MiB an import file may hold$' "$WORK/pipe.err" ||
  fail "a pipe past the limit: $rc $(cat "$WORK/pipe.err")"
[ ! -e "$WORK/d5" ] || fail "a refused pipe made the data folder"

# Texts of the file reach the terminal escaped, each message on its line.
printf '{"format":"orvane-import/1","group":"G\\u001b[31m\\nX\\u009b","lists":[]}' > "$WORK/esc.json"
run esc "$WORK/d6" import "$WORK/esc.json"
expect esc 0 'Imported into the group G\x1b[31m\nX\u009b: 0 participant(s), 0 list(s), 0 project(s), 0 item(s).' ""
printf '{"format":"orvane-import/1","lists":[{"name":"L","color":"c","items":[{"title":"T\\n\\u001b]52;c;aGk=\\u0007","priority":"huge"}]}]}' > "$WORK/esc2.json"
run esc2 "$WORK/d6" import "$WORK/esc2.json"
expect esc2 1 "" 'error: T\n\x1b]52;c;aGk=\x07: invalid value for field “priority”: “huge” is not a priority'
echo "import: ok"
