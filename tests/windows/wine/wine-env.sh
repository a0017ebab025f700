# Sourced by the Wine helpers with the prefix directory as $1: one
# environment for every Wine run.
#
# Each build tree has a prefix of its own, so builds never share a wineserver.
# WINEDLLOVERRIDES disables winedbg, so a crashing program exits non-zero
# instead of waiting in the debugger (which can end with status 0), and
# winemenubuilder, which would write menus and file types into $HOME.
if [ -z "$1" ]; then
    echo "wine: no prefix directory given" >&2
    exit 2
fi
mkdir -p "$1"
WINEPREFIX=$(cd "$1" && pwd)
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d"
# Wine spells Unix file names in the locale's character set: the tests' mod
# names in Cyrillic and emoji need a UTF-8 locale, whatever locale the caller
# has (none under env -i). C.UTF-8 is in every Debian (libc-bin). Wine takes
# its ANSI code page from the locale's name, generated or not: a test picks
# another (ru_RU.UTF-8 is code page 1251) with EMBERHOOK_WINE_LOCALE.
export LC_ALL="${EMBERHOOK_WINE_LOCALE:-C.UTF-8}"
unset DISPLAY WAYLAND_DISPLAY

if [ -x /usr/lib/wine/wine64 ]; then
    wine_loader=/usr/lib/wine/wine64
    export WINELOADER=$wine_loader
else
    wine_loader=wine
fi

# The wineserver that wine-prefix.sh keeps running for this prefix, if any.
wine_server_pidfile=$WINEPREFIX/emberhook-wineserver.pid
wine_server_running() {
    [ -f "$wine_server_pidfile" ] || return 1
    pid=$(cat "$wine_server_pidfile")
    [ -n "$pid" ] && grep -q wineserver "/proc/$pid/cmdline" 2>/dev/null
}
