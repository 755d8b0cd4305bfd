#!/usr/bin/env bash
# The open through the checkpoint as the program runs it, in a folder of
# three devices whose files sort before and after the runner's own: adds
# to the runner's file go on top of the checkpoint's tables, a line that
# shares an entity with a later file makes the open replay the records and
# say why (ORVANE_OPEN_REPORT), and the checkpoint written again after it
# is taken whole, as is the one an add with none leaves; an add after one
# of this runner's takes the runner's file on its receipt, unread, until
# another writer changes the file. Every listing is
# the one a journal load gives, long ordering keys and escaped titles
# among them.
set -euo pipefail

RUNNER="$(readlink -f "${1:?the orvane-runner program}")"
PROBE="$(readlink -f "${2:?the orvane-probe program}")"
WORK="$(mktemp -d "${TMPDIR:-/tmp}/orvane-open.XXXXXX")"
# A checkpoint writer may still be at work in it: a second try once it is done.
trap '[ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK" 2>/dev/null || { sleep 2; rm -rf "$WORK"; }' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$WORK/home" XDG_CACHE_HOME="$WORK/cache"
D="$WORK/data"
export ORVANE_DATA_DIR="$D"
mkdir -p "$HOME"

"$RUNNER" add seed > /dev/null
OWN="$(cd "$D/facts" && ls -- *.jsonl)"
python3 - "$D/facts" "$OWN" <<'PY'
import json, os, random, sys
facts, own = sys.argv[1], sys.argv[2]
tail = own[8:-6]
rng = random.Random(5)
for prefix in ("00000000", "ffffffff"):
    dev = prefix + tail
    with open(os.path.join(facts, dev + ".jsonl"), "w") as out:
        seq = 0
        order = list(range(3000))
        rng.shuffle(order)  # ids out of time order
        for i in order:
            ts = 1700000000000 + i * 1000
            e = "%012x-8001-%s-item" % (ts, prefix)
            # Some ordering keys led by runs of "z" around the length a fold
            # keeps as the run, some titles with quotes and other than ASCII.
            key = ("z" * (30 + i % 40) if i % 4 == 0 else "") + "a%d" % (i % 7)
            title = "%s task %d" % (prefix, i) + (' "caf\u00e9"' if i % 9 == 0 else "")
            for a, v in (("kind", "item"), ("type", "task"), ("title", title),
                         ("status", "ready"), ("order/inbox", key), ("deleted", False),
                         ("archived", i % 10 == 0)):
                seq += 1
                out.write(json.dumps({"seq": seq, "dev": dev, "ts": ts, "e": e, "a": a, "v": v,
                                      "by": "access_point:" + dev}, separators=(",", ":")) + "\n")
PY

# how ARGS...: the open's own line, the command's output to $WORK/out
how() { ORVANE_OPEN_REPORT=1 "$RUNNER" "$@" 2>&1 > "$WORK/out" | grep '^open: ' | sed 's/, [0-9]* journal bytes parsed.*$//'; }
# report ARGS...: the same, the open's whole line
report() { ORVANE_OPEN_REPORT=1 "$RUNNER" "$@" 2>&1 > "$WORK/out" | grep '^open: '; }
# The checkpoint is written by a process of its own after the command
# (for the folder at $D, or at the path given).
writer_runs() {
  local f
  for f in $(grep -lzsxF -- --renew-checkpoint /proc/[0-9]*/cmdline); do
    grep -qzsxF -- "${1:-$D}" "$f" && return 0
  done
  return 1
}
# Waits (up to a minute) for no writer of that folder to be left running.
writers_done() { for _ in $(seq 600); do writer_runs "$@" || break; sleep 0.1; done; }
# Wait for an open that takes the checkpoint whole with no writer left
# running: a writer a listing started while an earlier one still wrote
# could otherwise write it again later, over the adds that follow.
settled() {
  for _ in $(seq 600); do
    if ! writer_runs && [ "$(how list)" = "open: checkpoint tables (records given back as decoded), 0 facts put on top" ]; then
      writer_runs || return 0
    fi
    sleep 0.1
  done
  fail "no checkpoint taken whole: $(how list)"
}
# The journal's own listing takes a cache of its own each time: its
# checkpoint is written there by a child once the listing is done, so none
# is ever read, and none removed while being written.
journal_lists=0
same_as_journal() {  # WHAT
  "$RUNNER" list > "$WORK/ckpt.out"
  journal_lists=$((journal_lists + 1))
  XDG_CACHE_HOME="$WORK/none.$journal_lists" "$RUNNER" list > "$WORK/journal.out"
  cmp -s "$WORK/ckpt.out" "$WORK/journal.out" || fail "$1: the listing is not the journal's"
}

[ "$(how list)" = "open: journal (no checkpoint)" ] || fail "first open: $(how list)"
settled
for i in 1 2 3; do
  got="$(how add "added $i")"
  # The records are held while lines before other files' could send the
  # open back to them.
  given=""
  [ "$i" = 1 ] && given=" (records given back as decoded)"
  want="open: checkpoint tables$given, $(((i - 1) * 6)) facts put on top"
  [ "$got" = "$want" ] || fail "add $i: [$got] wanted [$want]"
done
same_as_journal "after adds"
grep -q "added 3" "$WORK/ckpt.out" || fail "the last add is not listed"
[ "$(wc -l < "$WORK/ckpt.out")" -gt 5000 ] || fail "too few rows listed"

# A line of the runner's file on an entity of the device sorted after it.
python3 - "$D/facts/$OWN" <<'PY'
import json, sys
path = sys.argv[1]
last = json.loads(open(path).read().splitlines()[-1].lstrip("\t"))
last.update(seq=last["seq"] + 1, e="%012x-8001-ffffffff-item" % (1700000000000 + 7000), a="title", v="renamed")
open(path, "a").write(json.dumps(last, separators=(",", ":")) + "\n")
PY
got="$(how list)"
[ "$got" = "open: checkpoint records replayed (an appended fact's entity has facts in a later file)" ] ||
  fail "shared entity: $got"
grep -q "renamed" "$WORK/out" || fail "the renamed task is not listed"
same_as_journal "after a replay"
settled
same_as_journal "after the checkpoint was written again"

# An add that had to fold the journal leaves the checkpoint to be written
# once its item is made: the add is in it.
rm -rf "$XDG_CACHE_HOME"
[ "$(how add "added after the cache went")" = "open: journal (no checkpoint)" ] || fail "add with no checkpoint"
for _ in $(seq 600); do
  compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt" > /dev/null && break
  sleep 0.1
done
# Written through a temporary file and a rename: whole once it is there.
got="$(how list)"
[ "$got" = "open: checkpoint tables (records given back as decoded), 0 facts put on top" ] ||
  fail "the add's checkpoint: $got"
grep -q "added after the cache went" "$WORK/out" || fail "the add is not in the checkpoint's listing"
same_as_journal "after an add wrote the checkpoint"

# A device file copied over with the same bytes is digested, and the open
# writes the checkpoint again; the next one takes the file by its stat.
settled
BIG="$D/facts/00000000${OWN:8}"
cp "$BIG" "$BIG.copy" && mv "$BIG.copy" "$BIG"
digested() { ORVANE_OPEN_REPORT=1 "$RUNNER" list 2>&1 > /dev/null | grep -o '[0-9]* digested$' | cut -d' ' -f1; }
[ "$(digested)" -gt 0 ] || fail "a copied file was not digested"
sleep 0.2
for _ in $(seq 600); do [ "$(digested)" = 0 ] && break; sleep 0.1; done
[ "$(digested)" = 0 ] || fail "the checkpoint written again still digests the copied file"
same_as_journal "after a file was copied over"

# The whole folder copied (cp -a: every file a new inode, its times kept)
# to the path its checkpoint is for: the first add digests every covered
# file and writes its receipt, which the next add takes them on, unread;
# no checkpoint is written again between. In another such copy a byte
# changed within a covered file, its length and time kept, is found.
settled
mv "$D" "$D.orig"
cp -a "$D.orig" "$D"
sleep 0.2  # the copies' change times well past the stat's granularity
got="$(report add "on a fresh copy")"
case "$got" in *" 0 journal bytes parsed, "*[1-9]*" digested") ;; *) fail "the first add on a fresh copy: $got" ;; esac
writers_done
got="$(report add "on the fresh copy again")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the second add on a fresh copy: $got" ;; esac
same_as_journal "after adds on a fresh copy"
rm -rf "$D"
cp -a "$D.orig" "$D"
python3 - "$D/facts/00000000${OWN:8}" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.index(b"00000000 task 1234") + len("00000000 task 1")
data[at] = ord("9")
open(path, "r+b").write(data)
PY
touch -r "$D.orig/facts/00000000${OWN:8}" "$D/facts/00000000${OWN:8}"
sleep 0.2
got="$(how list)"
[ "$got" = "open: journal (checkpoint refused: a journal file was rewritten)" ] || fail "a byte changed in a copy: $got"
grep -q "00000000 task 1934" "$WORK/out" || fail "the changed title is not listed"
same_as_journal "after a byte changed in a fresh copy"
rm -rf "$D"
mv "$D.orig" "$D"

# The runner's own appends leave a receipt beside the checkpoint: the next
# process takes its file's covered bytes on it, unread, and folds only the
# lines since. Another writer's append after ours sends the open back to
# digesting the file; a rewrite in place past the clock's tick is found.
settled
sleep 0.2
"$RUNNER" add "receipt 0" > /dev/null
for i in 1 2 3; do
  got="$(report add "receipt $i")"
  case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "add $i on the receipt: $got" ;; esac
done
same_as_journal "after adds on the receipt"
python3 - "$D/facts/$OWN" <<'PY'
import json, sys
path = sys.argv[1]
last = json.loads(open(path).read().splitlines()[-1].lstrip("\t"))
last.update(seq=last["seq"] + 1, a="title", v="written by another")
open(path, "a").write(json.dumps(last, separators=(",", ":")) + "\n")
PY
got="$(report list)"
case "$got" in *"receipt refused: a journal file changed since the receipt, "*" digested") ;; *) fail "after another writer: $got" ;; esac
[ "$(echo "$got" | grep -o '[0-9]* digested$' | cut -d' ' -f1)" -gt 0 ] || fail "the file another wrote to was not digested: $got"
grep -q "written by another" "$WORK/out" || fail "the other writer's title is not listed"
same_as_journal "after another writer appended to the runner's file"
sleep 0.2
"$RUNNER" add "receipt again" > /dev/null
got="$(report add "on the new receipt")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the receipt after a digest: $got" ;; esac
# A serving process holding the folder open and a command side by side:
# the command's add leaves its receipt, the serving process's append after
# it starts from a stat it did not know, and the next open digests again.
DEV="$(tail -n 1 "$D/facts/$OWN" | python3 -c 'import json, sys; print(json.loads(sys.stdin.read().lstrip("\t"))["dev"])')"
CK="$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")"
mkfifo "$WORK/hold.in"
"$PROBE" checkpoint hold "$D" "$CK" "$DEV" < "$WORK/hold.in" > "$WORK/hold.out" 2>&1 &
HOLD=$!
exec 7> "$WORK/hold.in"
for _ in $(seq 1200); do grep -q '^open ' "$WORK/hold.out" && break; sleep 0.05; done
grep -q '^open [1-9][0-9]* 0$' "$WORK/hold.out" || fail "the serving process's open: $(cat "$WORK/hold.out")"
got="$(report add "beside the serving process")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the command beside the serving process: $got" ;; esac
echo "written by the serving process" >&7
for _ in $(seq 1200); do grep -q '^appended' "$WORK/hold.out" && break; sleep 0.05; done
grep -q '^appended' "$WORK/hold.out" || fail "the serving process's append: $(cat "$WORK/hold.out")"
got="$(report list)"
case "$got" in *"receipt refused: a journal file changed since the receipt, "*" digested") ;; *) fail "after the serving process's append: $got" ;; esac
[ "$(echo "$got" | grep -o '[0-9]* digested$' | cut -d' ' -f1)" -gt 0 ] || fail "not digested after the serving process's append: $got"
same_as_journal "after the serving process appended"
exec 7>&-
wait "$HOLD" || fail "the serving process ended badly: $(cat "$WORK/hold.out")"
sleep 0.05
python3 - "$D/facts/$OWN" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.index(b'"ts":') + 5 + 12  # a digit of the first line's time
data[at] = ord("1") if data[at] != ord("1") else ord("2")
open(path, "r+b").write(data)
PY
got="$(how list)"
[ "$got" = "open: journal (checkpoint refused: a journal file was rewritten)" ] || fail "a rewrite after the receipt: $got"
same_as_journal "after the runner's file was rewritten in place"

# Right after an add left its receipt, the runner's file removed and
# written anew (a sync client's way; the file system may give it the same
# inode number) at the same length, a covered title changed and the
# modification time put back: only its change time tells, and it is found.
settled
sleep 0.2
"$RUNNER" add "before the file is written anew" > /dev/null
got="$(report add "on the receipt before the file is written anew")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the add before the file is written anew: $got" ;; esac
python3 - "$D/facts/$OWN" <<'PY'
import os, sys
path = sys.argv[1]
st = os.stat(path)
data = open(path, "rb").read()
assert data.count(b'"v":"seed"') == 1
data = data.replace(b'"v":"seed"', b'"v":"seeD"')
os.unlink(path)
with open(path, "xb") as out:
    out.write(data)
os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
PY
got="$(how list)"
[ "$got" = "open: journal (checkpoint refused: a journal file was rewritten)" ] || fail "the file written anew: $got"
grep -q "seeD" "$WORK/out" || fail "the changed title is not listed"
same_as_journal "after the runner's file was written anew"

# A device file whose modification time lies ahead of the clock (copied
# from a machine whose clock ran ahead, its times kept) is digested once,
# and the checkpoint written again takes it by its stat, as any settled
# file: its change time, the system's own, says it changed well before.
settled
touch -d "+1 day" "$BIG"
sleep 0.2
[ "$(digested)" -gt 0 ] || fail "a file with its time set ahead was not digested"
writers_done
for _ in $(seq 100); do [ "$(digested)" = 0 ] && break; sleep 0.1; done
[ "$(digested)" = 0 ] || fail "a file with its time ahead of the clock is digested at every open"
same_as_journal "after a file's time was set ahead"

# The data folder moved away, added to there, and moved back: its
# checkpoint and receipt, named from its path, are older than its files.
settled
sleep 0.2
"$RUNNER" add "before the folder moved" > /dev/null
mv "$D" "$D.away"
ORVANE_DATA_DIR="$D.away" XDG_CACHE_HOME="$WORK/away-cache" "$RUNNER" add "while the folder was away" > /dev/null
# That add's checkpoint writer, for the other path, done first.
writers_done "$D.away"
mv "$D.away" "$D"
same_as_journal "after the folder was moved back"
grep -q "while the folder was away" "$WORK/ckpt.out" || fail "the add made while the folder was away is not listed"

# A serving node's writes through HTTP are group-committed: their receipt
# is written once their flush is done, so the first command after the node
# takes the node's file on it, unread. Another writer's line between two
# of the node's writes leaves its last write unvouched, and the next open
# digests the file again.
# node_writes ARGS...: runner/tests/node_writes.py on the folder.
node_writes() { python3 "$(dirname "$0")/node_writes.py" "$WORK" "$RUNNER" "$PROBE" "$D" "$@"; }
KEY="$(node_writes --new-key "by the node 0")" || fail "the node's first writes"
NODE_FILE="$D/facts/$(cat "$D/local-mcp.id").jsonl"
[ -f "$NODE_FILE" ] || fail "no file of the node's own: $NODE_FILE"
# The node's file covered by a checkpoint, and settled.
"$RUNNER" list > /dev/null
"$PROBE" checkpoint write "$D" "$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")" > /dev/null
settled
sleep 0.2
node_writes --key "$KEY" "by the node 1" "by the node 2" "by the node 3" || fail "the node's writes"
got="$(report add "after the node")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the first add after the node's writes: $got" ;; esac
same_as_journal "after the node's writes"
for i in 0 1 2 3; do grep -q "by the node $i" "$WORK/ckpt.out" || fail "the node's write $i is not listed"; done
# No checkpoint writer of the commands before still at work: one that ends
# after the node's writes replaces the checkpoint their receipt was written
# against, and the next open refuses that receipt for another reason.
writers_done
node_writes --key "$KEY" --between "$NODE_FILE" "by the node 4" "by the node 5" || fail "the node's writes beside another writer"
got="$(report add "after another writer beside the node")"
case "$got" in *"receipt refused: a journal file changed since the receipt, "*" digested") ;; *) fail "after another writer beside the node: $got" ;; esac
[ "$(echo "$got" | grep -o '[0-9]* digested$' | cut -d' ' -f1)" -gt 0 ] || fail "not digested after another writer beside the node: $got"
same_as_journal "after another writer beside the node"
grep -q "by the node 5" "$WORK/ckpt.out" || fail "the node's write after the other writer's line is not listed"
"$PROBE" checkpoint write "$D" "$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")" > /dev/null
# The node killed with calls of a group in flight: what of them reached the
# file is listed as the journal has it, whether the group's receipt was
# written or not, and so after the next node's writes.
settled
sleep 0.2
node_writes --key "$KEY" --kill-mid $(seq -f "cut-off-%g" 1 12) || fail "the node killed mid-group"
"$RUNNER" add "after the node was killed" > /dev/null
same_as_journal "after the node was killed mid-group"
grep -q "cut-off-" "$WORK/ckpt.out" || fail "no call answered before the kill is listed"
# Again no checkpoint writer at work under the node's writes.
writers_done
node_writes --key "$KEY" "by the node after the kill" || fail "the node's writes after the kill"
got="$(report add "after the node after the kill")"
case "$got" in *" taken on the receipt, 0 digested") ;; *) fail "the first add after the node's writes after a kill: $got" ;; esac
same_as_journal "after the node's writes after a kill"
grep -q "by the node after the kill" "$WORK/ckpt.out" || fail "the node's write after the kill is not listed"
"$PROBE" checkpoint write "$D" "$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")" > /dev/null

# Runners adding at once (each but one on a device slot of its own), a
# serving process appending between their rounds as the runner's device,
# and a checkpoint written again and again meanwhile, so receipts are
# written while the checkpoint they name is replaced: every open after
# gives the journal's listing, every add listed.
settled
CK="$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")"
rm -f "$WORK/hold.in"
mkfifo "$WORK/hold.in"
"$PROBE" checkpoint hold "$D" "$CK" "$DEV" < "$WORK/hold.in" > "$WORK/hold.out" 2>&1 &
HOLD=$!
exec 7> "$WORK/hold.in"
"$PROBE" checkpoint loop "$D" "$CK" 2> "$WORK/loop.err" &
LOOP=$!
for round in 1 2 3; do
  # Not beside the adds: the probe holds no device slot, and one add takes
  # the runner's device, whose second writer is refused.
  echo "held $round" >&7
  for _ in $(seq 1200); do [ "$(grep -c '^appended' "$WORK/hold.out")" = "$round" ] && break; sleep 0.05; done
  adds=()
  for i in 1 2 3 4; do
    "$RUNNER" add "at once $round.$i" > /dev/null &
    adds+=($!)
  done
  for p in "${adds[@]}"; do wait "$p" || fail "an add at once failed"; done
  same_as_journal "after adds at once, round $round"
done
kill "$LOOP"
wait "$LOOP" 2> /dev/null || true
exec 7>&-
wait "$HOLD" || fail "the serving process ended badly: $(cat "$WORK/hold.out")"
[ "$(grep -c '^appended' "$WORK/hold.out")" = 3 ] || fail "the serving process's appends: $(cat "$WORK/hold.out")"
same_as_journal "after the checkpoint writer stopped"
for round in 1 2 3; do
  for i in 1 2 3 4; do grep -q "at once $round.$i" "$WORK/ckpt.out" || fail "add $round.$i at once is not listed"; done
done

# An add whose write fails part way (the file size limit reached inside
# it) is cut back whole: the next open and the add after it list as the
# journal does.
sizes() { stat -c '%n %s' "$D"/facts/*.jsonl; }
sizes > "$WORK/sizes.before"
LONG="$(printf 'w%.0s' $(seq 3000))"
if ( ulimit -f $(($(stat -c %s "$D/facts/$OWN") / 1024 + 1)); trap '' XFSZ; exec "$RUNNER" add "$LONG" ) > /dev/null 2>&1; then
  fail "an add past the file size limit went through"
fi
sizes | cmp -s - "$WORK/sizes.before" || fail "an add that failed part way left bytes behind"
same_as_journal "after an add that failed part way"
"$RUNNER" add "after the failed add" > /dev/null
same_as_journal "after the add after a failed one"
grep -q "after the failed add" "$WORK/ckpt.out" || fail "the add after a failed one is not listed"
# A tail this short asks for no new checkpoint: one written here.
"$PROBE" checkpoint write "$D" "$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")" > /dev/null

# A checkpoint in the format before this one (its version word 9) is
# refused and counted so; the open folds the journal and writes it anew.
settled
CK="$(compgen -G "$XDG_CACHE_HOME/orvane/*.ckpt")"
printf '\x09' | dd of="$CK" bs=1 seek=8 conv=notrunc status=none
got="$(how list)"
[ "$got" = "open: journal (checkpoint refused: other version)" ] || fail "an older checkpoint: $got"
same_as_journal "after an older checkpoint was refused"
settled
got="$(how list)"
[ "$got" = "open: checkpoint tables (records given back as decoded), 0 facts put on top" ] ||
  fail "the checkpoint written after an older one: $got"

# That writer is a process of its own holding none of the add's
# descriptors: an add right after one takes the same device slot, and so
# writes to the same file.
rm -rf "$XDG_CACHE_HOME"
files_before="$(ls "$D/facts" | wc -l)"
"$RUNNER" add "added with no checkpoint again" > /dev/null
"$RUNNER" add "added beside the writer" > /dev/null
[ "$(ls "$D/facts" | wc -l)" = "$files_before" ] || fail "an add beside the checkpoint's writer took another device"
same_as_journal "after an add beside the writer"
grep -q "added beside the writer" "$WORK/ckpt.out" || fail "the add beside the writer is not listed"
echo "open checkpoint test: ok"
