# Sourced by the scripts: starts a private Xvfb display (DISPLAY is set) and a
# persistent wineserver for WINEPREFIX, and stops both on exit.
qm_start_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    QM_XVFB_PID=$!
    for _ in $(seq 1 100); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      sleep 0.05
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      export DISPLAY=":$n"
      return 0
    fi
    kill "$QM_XVFB_PID" 2>/dev/null || true
  done
  echo "no free X display" >&2
  return 1
}

qm_stop_display() {
  [ -n "${QM_XVFB_PID:-}" ] && kill "$QM_XVFB_PID" 2>/dev/null || true
}

# Makes the Wine prefix once (quietly, without the Mono/Gecko installers, and
# without Wine's menu builder, which writes menus and file types into the
# user's home folder).
qm_wine_prefix() {  # dir
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    # Unmanaged windows: without a window manager on Xvfb, Wine otherwise
    # waits up to 2 s for each hide or restyle of a managed window.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w || true
  fi
}
