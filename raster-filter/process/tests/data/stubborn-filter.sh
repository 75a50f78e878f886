#!/bin/sh
# Ignores SIGTERM and keeps running: the chain must kill it after its bound.
trap '' TERM
while :; do sleep 1; done
