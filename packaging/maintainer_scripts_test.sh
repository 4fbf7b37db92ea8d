#!/bin/sh
# Builds the Debian package from the build with cpack and checks its
# maintainer scripts, as root:
#   packaging/maintainer_scripts_test.sh BUILD_DIR [CPACK]
# - they are in the package, executable;
# - dpkg runs them cleanly in a scratch root (dpkg --root, the scripts run
#   outside a chroot with DPKG_ROOT set): install, install again (an
#   upgrade), remove and purge; a removal disables the timer a board enabled
#   there and leaves another unit's link alone;
# - with systemd running (a private mount namespace with /run/systemd/system,
#   and systemctl and deb-systemd-invoke replaced by stand-ins that log their
#   calls), each script makes exactly the calls it should, and none when
#   systemd is absent or the package goes to another root; a failing systemctl
#   fails no script.
# Prints each failure and ends with status 1 when there is one. Not run as
# root it skips (status 77, the reason in $BRELNA_TEST_SKIP_LOG), and fails
# where every test must run (BRELNA_TEST_NO_SKIP=1).
set -eu
build=$1
cpack=${2:-cpack}
if [ "$(id -u)" -ne 0 ]; then
    reason="package_scripts: dpkg --root and a mount namespace need root"
    if [ "${BRELNA_TEST_NO_SKIP:-}" = 1 ]; then
        echo "FAIL: $reason, and every test must run (BRELNA_TEST_NO_SKIP=1)"
        exit 1
    fi
    if [ -n "${BRELNA_TEST_SKIP_LOG:-}" ]; then echo "$reason" >> "$BRELNA_TEST_SKIP_LOG"; fi
    echo "skipped: $reason"
    exit 77
fi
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

run_dpkg -i "$deb"
expect_status install "install ok installed"
# A board's timer enabled as the README says, and another unit's.
systemctl --root="$root" enable brelna@srv-bbs.timer > /dev/null 2>&1 || fail "systemctl --root enable failed"
ln -s /lib/systemd/system/other.timer "$wants/other.timer"
[ -L "$wants/brelna@srv-bbs.timer" ] || fail "systemctl enable made no link in $wants"

run_dpkg -i "$deb"
expect_status upgrade "install ok installed"
[ -L "$wants/brelna@srv-bbs.timer" ] || fail "the upgrade disabled the board's timer"

run_dpkg -r brelna
expect_status removal "deinstall ok config-files"
[ ! -e "$wants/brelna@srv-bbs.timer" ] && [ ! -L "$wants/brelna@srv-bbs.timer" ] ||
    fail "the removal left the board's timer enabled"
[ -L "$wants/other.timer" ] || fail "the removal took another unit's link"
[ ! -e "$root/lib/systemd/system/brelna@.timer" ] || fail "the removal left the timer unit"

run_dpkg -P brelna
expect_status purge ""

# ---- Under a running systemd ------------------------------------------------------
fakes="$work/fakes"
mkdir "$fakes"
for tool in systemctl deb-systemd-invoke; do
    cat > "$fakes/$tool" << EOF
#!/bin/sh
echo "$tool \$*" >> "\$CALLS"
exit "\${FAKE_STATUS:-0}"
EOF
    chmod +x "$fakes/$tool"
done

# calls SCRIPT ARGUMENT SYSTEMD(yes|no) TOOL_STATUS [DPKG_ROOT]: runs the
# script with a board's timer enabled; prints the calls it made, its status
# and the board's links left, joined by " | ".
calls() {
    : > "$work/calls"
    unshare --mount --propagation private sh -c '
        mount -t tmpfs tmpfs /run && mount -t tmpfs tmpfs /etc/systemd/system || exit 99
        if [ "$3" = yes ]; then mkdir -p /run/systemd/system; fi
        mkdir /etc/systemd/system/timers.target.wants
        ln -s /lib/systemd/system/brelna@.timer /etc/systemd/system/timers.target.wants/brelna@srv-bbs.timer
        if [ -n "$7" ]; then export DPKG_ROOT="$7"; else unset DPKG_ROOT; fi
        status=0
        PATH="$4:$PATH" CALLS="$5" FAKE_STATUS="$6" "$1" "$2" > /dev/null 2>&1 || status=$?
        echo "status $status" >> "$5"
        echo "links:$(cd /etc/systemd/system/timers.target.wants && ls)" >> "$5"
    ' sh "$work/control/$1" "$2" "$3" "$fakes" "$work/calls" "$4" "${5:-}" ||
        echo "the namespace could not be set up" >> "$work/calls"
    paste -s -d '|' "$work/calls" | sed 's/|/ | /g'
}

reload="systemctl --system daemon-reload"
stops="deb-systemd-invoke stop brelna@*.timer | deb-systemd-invoke stop brelna@*.service"
enabled="links:brelna@srv-bbs.timer"
while IFS=';' read -r script argument systemd tool_status dpkg_root expected; do
    got=$(calls "$script" "$argument" "$systemd" "$tool_status" "$dpkg_root")
    expected=$(eval "echo \"$expected\"")
    [ "$got" = "$expected" ] ||
        fail "$script $argument (systemd $systemd, tools $tool_status, DPKG_ROOT '$dpkg_root'): got '$got', expected '$expected'"
done << 'EOF'
postinst;configure;yes;0;;$reload | status 0 | $enabled
postinst;configure;yes;1;;$reload | status 0 | $enabled
postinst;configure;no;0;;status 0 | $enabled
postinst;configure;yes;0;/nonexistent/root;status 0 | $enabled
prerm;remove;yes;0;;$stops | status 0 | links:
prerm;remove;yes;1;;$stops | status 0 | links:
prerm;remove;no;0;;status 0 | links:
prerm;remove;yes;0;/nonexistent/root;status 0 | $enabled
prerm;upgrade;yes;0;;status 0 | $enabled
postrm;remove;yes;0;;$reload | status 0 | $enabled
postrm;remove;yes;1;;$reload | status 0 | $enabled
postrm;remove;no;0;;status 0 | $enabled
postrm;remove;yes;0;/nonexistent/root;status 0 | $enabled
postrm;purge;yes;0;;status 0 | $enabled
EOF

[ "$failures" -eq 0 ] || exit 1
echo "maintainer scripts: in the package, clean under dpkg --root, the right calls under systemd"
