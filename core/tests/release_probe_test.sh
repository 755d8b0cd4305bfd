#!/usr/bin/env bash
# orvane-probe release-fetch and release, driven from the shell: the
# requests of a reading with their headers in order, a refused answer asked
# again, and release operations on a data folder.
set -u
probe="$1"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fails=0
expect() {  # what got expected
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    echo "  expected: $3"
    echo "  got:      $2"
    fails=$((fails + 1))
  fi
}

out=$(printf '%s\n' '{"status":404,"body":""}' '{"status":401,"body":"{}"}' '{"status":404,"body":""}' \
  '{"status":200,"body":"[]"}' | "$probe" release-fetch acme/shop v1.4.0 1700000000000)
expect "request count" "$(grep -c '"method":"GET"' <<<"$out")" 4
expect "unauthorized" "$(sed -n 3p <<<"$out")" "sync: github_unauthorized"
expect "asked again" "$(sed -n 2p <<<"$out")" "$(sed -n 4p <<<"$out")"
expect "headers in order" "$(sed -n 1p <<<"$out" | grep -o '"headers":\[\["Accept"[^]]*\],\["X-GitHub-Api-Version","2022-11-28"\],\["Authorization"' | wc -l)" 1
expect "paths" "$(grep -o 'api.github.com[^"]*' <<<"$out" | tr '\n' ' ')" \
  "api.github.com/repos/acme/shop/git/matching-refs/tags/ api.github.com/repos/acme/shop/git/matching-refs/heads/release/ api.github.com/repos/acme/shop/git/matching-refs/heads/release/ api.github.com/repos/acme/shop/releases?per_page=100 "
expect "state" "$(tail -n 1 <<<"$out" | grep -o '"fetched_at":1700000000000')" '"fetched_at":1700000000000'

expect "next" "$("$probe" release "$dir" next '{"tag":null,"commits":[{"sha":"a","commit":{"message":"feat!: x"}}]}')" \
  '{"major":"1.0.0","minor":"0.1.0","patch":"0.0.1","proposed":"minor","ticket":null,"version":"v0.1.0","why":"breaking"}'
expect "shells" "$("$probe" release "$dir" notes '{"text":"## Release note\nEN: a\nFR: b\nShells: web, android"}' | grep -o '"message":"[^"]*"')" \
  '"message":"Invalid Shells: android. Valid names: ios, macos, web, windows, engine."'

for row in 'owner kind "participant"' 'owner type "human"' 'agent kind "participant"' 'agent type "agent"' \
  'rel kind "item"' 'rel type "release"' 'rel title "v1.2.0"' 'rel assignee "owner"'; do
  set -- $row
  "$probe" store "$dir" write "$1" "$2" "$3" || fails=$((fails + 1))
done
set -- "$probe"
expect "forced GO by an agent" "$("$probe" release "$dir" --as agent --key-kind agent forced-go '{"release":"rel","candidate":"v1.2.0-rc.1"}')" \
  "error: invalid value for field “author”: only a person may force a release's GO, never an agent"
"$probe" release "$dir" --as owner --key-kind person forced-go '{"release":"rel","candidate":" v1.2.0-rc.1 "}' >/dev/null ||
  fails=$((fails + 1))
view=$("$probe" release "$dir" view '{"id":"rel","state":{"repo":"a/b","version":"1.2.0","candidates":[],"runs":[],"fetched_at":0}}')
expect "view" "$(grep -o '"force_requested":"[^"]*"\|"phase":"[^"]*"\|"status":"[^"]*"' <<<"$view" | tr '\n' ' ')" \
  '"force_requested":"v1.2.0-rc.1" "phase":"cut" "status":"packaged" '

for row in 'st kind "item"' 'st type "release_step"' 'st parent "rel"' \
  'st release_step {"kind":"consolidation","candidate":"v1.2.0-rc.1"}'; do
  set -- $row
  "$probe" store "$dir" write "$1" "$2" "$3" || fails=$((fails + 1))
done
set -- "$probe"
expect "panel" "$("$probe" release "$dir" panel '{"step":"st"}')" '{"candidate":"v1.2.0-rc.1","findings":[],"item":"st","request":null}'
expect "panel of nothing" "$("$probe" release "$dir" panel '{"step":"nope"}' | head -c 6)" "error:"
expect "document of nothing" "$("$probe" release "$dir" document '{"request":"nope"}')" "error: no such verdict request"
expect "stavel of nothing" "$("$probe" release "$dir" stavel '{"project":"nope"}' | head -c 6)" "error:"

[ "$fails" -eq 0 ] || exit 1
echo "release probe: all passed"
