#!/bin/sh
# A stand-in child filter: reports how it was started on stderr, copies its input.
{
  echo "argc=$#"
  i=0; for a in "$0" "$@"; do echo "argv[$i]=$a"; i=$((i+1)); done
  echo "CFProcessPath=$CFProcessPath"
  echo "fds=$(ls /proc/$$/fd | sort -n | tr '\n' ' ')"
} >&2
if [ "$#" -ge 6 ]; then cat "$6"; else cat; fi
