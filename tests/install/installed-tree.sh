#!/bin/bash
# The build installed as a user installs it, and run from there rather than from the build tree.
# usage: installed-tree.sh libraries BUILDDIR
#        installed-tree.sh agent BUILDDIR IPC_TEST_PEER REAPER ALERTS_OFF NOTICE_LISTENER STORE_PEER
#                          USB_BUNDLE
#        installed-tree.sh agent-through-link BUILDDIR IPC_TEST_PEER
# libraries: installed into a staging root (DESTDIR) and into another prefix with a blank in
#   its path; every installed ELF file finds all its libraries from where it lies (ldd), its run
#   path leads nowhere outside the installation, and each program starts into its usage.
# agent: the end-to-end run of the monitor agent with the installed agent, simulator and data;
#   agent-through-link: its first part with the installation reached through a symbolic link.
set -u
mode=$1
build=$(cd "$2" && pwd) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane installed XXXXXX") || exit 1
chmod 0755 "$work"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
unset LD_LIBRARY_PATH LD_PRELOAD

install_into() {  # install_into LOG ARGS...: cmake --install with ARGS
    local log=$1
    shift
    cmake --install "$build" "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "cmake --install $* failed"; }
}

is_elf() { [ "$(head -c 4 "$1" 2>/dev/null | od -An -c | tr -d ' ')" = "177ELF" ]; }

# check_tree ROOT: every ELF file below ROOT loads from there; the programs start.
check_tree() {
    local root=$1 f out n=0 runpath
    while IFS= read -r -d '' f; do
        is_elf "$f" || continue
        n=$((n + 1))
        out=$(ldd "$f" 2>&1) || fail "ldd cannot read ${f#"$root"/}: $out"
        if grep -q "not found" <<<"$out"; then
            fail "${f#"$root"/} does not find $(grep "not found" <<<"$out" | tr -s '\t ' ' ')"
        fi
        # A run path is relative to the file: never the build tree, never a fixed folder.
        runpath=$(readelf -d "$f" | sed -n 's/.*(R[UN]*PATH).*\[\(.*\)\]/\1/p')
        local entry
        IFS=: read -ra entries <<<"$runpath"
        for entry in "${entries[@]}"; do
            case "$entry" in
                '$ORIGIN' | '$ORIGIN/'*) ;;
                *) fail "${f#"$root"/} has the run path entry \"$entry\"" ;;
            esac
        done
    done < <(find "$root" -type f -print0)
    [ "$n" -ge 10 ] || fail "only $n ELF files below $root"
    echo "$n ELF files below $root load from there"

    # Each program into its usage (or, with no usage, to its end without a loader error).
    local lib="$root/lib/orvane" row program args rc text status
    local -a table=(
        "orvane-admin||64|usage: orvane-admin"
        "dm-discover||2|usage: dm-discover"
        "dm-modelinfo||2|usage: dm-modelinfo"
        "platform-info||0|Folders"
        "simprinter||2|usage: simprinter"
        "simprinterctl||2|usage: simprinterctl"
        "Relaybox||1|"
        "qx90-utility-launcher||2|usage: qx90-utility-launcher"
        "pzdump||2|usage: pzdump"
        "../cups/filter/Rastrel||1|Usage: Rastrel"
        "LoginItems/Orvane Device Monitor.app/Contents/Linux/Orvane Device Monitor|bogus-command|1|"
        # Without a session bus the alerts program cannot take its name (offscreen: its windows).
        "orvane-alerts|offscreen|1|"
        # Nor can the e-mail alert program.
        "orvane-email-alerts||1|"
        # Windowed programs have no usage: on the offscreen platform they must still be up
        # after a few seconds (timeout's 124), which a loader or start-up failure is not.
        "QX90-Uninstaller/Contents/Linux/QX90-Uninstaller|gui|124|"
        "qx90-utility|gui|124|"
        # A scripting command without a session bus fails with a line saying so.
        "qx90-utility|--script ListTasks|1|ListTasks failed"
    )
    for row in "${table[@]}"; do
        IFS='|' read -r program args rc text <<<"$row"
        [ -x "$lib/$program" ] || fail "$program is not installed"
        # No session bus and a home of its own: the agent must end at once, touching nothing.
        local limit=20 platform=
        if [ "$args" = gui ]; then args= limit=3 platform=offscreen; fi
        if [ "$args" = offscreen ]; then args= platform=offscreen; fi
        out=$(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" \
            DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" LISTEN_FDS= \
            QT_QPA_PLATFORM="${platform:-${QT_QPA_PLATFORM:-}}" \
            timeout "$limit" "$lib/$program" $args </dev/null 2>&1)
        status=$?
        grep -q "error while loading shared libraries\|cannot open shared object" <<<"$out" &&
            fail "$program: $out"
        [ "$status" = "$rc" ] || fail "$program $args ended with $status, not $rc: $out"
        [ -z "$text" ] || grep -q "$text" <<<"$out" || fail "$program $args did not show \"$text\": $out"
    done
    # Every installed program is one of the table's.
    local listed
    while IFS= read -r -d '' f; do
        is_elf "$f" && [ -x "$f" ] || continue
        case "$f" in *.so | *.so.*) continue ;; esac
        listed=
        for row in "${table[@]}"; do
            [ "$lib/${row%%|*}" -ef "$f" ] && listed=1
        done
        [ -n "$listed" ] || fail "${f#"$root"/} is installed but not started here: add it to the table"
    done < <(find "$root" -type f -print0)
    echo "the programs below $root start"
}

prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
case "$mode" in
    libraries)
        DESTDIR="$work/dest" install_into "$work/destdir.log"
        check_tree "$work/dest$prefix"
        install_into "$work/prefix.log" --prefix "$work/other prefix"
        check_tree "$work/other prefix"
        # Moved after installation, it still runs.
        mv "$work/other prefix" "$work/moved prefix"
        check_tree "$work/moved prefix"
        echo "installed tree: all passed"
        ;;
    agent)
        [ $# -eq 8 ] || { echo "usage: $0 agent BUILDDIR IPC_TEST_PEER REAPER ALERTS_OFF NOTICE_LISTENER STORE_PEER USB_BUNDLE" >&2; exit 2; }
        stub=$3 reaper=$4 alerts_off=$5 listener=$6 store_peer=$7 usb_bundle=$8
        root="$work/prefix"
        install_into "$work/prefix.log" --prefix "$root"
        lib="$root/lib/orvane"
        # The helpers are test programs of the build; everything under test is installed.
        "$repo/agent/lifecycle/tests/e2e/alert-end-to-end.sh" \
            "$lib/LoginItems/Orvane Device Monitor.app/Contents/Linux/Orvane Device Monitor" \
            "$lib/simprinter" "$lib/simprinterctl" "$stub" "$root/share/orvane/simprinter/QX90.plist" "$root" \
            "$reaper" "$alerts_off" "$listener" "$store_peer" "$root/share/orvane/event-store/Resources" "$usb_bundle"
        ;;
    agent-through-link)
        # The installation reached through a symbolic link, as ORVANE_PREFIX and as the agent's path.
        stub=$3
        install_into "$work/prefix.log" --prefix "$work/prefix"
        ln -s prefix "$work/link"
        lib="$work/link/lib/orvane"
        "$repo/agent/lifecycle/tests/e2e/alert-end-to-end.sh" \
            "$lib/LoginItems/Orvane Device Monitor.app/Contents/Linux/Orvane Device Monitor" \
            "$lib/simprinter" "$lib/simprinterctl" "$stub" "$work/link/share/orvane/simprinter/QX90.plist" "$work/link"
        ;;
    *) echo "usage: $0 libraries|agent|agent-through-link BUILDDIR ..." >&2; exit 2 ;;
esac
