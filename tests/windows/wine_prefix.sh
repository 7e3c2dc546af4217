#!/usr/bin/env bash
# The Wine prefix that the Windows tests run in, and its one wineserver:
#   wine_prefix.sh start PREFIX [WINE64 WINESERVER]   makes the prefix when missing, starts a
#       wineserver kept for the run (-p) and Wine's own services, so that no test pays for them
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
    "$wine64" wineboot -i </dev/null >/dev/null 2>&1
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
