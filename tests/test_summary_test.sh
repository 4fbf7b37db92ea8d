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

cat > "$work/one/junit.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux-c++" tests="4" failures="1" disabled="0" skipped="2">
	<testcase name="Good.Run" classname="Good.Run" time="0.1" status="run">
		<system-out>ok
</system-out>
	</testcase>
	<testcase name="nightly.Causes/Explained.Line/DiskFull  # GetParam() = DiskFull" classname="x" time="0.1" status="fail">
		<failure message=""/>
	</testcase>
	<testcase name="nightly.AsOwner.Switch" classname="nightly.AsOwner.Switch" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
	</testcase>
	<testcase name="quote&quot;d &amp; &lt;odd&gt;" classname="q" time="0.1" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
	</testcase>
	<testcase name="units_booted" classname="units_booted" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
	</testcase>
</testsuite>
EOF
# A case of a test program that ctest runs as one test (units_booted) has
# a line of its own; a line written twice is listed once.
cat > "$work/one/skipped-tests.txt" <<'EOF'
UnitsUnderSystemd.Boots: booting a machine needs root
AsOwner.Switch: changing to another user needs root
UnitsUnderSystemd.Boots: booting a machine needs root
EOF
cat > "$work/three/junit.xml" <<'EOF'
<testsuite>
	<testcase name="Good.Run" classname="Good.Run" time="0.1" status="run">
	</testcase>
	<testcase name="nightly.AsOwner.Switch" classname="nightly.AsOwner.Switch" time="0.1" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
	</testcase>
</testsuite>
EOF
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
