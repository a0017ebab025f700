#!/bin/sh
# Prepares a build tree's Wine prefix and keeps one wineserver, with Wine's
# own background services, running for it between test programs: each
# program then starts in a fraction of a second instead of seconds.
#
#   wine-prefix.sh start PREFIX-DIR   create the prefix if needed, start the server
#   wine-prefix.sh ensure PREFIX-DIR  start, unless the server is already running
#   wine-prefix.sh stop PREFIX-DIR    stop the server and every program in the prefix
#
# Wine's services inherit the standard handles of the program that starts
# them and live as long as the server. Started by a test program they would
# hold its output pipe open, and whoever reads that pipe (ctest, the test
# discovery) would wait for ever; so they are started here, on /dev/null.
set -e
action=$1
shift || true
. "$(dirname "$0")/wine-env.sh"

start() {
    # A server left running would make "wineserver -w" below wait for ever.
    wineserver -k 2>/dev/null || true
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i </dev/null >/dev/null 2>&1
    fi
    wineserver -w
    setsid wineserver -f -p </dev/null >/dev/null 2>&1 &
    echo $! >"$wine_server_pidfile"
    "$wine_loader" cmd /c exit </dev/null >/dev/null 2>&1
}

case "$action" in
start)
    start
    ;;
ensure)
    # Test programs may be started side by side: one of them starts the server.
    exec 9>"$WINEPREFIX/emberhook-wineserver.lock"
    flock 9
    wine_server_running || start
    ;;
stop)
    wineserver -k 2>/dev/null || true
    rm -f "$wine_server_pidfile"
    # Debian's wineserver keeps its socket in a folder of its own under
    # ${TMPDIR:-/tmp}, named in the prefix's file "wineserver", and leaves it
    # behind when it exits: only this prefix's folder goes.
    if [ -f "$WINEPREFIX/wineserver" ]; then
        dir=$(cat "$WINEPREFIX/wineserver")
        case $dir in
        wine-??????) rm -rf "${TMPDIR:-/tmp}/$dir" ;;
        esac
        rm -f "$WINEPREFIX/wineserver"
    fi
    ;;
*)
    echo "usage: $0 start|ensure|stop PREFIX-DIR" >&2
    exit 2
    ;;
esac
