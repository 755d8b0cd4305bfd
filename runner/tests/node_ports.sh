# Ports for the nodes a test starts. A port picked free can be taken by
# another process before the node binds it; a start whose bind found its
# port in use is made again on fresh ones (start_on).
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_on LOG READY ARGS...: runs ARGS in the background, stderr to LOG,
# each "@PORT" in ARGS a fresh free port (in PORTS, in order), until LOG
# holds a line matching READY; the process in LAST (and PIDS). Gives 1 when
# the process ended for another reason, or did not start in a minute.
start_on() {
  local log="$1" ready="$2" a p attempt
  shift 2
  for attempt in 1 2 3 4 5; do
    local argv=()
    PORTS=()
    for a in "$@"; do
      while [[ "$a" == *@PORT* ]]; do
        p="$(free_port)"
        PORTS+=("$p")
        a="${a/@PORT/$p}"
      done
      argv+=("$a")
    done
    "${argv[@]}" 2> "$log" &
    LAST=$!
    PIDS+=("$LAST")
    for _ in $(seq 1200); do
      grep -q "$ready" "$log" 2> /dev/null && return 0
      if ! kill -0 "$LAST" 2> /dev/null; then
        grep -q "Address already in use" "$log" && continue 2
        return 1
      fi
      sleep 0.05
    done
    return 1
  done
  return 1
}
