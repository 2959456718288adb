# Sourced by scripts/demo.sh and scripts/app.sh: starts ivra-server in the
# background and waits for its listening line.
#
#   start_ivra_server SERVER_BIN OUT_PREFIX [ARGS...]
#
# Writes the server's output to OUT_PREFIX.out and .err and sets SERVER_PID,
# API, MEDIA and ACCOUNT (the three base addresses). Exits the script with a
# message when the server does not start.
start_ivra_server() {
  local bin=$1 out=$2; shift 2
  "$bin" "$@" >"$out.out" 2>"$out.err" &
  SERVER_PID=$!
  API=
  for _ in $(seq 1 100); do
    API=$(sed -n 's/^ivra-server listening api=\([^ ]*\) media=.*/\1/p' "$out.out" 2>/dev/null || true)
    [ -n "$API" ] && break
    kill -0 "$SERVER_PID" 2>/dev/null || { echo "ivra-server did not start:" >&2; cat "$out.err" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$API" ] || { echo "ivra-server did not name its address" >&2; exit 1; }
  MEDIA=$(sed -n 's/^ivra-server listening .* media=\([^ ]*\).*/\1/p' "$out.out")
  ACCOUNT=$(sed -n 's/^ivra-server listening .* account=\([^ ]*\).*/\1/p' "$out.out")
}
