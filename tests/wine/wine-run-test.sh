#!/bin/sh
# wine-run, configured with a stand-in for Wine (stand-in-wine), runs a run
# that failed before a word once more, passes it, and writes it down in its
# list of second runs. The folder given holds that wine-run.
set -eu
harness=$1
rm -rf "$harness/prefix" "$harness/second-runs.txt"
mkdir -p "$harness/prefix"
touch "$harness/prefix/.made"
if ! "$harness/wine-run" memo_tests.exe --gtest_filter=Memo.FollowsTheEnd >/dev/null 2>&1; then
    echo "wine-run failed a run that passed the second time"
    exit 1
fi
expected=$(printf 'memo_tests.exe\tMemo.FollowsTheEnd\tstatus 1 before a word\tpassed')
listed=$(cat "$harness/second-runs.txt" 2>/dev/null || true)
if [ "$listed" != "$expected" ]; then
    echo "the list of second runs holds:"
    echo "$listed"
    echo "instead of:"
    echo "$expected"
    exit 1
fi
echo "the second run is written down: $listed"
