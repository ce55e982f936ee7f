#!/usr/bin/env bash
# Program-level check of the safe-delete guard: started by a supervising tool (its session
# variable set), the program's own deletion of its data-directory write probe lands in the
# home trash with its trash-info file; started without it, the probe is simply deleted.
#
# Usage: tests/guard/program_trash.sh <path of the built qelvan program>
# Without a display the program stops after preparing its data directory, which is all this
# check needs.
set -euo pipefail

program="$(realpath "$1")"
# /var/tmp is no temporary root for the guard (the environment below has no TMPDIR), so the
# data directory's deletions are diverted there.
scratch="$(mktemp -d /var/tmp/qelvan-guard-program-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "program_trash: $*" >&2
  for log in "$scratch"/*.out; do
    [ -f "$log" ] && { echo "--- $log" >&2; cat "$log" >&2; }
  done
  exit 1
}

# Runs the program with a private home and no display; extra NAME=value arguments are added.
run_program() {
  local name="$1" home="$2" data="$3"
  shift 3
  mkdir -p "$home"
  local status=0
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    QELVAN_HOME="$data" VAREN_TRASH_DIR="$scratch/no-trash-program" "$@" \
    timeout 120 "$program" >"$scratch/$name.out" 2>&1 || status=$?
  [ "$status" -ne 124 ] || fail "$name: the program did not stop within 120 s"
  [ -f "$data/config.json" ] || fail "$name: the data directory was not prepared"
  [ ! -e "$data/.qelvan_write_probe" ] || fail "$name: the write probe was left behind"
}

# With the session variable: the probe goes to the home trash.
home="$scratch/home"
data="$scratch/data"
report="$scratch/report.jsonl"
run_program guarded "$home" "$data" KORVANTIS_SESSION_ID=program-test \
  KORVANTIS_SAFE_DELETE_REPORT_PATH="$report"
trash="$home/.local/share/Trash"
[ -f "$trash/files/.qelvan_write_probe" ] || fail "guarded: no probe in $trash/files"
[ "$(cat "$trash/files/.qelvan_write_probe")" = ok ] || fail "guarded: the trashed probe changed"
info="$trash/info/.qelvan_write_probe.trashinfo"
[ -f "$info" ] || fail "guarded: no trash-info file"
[ "$(sed -n 1p "$info")" = "[Trash Info]" ] || fail "guarded: bad trash-info header"
[ "$(sed -n 2p "$info")" = "Path=$data/.qelvan_write_probe" ] || fail "guarded: bad Path line"
sed -n 3p "$info" | grep -Eq '^DeletionDate=[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}$' ||
  fail "guarded: bad DeletionDate line"
grep -Fq "{\"operation\":\"trash\",\"runtime\":\"python\",\"path\":\"$data/.qelvan_write_probe\"" \
  "$report" || fail "guarded: no report line for the probe"

# Without it: nothing is diverted.
plain_home="$scratch/plain-home"
run_program plain "$plain_home" "$scratch/plain-data"
[ ! -e "$plain_home/.local/share/Trash" ] || fail "plain: something went to the trash"

echo "program_trash: ok"
