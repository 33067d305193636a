#!/bin/sh
# A stand-in for ffmpeg in the native tests: it behaves as "ffmpeg.cfg"
# beside it says and notes each call in "calls.log" (arguments) and
# "cwd.log" (current folder).
#   probe <encoder> exit <n> | hang     a probe with "-c:v <encoder>" (default: exit 1)
#   rec ok | small | big | ignoreq | die   a recording (gdigrab) into its last argument
here=$(cd "$(dirname "$0")" && pwd)
printf '%s\n' "$*" >> "$here/calls.log"
pwd >> "$here/cwd.log"
enc=""
out=""
prev=""
for a in "$@"; do
  [ "$prev" = "-c:v" ] && enc="$a"
  prev="$a"
  out="$a"
done
case " $* " in
  *" gdigrab "*) act=$(grep "^rec " "$here/ffmpeg.cfg" 2>/dev/null | head -n 1 | cut -d' ' -f2-) ;;
  *) act=$(grep "^probe $enc " "$here/ffmpeg.cfg" 2>/dev/null | head -n 1 | cut -d' ' -f3-) ;;
esac
[ -z "$act" ] && act="exit 1"
case "$act" in
  "exit "*) exit "${act#exit }" ;;
  hang) exec sleep 600 ;;
  ok) head -c 4096 /dev/zero > "$out"; read -r q; exit 0 ;;
  small) head -c 100 /dev/zero > "$out"; read -r q; exit 0 ;;
  big) head -c 22020096 /dev/zero > "$out"; exec sleep 600 ;;
  ignoreq) head -c 4096 /dev/zero > "$out"; exec sleep 600 ;;
  die) echo "  gdigrab: a saída não abriu  " >&2; exit 1 ;;
esac
exit 2
