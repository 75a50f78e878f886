#!/bin/sh
# Stand-in auto-setup tool. Records its arguments; FAKE_TOOL_MODE picks a behaviour:
#   exit3   - ends by itself with status 3
#   patient  - notes each SIGTERM in $FAKE_TOOL_LOG and ends on the first
#   stubborn - ignores SIGTERM and never ends by itself
log="${FAKE_TOOL_LOG:-/dev/null}"
echo "args:$*" >> "$log"
case "$FAKE_TOOL_MODE" in
  exit3) exit 3 ;;
  patient)
    trap 'echo TERM >> "$log"; exit 0' TERM
    echo ready >> "$log"
    while :; do sleep 0.05; done ;;
  stubborn)
    trap '' TERM
    echo ready >> "$log"
    while :; do sleep 0.05; done ;;
esac
exit 0
