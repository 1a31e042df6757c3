# Sourced by cmake/wine-run.sh, cmake/wine32-run.sh and scripts/wine-session.sh: where the Wine
# prefixes of the tests are, how one is made, and whether a session's wineserver serves it.
#
# Both kinds of Windows program run in a 64-bit prefix: the 64-bit ones under wine64, the 32-bit
# ones (the DLLs users receive) under 32-bit Wine in the prefix's WoW64 side, as on a 64-bit
# Windows. Such a prefix is made natively by wine64 in 10 to 20 s; its 32-bit programs need no
# 32-bit service, so its 32-bit side is never booted under the emulation (a 32-bit prefix took
# 15 to 18 minutes there).
#   BOARDLINK_WINEPREFIX     the prefix of the 64-bit runs; by default build/wineprefix in the clone
#   BOARDLINK_WINE32_PREFIX  the prefix of the 32-bit runs; by default the 64-bit runs' prefix
# Each clone has its own, so two runs of the suite from two clones never share one.

boardlink_wine_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
boardlink_wine64=/usr/lib/wine/wine64
boardlink_wineserver=/usr/lib/wine/wineserver

boardlink_wine_prefix64() {
  printf '%s\n' "${BOARDLINK_WINEPREFIX:-$boardlink_wine_source_dir/build/wineprefix}"
}

boardlink_wine_prefix32() {
  printf '%s\n' "${BOARDLINK_WINE32_PREFIX:-$(boardlink_wine_prefix64)}"
}

# True while scripts/wine-session.sh keeps a wineserver running for PREFIX: the runs then leave
# the server alone (wineserver -w would wait for ever on a persistent server).
boardlink_wine_in_session() {
  case ":${BOARDLINK_WINE_SESSION:-}:" in
    *":$1:"*) return 0 ;;
    *) return 1 ;;
  esac
}

# boardlink_wine_make_prefix PREFIX: makes PREFIX a 64-bit Wine prefix when it is not one yet,
# under a lock, so parallel runs wait for one set-up. A folder that is neither empty nor a prefix
# this function began is never thrown away: it could be anything.
boardlink_wine_make_prefix() {
  local prefix=$1
  case $prefix in
    /*) ;;
    *) echo "the Wine prefix must be an absolute path: $prefix" >&2; return 1 ;;
  esac
  [ -f "$prefix/.boardlink-wow64-ready" ] && return 0
  mkdir -p "$(dirname "$prefix")" || return 1
  (
    flock 9
    [ -f "$prefix/.boardlink-wow64-ready" ] && exit 0
    if [ -e "$prefix" ] && [ ! -f "$prefix/.boardlink-making" ] && [ ! -f "$prefix/.boardlink-ready" ] &&
       [ -n "$(ls -A "$prefix" 2>/dev/null)" ]; then
      echo "$prefix is not empty and not a Wine prefix of these tests: remove it, or name another folder" >&2
      exit 1
    fi
    rm -rf "$prefix"
    mkdir -p "$prefix"
    touch "$prefix/.boardlink-making"
    local start=$SECONDS
    # Mono and Gecko are never installed, nor menu entries. Without the crash dialog a crashing
    # program prints a backtrace and ends instead of waiting for a click.
    WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= \
      "$boardlink_wine64" wineboot -i >/dev/null 2>&1 </dev/null || true
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= \
      "$boardlink_wine64" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f \
      >/dev/null 2>&1 </dev/null || true
    WINEPREFIX=$prefix "$boardlink_wineserver" -w
    if [ ! -f "$prefix/system.reg" ] || [ ! -d "$prefix/drive_c/windows/syswow64" ]; then
      echo "wineboot did not make the prefix $prefix (run WINEPREFIX=$prefix $boardlink_wine64 wineboot -i to see why)" >&2
      exit 1
    fi
    touch "$prefix/.boardlink-wow64-ready"
    rm -f "$prefix/.boardlink-making" "$prefix/.boardlink-ready"
    echo "made the Wine prefix $prefix in $((SECONDS - start)) s" >&2
  ) 9>"$prefix.lock"
}

# boardlink_wine_boot PREFIX [PERSISTENCE]: a wineserver for PREFIX (started when none runs; it
# stays PERSISTENCE seconds after its last program ends, for ever when none is given) and the
# prefix's own programs (services.exe, explorer.exe and their kin, 64-bit, natively) started
# with their output sent nowhere: started by a test program, they would keep its output open
# after it ends. A 32-bit program started before them runs wineboot itself, and other programs
# that start meanwhile wait up to five minutes for it. Returns 0 when this call started the
# server, 2 when one ran already.
boardlink_wine_boot() {
  local prefix=$1 persistence=${2:-} code=0
  WINEPREFIX=$prefix "$boardlink_wineserver" "-p$persistence" </dev/null >/dev/null 2>&1 || code=$?
  if [ "$code" -ne 0 ] && [ "$code" -ne 2 ]; then
    echo "cannot start a wineserver for $prefix (exit status $code)" >&2
    return 1
  fi
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe= \
    "$boardlink_wine64" wineboot </dev/null >/dev/null 2>&1 || true
  return "$code"
}
