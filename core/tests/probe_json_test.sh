#!/usr/bin/env bash
# orvane-probe json and fact, driven from the shell as outside checks do.
set -u
probe="$1"
fails=0
check() {  # verb input expected
  local got
  got=$(printf '%s\n' "$2" | "$probe" "$1")
  if [ "$got" != "$3" ]; then
    echo "FAIL: $1 <<< $2"
    echo "  expected: $3"
    echo "  got:      $got"
    fails=$((fails + 1))
  fi
}
check fact '{"seq":1,"dev":"d","ts":-1,"e":"x","a":"tag/a","v":{"b":1,"a":1.0},"by":""}' \
  '{"seq":1,"dev":"d","ts":-1,"e":"x","a":"tag/a","v":{"a":1.0,"b":1},"by":""}'
check fact '{"seq":1,"seq":2}' 'duplicate field `seq` at line 1 column 14'
check fact '[1,"d",2,"e","a"]' 'invalid length 5, expected struct Fact with 9 elements at line 1 column 17'
check fact '{"seq":1.5,"dev":"d","ts":1,"e":"x","a":"a","v":1}' 'invalid type: floating point `1.5`, expected u64 at line 1 column 10'
check fact '[' 'EOF while parsing a list at line 1 column 1'
check fact '{"seq":1,' 'EOF while parsing a value at line 1 column 9'
check fact '{"seq":1,"dev":[1]}' 'invalid type: sequence, expected a string at line 1 column 15'
check fact '{"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":null,"ses":null}' '{"seq":1,"dev":"d","ts":1,"e":"x","a":"a","v":null,"by":""}'
check json '{"z":[1,1.0,1e15,1e16,1e20,1.5e300,0.00001,1e-7],"a":"\u0001"}' \
  '{"a":"\u0001","z":[1,1.0,1000000000000000.0,1e16,1e20,1.5e300,0.00001,1e-7]}'
check json '[1,2' 'EOF while parsing a list at line 1 column 4'
check json '[' 'EOF while parsing a list at line 1 column 1'
check json '[[' 'EOF while parsing a list at line 1 column 2'
check json '{"a":1,' 'EOF while parsing a value at line 1 column 7'
check json '{"a":1' 'EOF while parsing an object at line 1 column 6'
check json '{} {}' 'trailing characters at line 1 column 4'
check json "$(printf '%0.s[' $(seq 129))" 'recursion limit exceeded at line 1 column 129'
# Input that ends without a line feed reads the same.
for c in '[|EOF while parsing a list at line 1 column 1' '{"a":1,|EOF while parsing a value at line 1 column 7'; do
  got=$(printf '%s' "${c%%|*}" | "$probe" json)
  [ "$got" = "${c#*|}" ] || { echo "FAIL: no line feed: ${c%%|*}: $got"; fails=$((fails + 1)); }
done
# Several lines, one answer each, in order.
got=$(printf '1\n"x"\nnull\n' | "$probe" json | tr '\n' ' ')
[ "$got" = '1 "x" null ' ] || { echo "FAIL: lines: $got"; fails=$((fails + 1)); }
if [ "$fails" -ne 0 ]; then echo "$fails failed"; exit 1; fi
echo "probe json/fact: all passed"
