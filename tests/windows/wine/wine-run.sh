#!/bin/sh
# Runs a Windows program under Wine: the cross-compiling emulator through
# which ctest runs the Windows test programs.
#
#   wine-run.sh PREFIX-DIR PROGRAM.exe [ARGS...]
set -e
here=$(dirname "$0")
. "$here/wine-env.sh"
wine_server_running || sh "$here/wine-prefix.sh" ensure "$WINEPREFIX"
shift
exec "$wine_loader" "$@"
