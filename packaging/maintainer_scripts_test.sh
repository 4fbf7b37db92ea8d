#!/bin/sh
# SPDX-License-Identifier: MIT
# Builds the Debian package from the build with cpack and checks its
# maintainer scripts, as root:
#   packaging/maintainer_scripts_test.sh BUILD_DIR [CPACK]
# - they are in the package, executable;
# - dpkg runs them cleanly in a scratch root (dpkg --root, the scripts run
#   outside a chroot with DPKG_ROOT set): install, install again (an
#   upgrade), remove, install again after the removal, remove and purge, with
#   a board's timer enabled there: a removal keeps it enabled, so the install
#   after it finds it enabled, and the purge disables it; another unit's link
#   is left alone throughout;
# - with systemd running (a private mount namespace with /run/systemd/system,
#   systemctl replaced by a stand-in that keeps the units' states and logs
#   the changes it is asked for, the system's own deb-systemd-invoke, and a
#   policy-rc.d of the case's that allows or refuses), each script stops or
#   starts what it should, says which, keeps the enabling, and under a
#   refusing policy changes nothing at all; nothing when systemd is absent or
#   the package goes to another root; a failing systemctl fails no script.
# Prints each failure and ends with status 1 when there is one. Not run as
# root it skips (status 77, the reason in $BRELNA_TEST_SKIP_LOG), and fails
# where every test must run (BRELNA_TEST_NO_SKIP=1).
set -eu
build=$1
cpack=${2:-cpack}
. "$(dirname "$0")/../tests/need_root.sh"
need_root "package_scripts: dpkg --root and a mount namespace need root"
work=$(mktemp -d "${TMPDIR:-/tmp}/brelna-maintainer.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" > "$work/cpack.log" 2>&1; then
    echo "FAIL: cpack:"
    cat "$work/cpack.log"
    exit 1
fi
deb=$(echo "$work"/package/brelna_*.deb)

# ---- In the package ------------------------------------------------------------
dpkg-deb -e "$deb" "$work/control"
for script in postinst prerm postrm; do
    [ -x "$work/control/$script" ] || fail "the package has no executable $script"
done

# ---- A scratch root ------------------------------------------------------------
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
: > "$root/var/lib/dpkg/status"
wants="$root/etc/systemd/system/timers.target.wants"

# The package's libraries are not in the scratch root: --force-depends.
run_dpkg() {
    if ! dpkg --root="$root" --force-script-chrootless --force-depends "$@" > "$work/dpkg.log" 2>&1; then
        fail "dpkg $*:"
        cat "$work/dpkg.log"
    fi
}
status() { dpkg --root="$root" -s brelna 2>/dev/null | sed -n 's/^Status: //p'; }
expect_status() {
    [ "$(status)" = "$2" ] || fail "after $1 the package's status is '$(status)', not '$2'"
}
# expect_enabled STEP yes|no: whether the board's timer is enabled (its link
# in place) after STEP; another unit's link is always left.
expect_enabled() {
    if [ "$2" = yes ]; then
        [ -L "$wants/brelna@srv-bbs.timer" ] || fail "after $1 the board's timer is no longer enabled"
    else
        [ ! -e "$wants/brelna@srv-bbs.timer" ] && [ ! -L "$wants/brelna@srv-bbs.timer" ] ||
            fail "after $1 the board's timer is still enabled"
    fi
    [ -L "$wants/other.timer" ] || fail "$1 took another unit's link"
}

run_dpkg -i "$deb"
expect_status install "install ok installed"
# A board's timer enabled as the set-up recipe of the README says, and another unit's.
systemctl --root="$root" enable brelna@srv-bbs.timer > /dev/null 2>&1 || fail "systemctl --root enable failed"
ln -s /lib/systemd/system/other.timer "$wants/other.timer"
expect_enabled "systemctl enable" yes

run_dpkg -i "$deb"
expect_status upgrade "install ok installed"
expect_enabled "the upgrade" yes

run_dpkg -r brelna
expect_status removal "deinstall ok config-files"
expect_enabled "the removal" yes
[ ! -e "$root/lib/systemd/system/brelna@.timer" ] || fail "the removal left the timer unit"

run_dpkg -i "$deb"
expect_status "the install after the removal" "install ok installed"
enabled=$(systemctl --root="$root" is-enabled brelna@srv-bbs.timer 2>&1 || true)
[ "$enabled" = enabled ] || fail "after the install after the removal, systemctl is-enabled says '$enabled'"

run_dpkg -r brelna
run_dpkg -P brelna
expect_status purge ""
expect_enabled "the purge" no

# ---- Under a running systemd ------------------------------------------------------
# The stand-in keeps each unit's state in $STATES ("unit state" lines),
# answers what the scripts and deb-systemd-invoke ask (list-units, is-active,
# is-enabled: a link in a .wants directory) and logs every change it is asked
# for in $CALLS. With FAKE_STATUS it fails every call.
fakes="$work/fakes"
mkdir "$fakes"
cat > "$fakes/systemctl" << 'EOF'
#!/bin/sh
[ "${FAKE_STATUS:-0}" = 0 ] || exit "$FAKE_STATUS"
quiet=no
verb=""
for arg in "$@"; do
    shift
    case "$arg" in
        --quiet) quiet=yes ;;
        -*) ;;
        *) if [ -z "$verb" ]; then verb=$arg; else set -- "$@" "$arg"; fi ;;
    esac
done
state_of() { awk -v unit="$1" '$1 == unit { print $2 }' "$STATES"; }
case "$verb" in
    daemon-reload)
        echo "daemon-reload" >> "$CALLS" ;;
    list-units)
        while read -r unit state; do
            for pattern in "$@"; do
                # shellcheck disable=SC2254
                case "$unit" in $pattern)
                    case "$state" in active|activating|reloading) echo "$unit loaded $state running -" ;; esac ;;
                esac
            done
        done < "$STATES" ;;
    is-active)
        state=$(state_of "$1")
        [ -n "$state" ] || state=inactive
        [ "$quiet" = yes ] || echo "$state"
        [ "$state" = active ] ;;
    is-enabled)
        if ls /etc/systemd/system/*.wants/"$1" > /dev/null 2>&1; then echo enabled; else echo disabled; exit 1; fi ;;
    start|stop)
        echo "$verb $*" >> "$CALLS"
        if [ "$verb" = start ]; then new=active; else new=inactive; fi
        for unit in "$@"; do
            awk -v unit="$unit" -v new="$new" '$1 == unit { $2 = new } { print }' "$STATES" > "$STATES.new"
            mv "$STATES.new" "$STATES"
        done ;;
    *) echo "unknown call: $verb" >> "$CALLS"; exit 1 ;;
esac
EOF
chmod +x "$fakes/systemctl"

# calls SCRIPT ARGUMENT SYSTEMD(yes|no) TOOL_STATUS DPKG_ROOT POLICY STATES:
# runs the script with the boards' timers srv-bbs and srv-old enabled, the
# units in the states given ("unit=state ..."), and a policy-rc.d that ends
# with POLICY (0 allows, 101 refuses) in place of the system's own; prints
# what it asked systemd to change, its status, the links left, the states
# after it and what it said, joined by " | ".
calls() {
    : > "$work/calls"
    printf '%s\n' $7 | tr '=' ' ' > "$work/calls.states"
    sbin=$(mktemp -d "$work/sbin.XXXXXX")
    mkdir "$sbin/upper" "$sbin/work"
    unshare --mount --propagation private sh -c '
        mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /etc/systemd/system || exit 99
        mount -t overlay overlay -o "lowerdir=/usr/sbin,upperdir=$9/upper,workdir=$9/work" /usr/sbin || exit 99
        printf "#!/bin/sh\nexit %s\n" "$8" > /usr/sbin/policy-rc.d && chmod +x /usr/sbin/policy-rc.d || exit 99
        if [ "$3" = yes ]; then mkdir -p /run/systemd/system; fi
        mkdir /etc/systemd/system/timers.target.wants
        for board in srv-bbs srv-old; do
            ln -s /lib/systemd/system/brelna@.timer /etc/systemd/system/timers.target.wants/brelna@$board.timer
        done
        if [ -n "$7" ]; then export DPKG_ROOT="$7"; else unset DPKG_ROOT; fi
        status=0
        PATH="$4:$PATH" CALLS="$5" STATES="$5.states" FAKE_STATUS="$6" "$1" "$2" > "$5.said" 2> /dev/null || status=$?
        echo "status $status" >> "$5"
        echo "links:$(cd /etc/systemd/system/timers.target.wants && echo *)" >> "$5"
    ' sh "$work/control/$1" "$2" "$3" "$fakes" "$work/calls" "$4" "$5" "$6" "$sbin" ||
        echo "the namespace could not be set up" >> "$work/calls"
    echo "states:$(sort "$work/calls.states" | tr ' ' '=' | paste -s -d ' ')" >> "$work/calls"
    echo "said:$(cat "$work/calls.said")" >> "$work/calls"
    paste -s -d '|' "$work/calls" | sed 's/|/ | /g'
}

running="brelna@srv-bbs.service=activating brelna@srv-bbs.timer=active brelna@srv-old.timer=inactive other.timer=active"
stopped="brelna@srv-bbs.service=inactive brelna@srv-bbs.timer=inactive brelna@srv-old.timer=inactive other.timer=active"
idle="brelna@srv-bbs.timer=inactive brelna@srv-old.timer=failed other.timer=active"
started="brelna@srv-bbs.timer=active brelna@srv-old.timer=active other.timer=active"
links="links:brelna@srv-bbs.timer brelna@srv-old.timer"
stop="stop brelna@srv-bbs.timer brelna@srv-bbs.service"
said_stopped="said:brelna: stopped brelna@srv-bbs.timer brelna@srv-bbs.service; the boards' timers stay enabled and run again once brelna is installed again (a purge disables them)"
said_refused="said:brelna: left running brelna@srv-bbs.timer brelna@srv-bbs.service: stopping was refused (see /usr/sbin/policy-rc.d)"
start="start brelna@srv-bbs.timer brelna@srv-old.timer"
said_started="said:brelna: started the boards' enabled timers again: brelna@srv-bbs.timer brelna@srv-old.timer"
said_disabled="said:brelna: disabled the boards' timers brelna@srv-bbs.timer brelna@srv-old.timer"
while IFS=';' read -r script argument systemd tool_status dpkg_root policy states expected; do
    states=$(eval "echo \"$states\"")
    got=$(calls "$script" "$argument" "$systemd" "$tool_status" "$dpkg_root" "$policy" "$states")
    expected=$(eval "echo \"$expected\"")
    [ "$got" = "$expected" ] ||
        fail "$script $argument (systemd $systemd, tools $tool_status, DPKG_ROOT '$dpkg_root', policy-rc.d $policy, $states):
     got '$got'
expected '$expected'"
done << 'EOF'
prerm;remove;yes;0;;0;$running;$stop | status 0 | $links | states:$stopped | $said_stopped
prerm;remove;yes;0;;101;$running;status 0 | $links | states:$running | $said_refused
prerm;remove;yes;0;;0;$idle;status 0 | $links | states:$idle | said:
prerm;remove;yes;1;;0;$running;status 0 | $links | states:$running | said:
prerm;remove;no;0;;0;$running;status 0 | $links | states:$running | said:
prerm;remove;yes;0;/nonexistent/root;0;$running;status 0 | $links | states:$running | said:
prerm;upgrade;yes;0;;0;$running;status 0 | $links | states:$running | said:
postinst;configure;yes;0;;0;$idle;daemon-reload | $start | status 0 | $links | states:$started | $said_started
postinst;configure;yes;0;;101;$idle;daemon-reload | status 0 | $links | states:$idle | said:
postinst;configure;yes;0;;0;$started;daemon-reload | status 0 | $links | states:$started | said:
postinst;configure;yes;1;;0;$idle;status 0 | $links | states:$idle | said:
postinst;configure;no;0;;0;$idle;status 0 | $links | states:$idle | said:
postinst;configure;yes;0;/nonexistent/root;0;$idle;status 0 | $links | states:$idle | said:
postrm;remove;yes;0;;0;$stopped;daemon-reload | status 0 | $links | states:$stopped | said:
postrm;remove;yes;1;;0;$stopped;status 0 | $links | states:$stopped | said:
postrm;remove;no;0;;0;$stopped;status 0 | $links | states:$stopped | said:
postrm;remove;yes;0;/nonexistent/root;0;$stopped;status 0 | $links | states:$stopped | said:
postrm;purge;yes;0;;0;$stopped;daemon-reload | status 0 | links:* | states:$stopped | $said_disabled
postrm;purge;no;0;;0;$stopped;status 0 | links:* | states:$stopped | $said_disabled
EOF

[ "$failures" -eq 0 ] || exit 1
echo "maintainer scripts: in the package; under dpkg --root the enabling kept on removal, back on reinstall, gone on purge; under systemd the right changes and messages, nothing half done under a refusing policy-rc.d"
