#!/usr/bin/env bash
# Program-level check of the safe-delete guard through the API: the real program, started by a
# supervising tool (session variable set) under Xvfb, receives an attachment upload; deleting
# the attachment through the API must move the stored file to the home trash, not destroy it.
#
# Usage: tests/guard/program_attachment_trash.sh <path of the built qelvan program>
set -euo pipefail

program="$(realpath "$1")"
# /var/tmp is no temporary root for the guard (no TMPDIR below), so deletions are diverted.
scratch="$(mktemp -d /var/tmp/qelvan-guard-api-XXXXXX)"
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "program_attachment_trash: $*" >&2; cat "$scratch/app.out" >&2 2>/dev/null; exit 1; }
json_field() { python3 -c 'import json,sys; print(json.load(sys.stdin)'"$1"')'; }

exec 3>"$scratch/display"
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || fail "Xvfb did not start"

home="$scratch/home"
data="$scratch/data"
mkdir -p "$home"
env -i PATH=/usr/bin:/bin HOME="$home" XDG_DATA_HOME="$home/.local/share" \
  DISPLAY=":$(head -n1 "$scratch/display")" QELVAN_HOME="$data" \
  QELVAN_INITIAL_PASSWORD="attach-test-password" VAREN_TRASH_DIR="$scratch/no-trash-program" \
  KORVANTIS_SESSION_ID=attachment-test "$program" >"$scratch/app.out" 2>&1 &
app_pid=$!

url=""
for _ in $(seq 300); do
  url="$(grep -o 'http://127.0.0.1:[0-9]*/' "$data/logs/app.log" 2>/dev/null | head -n1)" || true
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || fail "the program did not report its address"

api() {  # method path [json body]
  curl -sS -X "$1" -H "Authorization: Bearer ${token:-}" -H 'Content-Type: application/json' \
    ${3:+--data "$3"} "${url}${2#/}"
}
token="$(api POST /api/login '{"username":"manager","password":"attach-test-password"}' | json_field '["token"]')"
case_id="$(api POST /api/cases '{"caseNo":"TRASH-1","insured":"测试","recoverTarget":1000}' | json_field '["case"]["id"]')"
content="$(printf '证据原件' | base64)"
attachment_id="$(api POST "/api/cases/$case_id/attachments" \
  "{\"filename\":\"起诉状.pdf\",\"content\":\"$content\"}" | json_field '["attachment"]["id"]')"
stored="$(find "$data/files" -type f -name '*_起诉状.pdf')"
[ -n "$stored" ] || fail "the upload was not stored"

api DELETE "/api/cases/$case_id/attachments/$attachment_id" | grep -q '"ok":true' || fail "delete refused"
[ ! -e "$stored" ] || fail "the stored file is still in place"
trash="$home/.local/share/Trash"
trashed="$trash/files/$(basename "$stored")"
[ -f "$trashed" ] || fail "the attachment is not in $trash/files"
[ "$(cat "$trashed")" = "证据原件" ] || fail "the trashed attachment changed"
grep -q "^Path=" "$trash/info/$(basename "$stored").trashinfo" || fail "no trash-info file"
echo "attachment deleted through the API is in the trash: $trashed"
