#!/bin/sh
# A private cupsd for the suite's printing tests and the demo, one rig for every program. Source it:
#
#   . tools/testing/private-cupsd.sh
#   cupsd_start WORKDIR BUILDDIR     # installs the build into WORKDIR/install, starts cupsd
#   cupsd_add_queue NAME DEVICE-URI  # a QX90 queue
#   cupsd_print QUEUE FILE           # prints, answers the job id
#   cupsd_wait_job ID SECONDS        # waits until the job has ended
#   cupsd_job_attribute ID NAME      # one attribute of a job
#   cupsd_stop                       # stops cupsd by its process id
#
# cupsd listens on a free loopback port, keeps its configuration, spool, cache and
# logs in WORKDIR, and runs the system's filters and backends and our Rastrel from
# a private ServerBin. Our data and filter body are named to the filter with SetEnv.

cupsd_here=$(cd "$(dirname "${BASH_SOURCE:-$0}")" && pwd)

cupsd_free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

cupsd_start() {
    CUPSD_WORK=$(cd "$1" && pwd)
    cupsd_build=$2
    chmod 0755 "$CUPSD_WORK"
    mkdir -p "$CUPSD_WORK/conf" "$CUPSD_WORK/spool/tmp" "$CUPSD_WORK/log" "$CUPSD_WORK/cache" "$CUPSD_WORK/state" \
        "$CUPSD_WORK/serverbin/filter" "$CUPSD_WORK/serverbin/backend" "$CUPSD_WORK/orvane-root"
    # The filter runs as lp and keeps device information under its root.
    chown lp "$CUPSD_WORK/orvane-root" 2>/dev/null || chmod 0777 "$CUPSD_WORK/orvane-root"

    DESTDIR="$CUPSD_WORK/install" cmake --install "$cupsd_build" >"$CUPSD_WORK/log/install.log" 2>&1 || {
        echo "private-cupsd: installing $cupsd_build failed (see $CUPSD_WORK/log/install.log)" >&2
        return 1
    }
    cupsd_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$cupsd_build/CMakeCache.txt")
    CUPSD_INSTALL="$CUPSD_WORK/install$cupsd_prefix"
    cupsd_serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
    CUPSD_PPD="$CUPSD_INSTALL/share/ppd/orvane/QX90.ppd"
    # The filter lies in CUPS's filter folder (a /usr installation) or under the prefix.
    cupsd_rastrel=
    for cupsd_f in "$CUPSD_WORK/install$cupsd_serverbin/filter/Rastrel" "$CUPSD_INSTALL/lib/cups/filter/Rastrel"; do
        [ -x "$cupsd_f" ] && cupsd_rastrel=$cupsd_f
    done
    [ -n "$cupsd_rastrel" ] || {
        echo "private-cupsd: no Rastrel in the installation" >&2
        return 1
    }

    # The system's filters and backends, and ours.
    for f in "$cupsd_serverbin"/filter/*; do ln -sf "$f" "$CUPSD_WORK/serverbin/filter/"; done
    for b in "$cupsd_serverbin"/backend/*; do ln -sf "$b" "$CUPSD_WORK/serverbin/backend/"; done
    [ -d "$cupsd_serverbin/daemon" ] && ln -sfn "$cupsd_serverbin/daemon" "$CUPSD_WORK/serverbin/daemon"
    [ -d "$cupsd_serverbin/notifier" ] && ln -sfn "$cupsd_serverbin/notifier" "$CUPSD_WORK/serverbin/notifier"
    # The test backend: cupsd runs backends as root only when they are 0700.
    install -m 0700 "$cupsd_here/qx90test-backend.sh" "$CUPSD_WORK/serverbin/backend/qx90test"
    rm -f "$CUPSD_WORK/serverbin/filter/Rastrel"
    install -m 0755 "$cupsd_rastrel" "$CUPSD_WORK/serverbin/filter/Rastrel"

    CUPSD_PORT=$(cupsd_free_port)
    CUPS_SERVER="127.0.0.1:$CUPSD_PORT"
    export CUPS_SERVER
    cat >"$CUPSD_WORK/conf/cupsd.conf" <<CONF
Listen 127.0.0.1:$CUPSD_PORT
LogLevel debug
MaxLogSize 0
Browsing Off
WebInterface No
DefaultAuthType None
JobRetryLimit 0
PreserveJobHistory Yes
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
    cat >"$CUPSD_WORK/conf/cups-files.conf" <<CONF
ServerRoot $CUPSD_WORK/conf
ServerBin $CUPSD_WORK/serverbin
RequestRoot $CUPSD_WORK/spool
TempDir $CUPSD_WORK/spool/tmp
CacheDir $CUPSD_WORK/cache
StateDir $CUPSD_WORK/state
ErrorLog $CUPSD_WORK/log/error_log
AccessLog $CUPSD_WORK/log/access_log
PageLog $CUPSD_WORK/log/page_log
FileDevice Yes
User lp
Group lp
SystemGroup root
SetEnv ORVANE_PREFIX $CUPSD_INSTALL
SetEnv ORVANE_RASTREL_BODY $CUPSD_INSTALL/lib/orvane/RastrelBody.so
SetEnv ORVANE_ROOT $CUPSD_WORK/orvane-root
${CUPSD_EXTRA_FILES_CONF:-}
CONF
    /usr/sbin/cupsd -f -c "$CUPSD_WORK/conf/cupsd.conf" -s "$CUPSD_WORK/conf/cups-files.conf" \
        >"$CUPSD_WORK/log/cupsd.out" 2>&1 &
    CUPSD_PID=$!
    cupsd_i=0
    until lpstat -h "$CUPS_SERVER" -r >/dev/null 2>&1; do
        cupsd_i=$((cupsd_i + 1))
        if [ $cupsd_i -gt 100 ] || ! kill -0 "$CUPSD_PID" 2>/dev/null; then
            echo "private-cupsd: cupsd did not start (see $CUPSD_WORK/log)" >&2
            cat "$CUPSD_WORK/log/cupsd.out" >&2
            return 1
        fi
        sleep 0.1
    done
}

cupsd_add_queue() {
    for cupsd_try in 1 2 3 4 5; do
        lpadmin -h "$CUPS_SERVER" -p "$1" -E -v "$2" -P "$CUPSD_PPD" 2>/dev/null && return 0
        sleep 0.5
    done
    lpadmin -h "$CUPS_SERVER" -p "$1" -E -v "$2" -P "$CUPSD_PPD"
}

cupsd_print() {
    lp -h "$CUPS_SERVER" -d "$1" "$2" | sed -n 's/^request id is [^ ]*-\([0-9][0-9]*\) .*/\1/p'
}

cupsd_job_attribute() {
    cat >"$CUPSD_WORK/get-job.test" <<TEST
{
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri \$uri
  ATTR integer job-id $1
  ATTR name requesting-user-name root
  DISPLAY $2
}
TEST
    ipptool -c "ipp://$CUPS_SERVER/printers/" "$CUPSD_WORK/get-job.test" 2>/dev/null | sed -n '2p'
}

# Waits until the job is completed, cancelled or aborted; answers its state
# ("completed", "canceled", "aborted"; the last one seen when time runs out).
cupsd_wait_job() {
    cupsd_deadline=$(($(date +%s) + $2))
    while [ "$(date +%s)" -lt $cupsd_deadline ]; do
        cupsd_state=$(cupsd_job_attribute "$1" job-state)
        case "$cupsd_state" in
            completed | canceled | aborted) echo "$cupsd_state"; return 0 ;;
        esac
        sleep 0.2
    done
    echo "${cupsd_state:-unknown}"
    return 1
}

cupsd_stop() {
    [ -n "${CUPSD_PID:-}" ] || return 0
    kill "$CUPSD_PID" 2>/dev/null
    cupsd_i=0
    while kill -0 "$CUPSD_PID" 2>/dev/null && [ $cupsd_i -lt 50 ]; do
        sleep 0.1
        cupsd_i=$((cupsd_i + 1))
    done
    kill -9 "$CUPSD_PID" 2>/dev/null
    wait "$CUPSD_PID" 2>/dev/null
    CUPSD_PID=
}
