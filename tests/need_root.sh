# SPDX-License-Identifier: MIT
# Sourced by the shell tests that need root: need_root REASON ends a test
# not run as root as a skip (status 77, the reason added to
# $BRELNA_TEST_SKIP_LOG), or as a failure where every test must run
# (BRELNA_TEST_NO_SKIP=1).
need_root() {
    [ "$(id -u)" -eq 0 ] && return 0
    if [ "${BRELNA_TEST_NO_SKIP:-}" = 1 ]; then
        echo "FAIL: $1, and every test must run (BRELNA_TEST_NO_SKIP=1)"
        exit 1
    fi
    if [ -n "${BRELNA_TEST_SKIP_LOG:-}" ]; then echo "$1" >> "$BRELNA_TEST_SKIP_LOG"; fi
    echo "skipped: $1"
    exit 77
}
