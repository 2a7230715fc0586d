#!/usr/bin/env bash
# Builds the concurrency tests with ThreadSanitizer and runs them: the
# shared/exclusive lock, the certificate cache, the locked queues, the
# archive streams on a pool of threads, the provider's work on stored data
# beside them, the provider's objects used from several threads, the
# digest of a message computed while it arrives, and the archive manager's
# settings snapshots, day log and window texts from several threads, and
# its scheduler threads (countdown, runs, stop) against a served window.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=build-tsan
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENBY_TSAN=ON \
  -DQUENBY_BENCH=OFF -DQUENBY_GUI=OFF >/dev/null
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target quenby_provider_tests quenby_net_tests \
  quenby_archive_tests quenby_archive_peer_tests csp_tests softcsp register_provider test-pki csp-tool \
  archiver_engine_tests
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/scripts/tsan.supp"
"$BUILD"/tests/quenby_provider_tests --gtest_filter='RWLock.*:WaiterQueue.*:CertCache.*:CrtVerify.*'
"$BUILD"/tests/quenby_net_tests --gtest_filter='TStringQueue.*:TBinaryQueue.*:TLogBuffer.*'
"$BUILD"/tests/csp_tests --gtest_filter='SessionKeyTest.KeyAndHashOfOneContextWorkOnTwoThreads'
"$BUILD"/tests/quenby_archive_tests --gtest_filter='ParallelBzip.*:ParallelArchive.*:StoredDataPipeline.*'
"$BUILD"/tests/quenby_archive_peer_tests \
  --gtest_filter='ArchiveCryptoPeer.DigestOnArrival:ArchiveCryptoPeer.ThreadedCryptoMatchesOneThread'
"$BUILD"/tests/archiver_engine_tests \
  --gtest_filter='ArchSettingsTest.SnapshotIsConsistentUnderConcurrentChanges:ArchLog.*:ArchUi.*:ArchThreadsTest.*'
echo "tsan: concurrency tests clean"
