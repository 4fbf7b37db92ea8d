#!/bin/sh
# SPDX-License-Identifier: MIT
# The tests that act as a second user, from a checkout in a home that others
# cannot enter (mode 0700, as root's home is, and many users' homes):
#   tests/private_home_test.sh SOURCE_DIR BUILD_DIR
# copies the sources (the build trees and .git left out) to
# BUILD_DIR/private-home/brelna, below a directory of mode 0700, builds there
# only the programs and the end-to-end tests, and runs those tests: every one
# that runs a program as another user, or as the owner of a board, must pass
# from there as it does from anywhere. The copy's build tree is kept between
# runs, so that a second run builds only what changed. Not run as root it
# skips (status 77, the reason in $BRELNA_TEST_SKIP_LOG), and fails where
# every test must run (BRELNA_TEST_NO_SKIP=1).
set -eu
source=$1
build=$2
. "$(dirname "$0")/need_root.sh"
need_root "private_home: the tests that act as a second user need root"
home="$build/private-home"
checkout="$home/brelna"
mkdir -p "$checkout"
chmod 0700 "$home"
# The sources anew, with their times kept, so that the build sees only what changed.
find "$checkout" -mindepth 1 -maxdepth 1 ! -name build -exec rm -rf {} +
for entry in "$source"/* "$source"/.[!.]*; do
    [ -e "$entry" ] || continue
    case "${entry##*/}" in build | build-* | .git) continue ;; esac
    cp -a "$entry" "$checkout/"
done
jobs=${BRELNA_TEST_JOBS:-$(nproc)}
cmake -S "$checkout" -B "$checkout/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRELNA_WERROR=ON \
    -DBUILD_TESTING=ON -DBRELNA_VIEW=OFF -DBRELNA_BENCH=OFF > "$home/configure.log" 2>&1 ||
    { echo "FAIL: configuring the copy:"; cat "$home/configure.log"; exit 1; }
cmake --build "$checkout/build" -j "$jobs" --target e2e_tests nightly_e2e_tests > "$home/build.log" 2>&1 ||
    { echo "FAIL: building the copy:"; tail -50 "$home/build.log"; exit 1; }
failed=0
for tests in tests/e2e_tests src/nightly/nightly_e2e_tests; do
    if ! "$checkout/build/$tests" --gtest_brief=1; then
        echo "FAIL: $tests from a checkout below a directory of mode 0700"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1
ls -ld "$home"
echo "the second user's tests pass from a checkout below a directory of mode 0700"
