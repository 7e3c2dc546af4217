#!/usr/bin/env bash
# The Wine prefix that the Windows tests run in, and its one wineserver:
#   wine_prefix.sh start PREFIX [WINE64 WINESERVER]   makes the prefix when missing, starts a
#       wineserver kept for the run (-p) and Wine's own services, once, so that no test pays for
#       them
#   wine_prefix.sh stop PREFIX [WINE64 WINESERVER]    stops that wineserver and every Windows
#       program in the prefix
# Wine's own programs are started here with no stream of the caller's: they would hold it open.
set -euo pipefail
action=$1
export WINEPREFIX=$2
export WINEDEBUG=-all
# No prompt to install Mono or Gecko, which nothing here needs and no network could bring.
export WINEDLLOVERRIDES="mscoree,mshtml="
wine64=${3:-/usr/lib/wine/wine64}
wineserver=${4:-wineserver}

case $action in
  start)
    mkdir -p "$WINEPREFIX"
    started=$SECONDS
    # One left from a run that was cut short is used as it is.
    "$wineserver" -p </dev/null >/dev/null 2>&1 || true
    # The first program that a wineserver runs boots the prefix before it starts: Wine runs
    # `wineboot --init` for it, which makes or updates the prefix and starts services.exe and its
    # services, and waits for that. So the program here must boot nothing more: `wineboot -i`
    # would start a second services.exe beside the first (and a third on each run of this step
    # against a wineserver already up), and two service managers answering on one pipe make every
    # start of a service fail after 10 seconds, RpcSs among them, which explorer's desktop and
    # every program using COM (msiexec) wait for. --restart redoes only the boot's own steps: it
    # starts no service, and none of the programs that a session starts.
    "$wine64" wineboot --restart </dev/null >/dev/null 2>&1
    echo "Wine prefix $WINEPREFIX ready in $((SECONDS - started)) s"
    ;;
  stop)
    "$wineserver" -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine_prefix.sh start|stop PREFIX" >&2
    exit 2
    ;;
esac
