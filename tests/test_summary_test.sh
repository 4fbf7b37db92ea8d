#!/bin/sh
# SPDX-License-Identifier: MIT
# The verdict of ./scripts/test (scripts/test-summary), from builds laid out
# as the test command leaves them:
#   tests/test_summary_test.sh SOURCE_DIR SCRATCH_DIR
# one build with a passed, a failed and three skipped tests (one with its
# reason in the skip log, two with only ctest's message, a parameter and an
# escaped name), one that was not built, one whose tests all passed. A test
# skipped in every build tested is listed once, without the builds.
set -eu
summary="$1/scripts/test-summary"
work="$2/test-summary"
rm -rf "$work"
mkdir -p "$work/one" "$work/two" "$work/three"
failed=0
check() {  # check WHAT EXPECTED-STATUS EXPECTED-OUTPUT-FILE ARGUMENTS...
    what=$1 status=$2 expected=$3
    shift 3
    got=0
    "$summary" "$work" "$@" > "$work/out" 2>&1 || got=$?
    if [ "$got" -ne "$status" ] || ! diff -u "$expected" "$work/out"; then
        echo "FAIL: $what (status $got, wanted $status)"
        failed=1
    fi
}

# A test as ctest writes it in its JUnit file: testcase NAME STATUS [SKIP-MESSAGE]
testcase() {
    printf '\t<testcase name="%s" classname="%s" time="0.1" status="%s">\n' "$1" "$1" "$2"
    case $2 in
        fail) printf '\t\t<failure message=""/>\n' ;;
        notrun) printf '\t\t<skipped message="%s"/>\n' "$3" ;;
        *) printf '\t\t<system-out>ok\n</system-out>\n' ;;
    esac
    printf '\t</testcase>\n'
}
{
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo '<testsuite name="Linux-c++" tests="5" failures="1" disabled="0" skipped="3">'
    testcase Good.Run run
    testcase "nightly.Causes/Explained.Line/DiskFull  # GetParam() = DiskFull" fail
    testcase nightly.AsOwner.Switch notrun SKIP_REGULAR_EXPRESSION_MATCHED
    testcase "quote&quot;d &amp; &lt;odd&gt;" notrun SKIP_RETURN_CODE=77
    testcase units_booted notrun SKIP_REGULAR_EXPRESSION_MATCHED
    echo '</testsuite>'
} > "$work/one/junit.xml"
# A case of a test program that ctest runs as one test (units_booted) has
# a line of its own; a line written twice is listed once.
cat > "$work/one/skipped-tests.txt" <<'EOF'
UnitsUnderSystemd.Boots: booting a machine needs root
AsOwner.Switch: changing to another user needs root
UnitsUnderSystemd.Boots: booting a machine needs root
EOF
{
    echo '<testsuite>'
    testcase Good.Run run
    testcase nightly.AsOwner.Switch notrun SKIP_REGULAR_EXPRESSION_MATCHED
    echo '</testsuite>'
} > "$work/three/junit.xml"
echo "AsOwner.Switch: changing to another user needs root" > "$work/three/skipped-tests.txt"

cat > "$work/mixed" <<'EOF'

======== Summary (each build's test output: build/VARIANT/test.log)
Skipped, with the reason:
  nightly.AsOwner.Switch: changing to another user needs root
  quote"d & <odd>: no reason logged (ctest: SKIP_RETURN_CODE=77) [one]
  units_booted: no reason logged (ctest: SKIP_REGULAR_EXPRESSION_MATCHED) [one]
  UnitsUnderSystemd.Boots: booting a machine needs root [one]
Failed:
  one: nightly.Causes/Explained.Line/DiskFull
one (Release): 5 tests: 1 passed, 1 failed, 3 skipped
two (ASan): not tested: the build failed (build/two/build.log)
three (TSan): 2 tests: 1 passed, 0 failed, 1 skipped
FAILED: one (1 failed), two (not tested)
EOF
check "a failed test and a failed build" 1 "$work/mixed" \
    one Release failed two ASan "not tested: the build failed (build/two/build.log)" three TSan passed

cat > "$work/passed" <<'EOF'

======== Summary (each build's test output: build/VARIANT/test.log)
Skipped, with the reason:
  nightly.AsOwner.Switch: changing to another user needs root
three (TSan): 2 tests: 1 passed, 0 failed, 1 skipped
PASSED: three
EOF
check "every build passed" 0 "$work/passed" three TSan passed

# ctest failed though no test did (a test it could not start): not passed.
cat > "$work/ctest-failed" <<'EOF'

======== Summary (each build's test output: build/VARIANT/test.log)
Skipped, with the reason:
  nightly.AsOwner.Switch: changing to another user needs root
three (TSan): 2 tests: 1 passed, 0 failed, 1 skipped
FAILED: three (ctest failed)
EOF
check "ctest failed with no failed test" 1 "$work/ctest-failed" three TSan failed

[ "$failed" -eq 0 ] || exit 1
rm -rf "$work"
echo "the verdict counts, lists and decides each case"
