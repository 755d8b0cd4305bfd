# The peer's side of the benches (sourced): the tools installed when
# missing (bench only), and a peer data folder of given tasks whose `list`
# report shows what the runner's list shows, in creation order.

# peer_need tools...: installs Taskwarrior and the given tools if missing.
peer_need() {
  local need=() tool
  command -v task >/dev/null || need+=(taskwarrior)
  for tool in "$@"; do
    case $tool in
      /usr/bin/time) [[ -x /usr/bin/time ]] || need+=(time) ;;
      *) command -v "$tool" >/dev/null || need+=("$tool") ;;
    esac
  done
  ((${#need[@]})) || return 0
  local as_root=()
  ((EUID == 0)) || as_root=(sudo)
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need[@]}"
}

# peer_folder dir tasks.json: $dir/taskrc and $dir/task holding the tasks.
# No prompts, no news, unbounded width when writing to a file.
peer_folder() {
  local dir=$1
  mkdir -p "$dir/task"
  cat >"$dir/taskrc" <<RC
data.location=$dir/task
confirmation=off
verbose=new-id
news.version=2.6.0
defaultwidth=0
color=off
hooks=off
report.list.columns=uuid,status,description,priority
report.list.labels=ID,Status,Description,Priority
report.list.sort=entry+
report.list.filter=status:pending
RC
  TASKRC="$dir/taskrc" task import "$2" >/dev/null 2>&1
}
