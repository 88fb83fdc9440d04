#!/bin/sh
# Stands in for a program the system starts (the sound player, a user's command): appends its
# argument count and each argument, every one ended by a NUL byte, to
# $VARNO_RECORDER_DIR/<name it was called by>.rec. With $VARNO_RECORDER_HANG set it then never
# ends, like a player stuck on a busy sound device; its process id goes to <name>.pid first.
# A long argument takes several writes: calls running at once take turns on the file.
out="${VARNO_RECORDER_DIR:-.}/$(basename "$0")"
exec 9>> "$out.rec"
flock 9
printf '%s\0' "$#" "$@" >&9
exec 9>&-
if [ -n "$VARNO_RECORDER_HANG" ]; then
  echo $$ > "$out.pid"
  exec sleep 600
fi
