#!/usr/bin/env bash
# The real olvane-ink window under Xvfb, driven through its page bridge by
# tests/shell/probes/probe.js: a command call, shell operations, the asset
# origin and the security policy, a screenshot (kept in
# BUILD/test-artifacts/), the close, quit, exit and interrupt paths with
# their timings, and the credential store against a throw-away keyring.
set -uo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build}" && pwd)"

if [ -z "${OLVANE_XVFB_WORK:-}" ]; then
  work="$(mktemp -d /tmp/olvane-xvfb.XXXXXX)"
  # Nothing of the user's home (keyrings, caches) is touched, also not by
  # services the session bus starts on demand: they inherit this.
  export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CACHE_HOME="$work/home/.cache" \
    XDG_CONFIG_HOME="$work/home/.config" XDG_RUNTIME_DIR="$work/run"
  mkdir -p "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
  OLVANE_XVFB_WORK="$work" NO_AT_BRIDGE=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" dbus-run-session -- bash "$0" "$build"
  status=$?
  rm -rf "$work"
  exit $status
fi

work="$OLVANE_XVFB_WORK"
bin="$build/olvane-ink"
probe_src="$PWD/tests/shell/probes/probe.js"
artifacts="$build/test-artifacts"
mkdir -p "$artifacts"

failures=0
passed=0
app_pid=""
cleanup() {
  if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then kill -KILL "$app_pid" 2>/dev/null; fi
  if [ -n "${keyring_pid:-}" ]; then kill "$keyring_pid" 2>/dev/null; fi
}
trap cleanup EXIT

now_ms() { date +%s%3N; }
pass() { passed=$((passed + 1)); }
failed() {
  echo "FAIL [$scenario] $*"
  failures=$((failures + 1))
}
check() { # description, command...
  local what="$1"
  shift
  if "$@"; then pass; else failed "$what"; fi
}
has_line() { grep -qF -- "PROBE $1" "$out"; }
expect_line() { check "page reported: $1" has_line "$1"; }
sql() { sqlite3 "$data/olvane-ink.db" "$1"; }

# start SCENARIO [extra probe lines]: a fresh data folder and a running window.
start() {
  scenario="$1"
  data="$work/$scenario/data"
  out="$work/$scenario/out.txt"
  mkdir -p "$data"
  {
    echo "const PROBE_MODE = '$scenario';"
    echo "${2:-}"
    cat "$probe_src"
  } > "$work/$scenario/probe.js"
  OLVANE_DATA_DIR="$data" OLVANE_PROBE_SCRIPT="$work/$scenario/probe.js" "$bin" > "$out" 2> "$work/$scenario/err.txt" &
  app_pid=$!
}

# Waits until the page says it is ready for the test; false on a timeout.
wait_armed() {
  local deadline=$(($(now_ms) + 30000))
  while ! has_line armed; do
    if [ "$(now_ms)" -gt "$deadline" ] || ! kill -0 "$app_pid" 2>/dev/null; then
      failed "the page never got ready; output:"
      sed 's/^/    /' "$out" "$work/$scenario/err.txt" | tail -20
      return 1
    fi
    sleep 0.05
  done
}

# Waits at most SECONDS for the window's process to end; sets exit_status
# and ended_ms, or fails and kills it.
wait_exit() {
  local deadline=$(($(now_ms) + $1 * 1000))
  while kill -0 "$app_pid" 2>/dev/null; do
    if [ "$(now_ms)" -gt "$deadline" ]; then
      failed "still running after $1 s"
      kill -KILL "$app_pid" 2>/dev/null
      wait "$app_pid" 2>/dev/null
      app_pid=""
      exit_status=-1
      return 1
    fi
    sleep 0.02
  done
  ended_ms=$(now_ms)
  wait "$app_pid"
  exit_status=$?
  app_pid=""
}

# Waits up to 5 s for a page line; a failure when it does not come.
wait_line() {
  local deadline=$(($(now_ms) + 5000))
  while ! has_line "$1"; do
    if [ "$(now_ms)" -gt "$deadline" ]; then
      failed "page never reported: $1"
      return 1
    fi
    sleep 0.02
  done
  pass
}

between() { [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]; }

# A keyring made for this run, unlocked, before the first window: the
# interface reads its keys at start.
printf 'olvane-test' | gnome-keyring-daemon --foreground --unlock --components=secrets > "$work/keyring.txt" 2>&1 &
keyring_pid=$!
for _ in $(seq 1 200); do
  [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break
  sleep 0.05
done

# --- start, bridge, operations, asset origin, policy, screenshot; quit with no book
mkdir -p "$work/smoke/data/assets/b1" "$work/outside"
convert -size 8x8 xc:red "$work/smoke/data/assets/b1/cover image.png"
cp "$work/smoke/data/assets/b1/cover image.png" "$work/outside/secret.png"
start smoke "const PROBE_INSIDE = '$work/smoke/data/assets/b1/cover image.png'; const PROBE_OUTSIDE = '$work/outside/secret.png';"
if wait_armed; then
  expect_line 'db-ready'
  expect_line 'version ok "0.1.0"'
  expect_line 'get_setting ok null'
  expect_line 'save_setting ok null'
  expect_line 'get_setting_again ok "probe value"'
  expect_line 'unknown_command error string "Command no_such_command not found"'
  expect_line 'refused_op error string "Operation not permitted: fs.readFile"'
  expect_line 'refused_url error string'
  expect_line 'is_fullscreen ok false'
  expect_line 'zoom ok null'
  expect_line 'bad_zoom error string'
  expect_line 'event probe-echo {"n":1}'
  expect_line 'emit ok null'
  expect_line 'asset_inside loaded'
  expect_line 'asset_outside failed'
  expect_line 'external_image failed'
  expect_line 'csp-blocked img-src'
  expect_line 'page_title Olvane Ink'
  check "the value saved through the bridge is in the database" \
    test "$(sql "SELECT value FROM settings WHERE key = 'probe_key'")" = "probe value"
  expect_line 'after_page_close ok "0.1.0"'
  expect_line 'set_labels ok null'
  expect_line 'set_checked ok null'
  expect_line 'refresh_recent ok null'

  window_id="$(xdotool search --onlyvisible --name '^Olvane Ink$' | head -1)"
  check "one window titled Olvane Ink" test -n "$window_id"
  geometry="$(xdotool getwindowgeometry "$window_id" 2>/dev/null | sed -n 's/.*Geometry: //p')"
  check "window is 1400x900 (got $geometry)" test "$geometry" = "1400x900"
  xdotool windowfocus --sync "$window_id"

  # Ctrl+N is bound by the menu (New Book): the page gets "menu-action".
  xdotool key --clearmodifiers ctrl+n
  wait_line 'event menu-action "new_book"'
  # Ctrl+B (Bold) is only shown in the menu: the key goes to the page.
  xdotool key --clearmodifiers ctrl+b
  wait_line 'page-key ctrl+b'
  check "Ctrl+B did not go through the menu" bash -c "! grep -qF 'menu-action \"format.bold\"' '$out'"

  import -window root "$artifacts/shell-window.png"
  check "screenshot written" test -s "$artifacts/shell-window.png"

  # Ctrl+Q is the Quit item's accelerator: the close path, with no book open.
  asked=$(now_ms)
  xdotool key --clearmodifiers ctrl+q
  if wait_exit 5; then
    check "quit with no book exits with status 0 (got $exit_status)" test "$exit_status" -eq 0
    check "quit with no book exits at once ($((ended_ms - asked)) ms)" test $((ended_ms - asked)) -lt 1500
  fi
  check "no save request without a book" bash -c "! grep -qF 'PROBE event force-save-before-close' '$out'"
fi

# --- native dialogs answered with keys; a file picked in the open dialog becomes readable
echo "picked by the user" > "$work/picked.txt"
start dialogs "const PROBE_PICK = '$work/picked.txt';"
# Finds the dialog titled $1, focuses it and types the keys that follow.
answer_dialog() {
  local title="$1" id=""
  shift
  for _ in $(seq 1 100); do
    id="$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)"
    [ -n "$id" ] && break
    sleep 0.05
  done
  if [ -z "$id" ]; then
    failed "no dialog titled $title"
    return 1
  fi
  xdotool windowfocus --sync "$id"
  sleep 0.2
  xdotool "$@"
}
wait_line 'dialog-up message' && answer_dialog 'Probe message' key Return
wait_line 'message ok null'
wait_line 'dialog-up confirm' && answer_dialog 'Probe confirm' key Return
wait_line 'confirm ok true'
wait_line 'dialog-up ask' && answer_dialog 'Probe ask' key Escape
wait_line 'ask ok false'
if wait_line 'dialog-up open' && answer_dialog 'Probe open' key ctrl+l; then
  sleep 0.3
  xdotool type --delay 5 "$work/picked.txt"
  sleep 0.5
  xdotool key Return
fi
wait_line "open ok \"$work/picked.txt\""
# print_section opens the print dialog of the web view; cancelled, the window stays.
if wait_line 'print ok null' && wait_line 'dialog-up print' && answer_dialog 'Print' key Escape; then
  sleep 0.3
  xdotool windowfocus --sync "$(xdotool search --onlyvisible --name '^Olvane Ink$' | head -1)" key F8
fi
if wait_armed; then
  expect_line 'before_pick error string "Cannot read file:'
  expect_line "after_pick ok \"$(printf 'picked by the user\n' | base64)\""
  expect_line 'after_print ok "0.1.0"'
  kill -INT "$app_pid"
  wait_exit 10
fi

# --- a book is open; the close request lets the page save, then the cursor and backup, then exit 0
start book-close
if wait_armed; then
  asked=$(now_ms)
  if wait_exit 10; then
    elapsed=$((ended_ms - asked))
    check "close with a book exits with status 0 (got $exit_status)" test "$exit_status" -eq 0
    check "close with a book takes about 2 s (${elapsed} ms)" between "$elapsed" 1800 5000
  fi
  expect_line 'get_nodes ok'
  expect_line 'close ok null'
  expect_line 'event force-save-before-close null'
  expect_line 'last_save ok null'
  check "the page's last save reached the database" \
    test "$(sql "SELECT value FROM settings WHERE key = 'probe_last_save'")" = "saved"
  check "the cursor was stored on close" \
    test "$(sql "SELECT value FROM settings WHERE key = 'last_opened_book'")" = "b-probe"
  check "the cursor offset was stored on close" \
    test "$(sql "SELECT last_cursor_offset FROM books WHERE id = 'b-probe'")" = "7"
  check "exactly one shutdown backup was recorded" \
    test "$(sql "SELECT count(*) FROM backup_log WHERE book_id = 'b-probe' AND trigger = 'shutdown'")" = "1"
  backup_file="$(sql "SELECT file_path FROM backup_log WHERE book_id = 'b-probe' AND trigger = 'shutdown'")"
  check "the shutdown backup file exists ($backup_file)" test -s "$backup_file"
fi

# --- a book is open; the application's exit request keeps the loop running, exits 0 after about 3 s
start book-exit
if wait_armed; then
  asked=$(now_ms)
  if wait_exit 10; then
    elapsed=$((ended_ms - asked))
    check "exit with a book ends with status 0 (got $exit_status)" test "$exit_status" -eq 0
    check "exit with a book takes about 3 s (${elapsed} ms)" between "$elapsed" 2800 6000
  fi
  expect_line 'event force-save-before-close null'
  check "the page's last save during the exit reached the database" \
    test "$(sql "SELECT value FROM settings WHERE key = 'probe_last_save'")" = "saved"
  check "the cursor was stored on exit" \
    test "$(sql "SELECT value FROM settings WHERE key = 'last_opened_book'")" = "b-probe"
fi

# --- restart: the process ends with 0 and the program starts again
start restart
if wait_armed; then
  first_pid=$app_pid
  if wait_exit 10; then
    check "restart ends the first run with status 0 (got $exit_status)" test "$exit_status" -eq 0
  fi
  wait_line 'second-run'
  second_pid="$(xdotool search --sync --onlyvisible --name '^Olvane Ink$' getwindowpid 2>/dev/null | head -1)"
  check "the second run is another process ($second_pid)" test -n "$second_pid" -a "$second_pid" != "$first_pid"
  if [ -n "$second_pid" ] && [ "$second_pid" != "$first_pid" ]; then
    kill -INT "$second_pid"
    for _ in $(seq 1 200); do kill -0 "$second_pid" 2>/dev/null || break; sleep 0.05; done
    check "the second run ended" bash -c "! kill -0 $second_pid 2>/dev/null"
  fi
fi

# --- SIGINT tells the page to save and ends the process with 0 after about 2 s
start interrupt
if wait_armed; then
  asked=$(now_ms)
  kill -INT "$app_pid"
  if wait_exit 10; then
    elapsed=$((ended_ms - asked))
    check "interrupt exits with status 0 (got $exit_status)" test "$exit_status" -eq 0
    check "interrupt takes about 2 s (${elapsed} ms)" between "$elapsed" 1800 5000
  fi
  expect_line 'event force-save-before-close null'
fi

# --- the credential store
start secrets
if wait_armed; then
  expect_line 'secret_set ok null'
  expect_line 'secret_get ok "sk-probe-1"'
  expect_line 'secret_delete ok null'
  expect_line 'secret_get_again ok null'
  expect_line 'secret_bad_key error string "Invalid credential key"'
  check "no key in the data folder" bash -c "! grep -rqF 'sk-probe-1' '$data'"
  wait_exit 5
fi

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
