#!/usr/bin/env bash
# `./run app`: the learner app for a person to use.
#
#   scripts/app.sh BUILD_DIR [PORT]      (./run app passes build/release)
#
# Starts ivra-server with the sample catalogue on free loopback ports (its
# state, the learners' accounts and uploads, kept in build/app/server-state.json),
# sets up the learner folder build/app/learner on the first run, then starts
# `ivra app` on PORT (default: a free port), which prints the address to open
# and opens the browser when the desktop has one. The learner folder and
# the server's state stay from one run to the next (downloads, results,
# sign-in); remove build/app/ to start afresh. Ctrl-C stops both programs.
set -euo pipefail

BUILD=${1:?usage: scripts/app.sh BUILD_DIR [PORT]}
PORT=${2:-0}
BUILD=$(cd "$BUILD" && pwd)
ROOT=$(cd "$(dirname "$0")/.." && pwd)
IVRA_BIN=$BUILD/app/ivra
SERVER_BIN=$BUILD/server/ivra-server
for b in "$IVRA_BIN" "$SERVER_BIN"; do
  [ -x "$b" ] || { echo "app: $b is missing; build first (./run app builds it)" >&2; exit 1; }
done

WORK=$ROOT/build/app
mkdir -p "$WORK"
SERVER_PID=
cleanup() {
  local status=$?
  if [ -n "$SERVER_PID" ] && kill -0 "$SERVER_PID" 2>/dev/null; then
    kill -TERM "$SERVER_PID" 2>/dev/null || true
    wait "$SERVER_PID" 2>/dev/null || true
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The application secret is random for each run and reaches the two programs
# only through the environment.
export IVRA_APP_ID=ivra-app
IVRA_APP_SECRET=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export IVRA_APP_SECRET
# shellcheck source=server.sh
. "$ROOT/scripts/server.sh"
start_ivra_server "$SERVER_BIN" "$WORK/server" --port 0 --media-port 0 --account-port 0 \
  --state "$WORK/server-state.json" --log "$WORK/server.log"

export IVRA_DATA_DIR=$WORK/learner
# The servers' ports change from run to run: they are given to every
# command rather than kept in the folder's ivra.conf.
SERVERS=(--server "$API" --account-server "$ACCOUNT")
if [ ! -e "$IVRA_DATA_DIR/ivra.db" ]; then
  "$IVRA_BIN" "${SERVERS[@]}" init >/dev/null
fi
echo "ivra-server: $API (account $ACCOUNT; its log: $WORK/server.log)"
echo "Sample learners: nok / practice123 (or sign in as a guest)."
# In the foreground: Ctrl-C reaches it and the server is stopped after it.
"$IVRA_BIN" "${SERVERS[@]}" app --port "$PORT"
