#!/usr/bin/env bash
# The `./run demo` walk-through: one learner goes through the whole app flow
# against ivra-server on free loopback ports, without any input.
#
#   scripts/demo.sh BUILD_DIR      (./run demo passes build/release)
#
# It starts ivra-server with a fresh random application secret, sets up a
# data folder in a temporary directory, and runs `ivra` step by step, each
# command shown before its output: start-up, sync, course list and search,
# download with progress, a practice run with right and wrong answers,
# results waiting, result upload, statistics, then the catalogue's second
# revision (a second sync reports the changed and the removed items, and an
# update fetches only the changed files), a sync against a failing server
# that leaves the catalogue usable, with the cause of the failure, then the
# account server: sign-in, notices and the comments on the learner's results
# (fetched, read, a read report the server cannot take and that is sent
# again), an access token that runs out and is refreshed without the learner
# noticing, and sign-out. At the end it prints the line that puts the two
# programs on the PATH, for trying the commands by hand. The server is stopped
# and the temporary directory removed on every exit, also on Ctrl-C or a
# failing step.
set -euo pipefail

BUILD=${1:?usage: scripts/demo.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
IVRA_BIN=$BUILD/app/ivra
SERVER_BIN=$BUILD/server/ivra-server
for b in "$IVRA_BIN" "$SERVER_BIN"; do
  [ -x "$b" ] || { echo "demo: $b is missing; build first (./run demo builds it)" >&2; exit 1; }
done
command -v curl >/dev/null || { echo "demo: curl is needed for the server's admin switches" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/ivra-demo.XXXXXX")
SERVER_PID=
cleanup() {
  local status=$?
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- the server -------------------------------------------------------------
export IVRA_APP_ID=ivra-demo
IVRA_APP_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export IVRA_APP_SECRET
# The admin endpoints have a secret of their own, which only the server and
# this script know (ivra never needs it).
ADMIN_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export IVRA_ADMIN_SECRET=$ADMIN_SECRET
# shellcheck source=server.sh
. "$(dirname "$0")/server.sh"
start_ivra_server "$SERVER_BIN" "$WORK/server" --port 0 --media-port 0 --log "$WORK/server.log"
unset IVRA_ADMIN_SECRET

# The admin switches of the server (catalogue revision, fault rules, notices).
# The secrets reach curl as a config on its standard input, never on its
# command line, which every local user can read.
admin_reply() {  # path field=value...: prints the reply
  local path=$1; shift
  local args=(-sS -f -K -)
  local f
  for f in "$@"; do args+=(--data-urlencode "$f"); done
  printf 'data-urlencode = "app_id=%s"\ndata-urlencode = "app_secret=%s"\ndata-urlencode = "admin_secret=%s"\n' \
    "$IVRA_APP_ID" "$IVRA_APP_SECRET" "$ADMIN_SECRET" | curl "${args[@]}" "${API}${path}"
}
admin() { admin_reply "$@" >/dev/null; }

# --- the transcript -----------------------------------------------------------
export IVRA_DATA_DIR=$WORK/learner
if [ -t 1 ]; then BOLD=$'\e[1m'; DIM=$'\e[2m'; OFF=$'\e[0m'; else BOLD=; DIM=; OFF=; fi
step() { printf '\n%s== %s%s\n' "$BOLD" "$*" "$OFF"; }
note() { printf '%s%s%s\n' "$DIM" "$*" "$OFF"; }
ivra() {
  printf '%s$ ivra %s%s\n' "$BOLD" "$*" "$OFF"
  "$IVRA_BIN" "$@"
}
# A command that is meant to fail: shows its exit code instead of stopping.
ivra_failing() {
  printf '%s$ ivra %s%s\n' "$BOLD" "$*" "$OFF"
  local status=0
  "$IVRA_BIN" "$@" 2>&1 || status=$?
  note "(exit code $status)"
  [ "$status" -ne 0 ] || { echo "demo: expected this step to fail" >&2; exit 1; }
}

printf '%sivra demo%s: ivra-server on %s (media %s), data folder %s\n' "$BOLD" "$OFF" "$API" "$MEDIA" "$IVRA_DATA_DIR"
note "Learner 1 of the sample catalogue; the application secret is random for this run and never shown."

step "1. Start-up: data folder, database from the template, settings"
ivra --server "$API" init
ivra settings --video-auto-play off

step "2. Sync the catalogue"
ivra sync

step "3. Courses: the list and a search"
ivra courses
ivra courses --search "travel polite" --order title --direction asc
ivra contents --course 1

step "4. Download a content item"
ivra download 1

step "5. Practice: the listen mode, answers read from a file (right, wrong, close, an alternative)"
cat >"$WORK/answers.txt" <<'EOF'
morning
good
sea
soon
EOF
note "answers: morning / good / sea / soon"
ivra practice 1 --mode listen --answers "$WORK/answers.txt"

step "6. Results waiting for upload"
ivra results

step "7. Upload the results"
ivra results sync

step "8. Statistics and graph data from the server"
ivra stats

step "9. The catalogue's second revision: changed stamps, one item withdrawn"
admin admin/revision revision=2
note "(the server now serves revision 2)"
ivra sync
ivra contents

step "10. Update: only the changed files are fetched"
ivra update

step "11. A failing server: the sync fails, the catalogue on the device stays usable"
admin admin/fault status=503 prefix=/zindra/zindra_api_v2/get_zindra_data_without_lesson
ivra_failing sync
ivra courses --search food
admin admin/fault/clear

step "12. Sign in to the account server"
export IVRA_ACCOUNT_SERVER=$ACCOUNT
note "(learner nok; the password goes on standard input and is never shown)"
printf 'practice123\n' | ivra login nok --password-stdin

step "13. Notices: the first fetch, two new ones, an older one by its id, all read"
ivra notices
admin admin/notice crs_id=1 "mn_message=Class moved to Friday this week. สัปดาห์นี้ย้ายเรียนเป็นวันศุกร์" \
  "mn_created_by=Ajarn Malee"
admin admin/notice crs_id=2 "mn_message=New taxi phrases are online. มีวลีเรียกแท็กซี่ใหม่แล้ว" "mn_created_by=Khun Dao"
note "(the server published two notices)"
ivra notices
ivra notice 3
ivra notices read --all
ivra notices --offline

step "14. Comments on the learner's results: fetch, read, tell the server"
ivra comments 1
ivra comments 1 read
admin admin/fault status=503 prefix=/zindra/zindra_api/update_zindra_result_comments times=2
note "(the server will refuse the next read report)"
ivra comments 3
ivra comments 3 read
admin admin/fault/clear
ivra comments 3 --offline
ivra comments 3 read

step "15. The access token runs out: it is refreshed without the learner noticing"
admin admin/tokens/expire
admin admin/notice crs_id=3 "mn_message=Market quiz on Friday: bring your bargaining phrases! ศุกร์นี้มีแบบทดสอบ" \
  "mn_created_by=Ajarn Malee"
note "(the server let the access token run out and published a notice)"
ivra notices
refreshes=$(admin_reply admin/state | grep -o '"/authentication/authentication_api/refresh_token":[0-9]*' | cut -d: -f2)
note "(the server counted ${refreshes:-0} token refresh on the way)"
ivra whoami

step "16. Sign out: the account's notices and comments leave the device with it"
ivra logout
ivra notices --offline

step "Done"
note "The server stops now and the demo's folder is removed."
note "To try the commands by hand (README.md, \"A tour of ivra\"), put the programs on the PATH:"
printf '  export PATH="%s/app:%s/server:$PATH"\n' "$BUILD" "$BUILD"
note "or install them in ~/.local/bin with ./run install."
note "The learner app in the browser: ./run app (it prints the address to open)."
