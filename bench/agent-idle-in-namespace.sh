#!/bin/bash
# The monitor's idle cost as users have it: the real agent program, started as its login item
# starts it, watching N simulated QX90s it found over a private avahi-daemon, beside the bare
# baseline (one libcurl long poll per device, bare_long_polls) in the same namespace run. Their
# CPU is measured in alternating windows (agent, bare; bare, agent; ...), from every thread's
# run time (schedstat, nanoseconds; /proc's tick counts miss short wake-ups); RSS after each window.
# usage: agent-idle-in-namespace.sh AGENT SIMPRINTER BARE_LONG_POLLS SCENARIO PREFIX
#            [DEVICES=50] [ROUNDS=5] [WINDOW_SECONDS=40]
#        PROFILE=1: perf record of the agent for one window afterwards (report in $PERF_OUT)
set -u
agent=$1 simprinter=$2 bare=$3 scenario=$4 prefix=$5
devices=${6:-50} rounds=${7:-5} window=${8:-40}
. "$(cd "$(dirname "$0")" && pwd)/../tools/testing/private-avahi.sh" || exit 1
enter_private_namespaces AGENT_IDLE_IN_NAMESPACE "unshare ip dbus-daemon dbus-send dbus-run-session avahi-daemon ss" "$@"
[ -n "${AGENT_IDLE_IN_SESSION:-}" ] || AGENT_IDLE_IN_SESSION=1 exec dbus-run-session -- "$0" "$@"

make_namespace_work "agent idle"
fail() { fail_showing_logs "$*"; }
wait_for() {
    local limit=$1 i
    shift
    for ((i = 0; i < limit * 5; i++)); do "$@" && return 0; sleep 0.2; done
    return 1
}

mount_private_run
add_ipv4_veth_pair sim0 10.77.0.2/24 sim1
addresses=()
for ((i = 0; i < devices; i++)); do
    a=10.77.0.$((i + 2))
    addresses+=("$a")
    [ "$i" = 0 ] || ip addr add "$a/24" dev sim0
done
start_private_system_bus
write_avahi_conf agent-idle sim0
start_private_avahi
export_private_home
export ORVANE_PREFIX="$prefix"
mkdir -p "$ORVANE_ROOT/var/lib/orvane/Shared" "$XDG_STATE_HOME/orvane/Logs/qz" "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/orvane"
chmod 700 "$XDG_RUNTIME_DIR"

# N printers, each with its own serial number, name and address; alerts on for every one.
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<plist version="1.0"><dict><key>WZTSettings</key><dict>'
    for ((i = 0; i < devices; i++)); do
        printf '<key>SIMQX9%07d</key><dict><key>alertSettings</key><dict><key>displaysAlerts</key><true/>' $((i + 1))
        echo '<key>alertCategoryToDisplay</key><string>all</string></dict></dict>'
    done
    echo '</dict></dict></plist>'
} >"$XDG_CONFIG_HOME/orvane/com.orvane.devicemonitor.plist"
for ((i = 0; i < devices; i++)); do
    serial=$(printf 'SIMQX9%07d' $((i + 1)))
    mkdir -p "$work/sim$i"
    sed -e "s/SIMQX90000001/$serial/g" -e "s/QX90 (simulated)/QX90 (simulated $((i + 1)))/" "$scenario" >"$work/sim$i/scenario.plist"
    "$simprinter" --scenario "$work/sim$i/scenario.plist" --state "$work/sim$i/state" --address "${addresses[$i]}" \
        --ports 9100,80,161 >"$work/sim$i/simprinter.out" 2>&1 &
    pids+=($!)
done
for ((i = 0; i < devices; i++)); do
    wait_for 60 grep -q "^simprinter: ready" "$work/sim$i/simprinter.out" || fail "simprinter $i did not start"
done

agent_name=
agent_on_bus() {
    agent_name=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames |
        sed -n 's/.*string "\(com\.orvane\.print\.QX90\.utility\.devicemonitorconnection\.[^"]*\)".*/\1/p' | head -n1)
    [ -n "$agent_name" ]
}
"$agent" start || fail "\"start\" failed"
wait_for 60 agent_on_bus || fail "the agent did not come up"
agent_pid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / \
    org.freedesktop.DBus.GetConnectionUnixProcessID "string:$agent_name" | sed -n 's/.*uint32 //p')
[ -n "$agent_pid" ] || fail "no pid for the agent"
pids=("$agent_pid" "${pids[@]}")

"$bare" "${addresses[@]}" >"$work/bare.log" 2>&1 &
bare_pid=$!
pids=("$bare_pid" "${pids[@]}")

# Long polls are connections to the printers' port 80 held by the process.
connections() { ss -tnpH state established "( dport = :80 )" 2>/dev/null | grep -c "pid=$1,"; }
all_polling() { [ "$(connections "$agent_pid")" -ge "$devices" ] && [ "$(connections "$bare_pid")" -ge "$devices" ]; }
wait_for 240 all_polling || fail "not every printer is watched: agent $(connections "$agent_pid"), bare $(connections "$bare_pid") of $devices"
# Start-up over: every device read once, the polls in their steady state.
sleep 30

# CPU time to the nanosecond: each thread's run time from its schedstat. A thread that ends
# inside a window takes its time with it; such threads are counted and printed.
# schedstat's third field counts the thread's runs (its wake-ups), printed per second.
runtimes() { local f t; for f in /proc/$1/task/*/schedstat; do t=${f%/schedstat}; echo "${t##*/} $(cat "$f" 2>/dev/null)"; done; }
rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status"; }
threads() { awk '/^Threads:/ {print $2}' "/proc/$1/status"; }
measure() {  # measure PID -> "cpu_percent rss_kb threads_gone wakeups_per_second"
    runtimes "$1" >"$work/t0"
    sleep "$window"
    runtimes "$1" >"$work/t1"
    awk -v w="$window" -v r="$(rss_kb "$1")" '
        FNR == NR { before[$1] = $2; runs[$1] = $4; next }
        { ns += ($1 in before) ? $2 - before[$1] : $2; wakes += ($1 in before) ? $4 - runs[$1] : $4; seen[$1] = 1 }
        END { for (t in before) if (!(t in seen)) gone++; printf "%.4f %d %d %.1f\n", 100 * ns / 1e9 / w, r, gone, wakes / w }' "$work/t0" "$work/t1"
}
echo "agent idle: $devices devices, $rounds rounds of ${window} s windows in turns, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "agent: $(threads "$agent_pid") threads, $(connections "$agent_pid") connections to port 80; bare: $(threads "$bare_pid") threads, $(connections "$bare_pid")"
printf '%-6s %12s %12s %10s %12s %12s %10s %6s %12s  %s\n' round "agent CPU%" "bare CPU%" ratio "agent RSS" "bare RSS" "RSS ratio" "gone" "wake-ups/s" load
cpu_ratios=() rss_ratios=()
for ((r = 1; r <= rounds; r++)); do
    if ((r % 2)); then
        read -r ac ar ag aw < <(measure "$agent_pid"); read -r bc br bg bw < <(measure "$bare_pid")
    else
        read -r bc br bg bw < <(measure "$bare_pid"); read -r ac ar ag aw < <(measure "$agent_pid")
    fi
    ratio=$(awk -v a="$ac" -v b="$bc" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
    rratio=$(awk -v a="$ar" -v b="$br" 'BEGIN { printf "%.2f", a / b }')
    cpu_ratios+=("$ratio") rss_ratios+=("$rratio")
    printf '%-6s %12s %12s %9s× %9s kB %9s kB %9s× %6s %12s  %s\n' "$r" "$ac" "$bc" "$ratio" "$ar" "$br" "$rratio" "$ag/$bg" "$aw/$bw" "$(cut -d' ' -f1 /proc/loadavg)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median CPU ratio $(median "${cpu_ratios[@]}")×, median RSS ratio $(median "${rss_ratios[@]}")×, load $(cut -d' ' -f1-3 /proc/loadavg)"

if [ "${PROFILE:-}" = 1 ] && command -v perf >/dev/null; then
    out=${PERF_OUT:-$work/perf.txt}
    perf record -q -g -F 999 -p "$agent_pid" -o "$work/perf.data" -- sleep "$window" >/dev/null 2>&1
    perf report -q -i "$work/perf.data" --no-children --sort dso,symbol --percent-limit 1.5 --stdio 2>/dev/null |
        grep -v '^$' | grep '%' | head -40 >"$out"
    perf report -q -i "$work/perf.data" --no-children --sort comm --stdio 2>/dev/null | grep '%' | head -15 >>"$out"
    echo "profile: $out"
fi
