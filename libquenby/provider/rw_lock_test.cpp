/*
 * Checks the lock's admission order, its return codes, the waiter ring's growth and the sharing of
 * slots between two processes. The threaded cases avoid guessing at timing where they can: they
 * poll the lock's own counters until a thread is known to be queued, then release the holder.
 * Short sleeps serve just to show that a writer has not entered. The cross-process case forks a
 * child that holds read slots and talks to the parent over two pipes.
 */
#include "provider/rw_lock.h"

#include <gtest/gtest.h>
#include <semaphore.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/testing/test_support.h"

namespace quenby {
namespace {

// Waits (bounded) until the condition holds.
template <typename F>
bool eventually(F f) {
  // About two seconds at least before giving up; the last call decides after the final sleep.
  for (int i = 0; i < 2000; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return f();
}

TEST(RWLock, NewReaderIsAdmittedWhileWriterWaits) {
  TRWLock lock;
  ASSERT_EQ(lock.Init(0, "crt_verify.h"), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock.ReadLock(), 0);
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    EXPECT_EQ(lock.WriteLock(), 0);
    writer_in = true;
    EXPECT_EQ(lock.WriteUnlock(), 0);
  });
  // Until the writer is seen in the queue, the next ReadLock would prove nothing about readers
  // passing it.
  ASSERT_TRUE(eventually([&] { return lock.waiting_writers() == 1; }));
  EXPECT_EQ(lock.ReadLock(), 0);  // the fourth reader gets in at once
  EXPECT_EQ(lock.state(), 4);
  // Four readers less three leaves one, which must still keep the writer out.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(lock.ReadUnlock(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(writer_in);
  // The last reader's unlock moves state_ from 1 to 0 and on to -1 for the queued writer.
  ASSERT_EQ(lock.ReadUnlock(), 0);
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_EQ(lock.state(), 0);
  EXPECT_EQ(lock.Destroy(), 0);
}

TEST(RWLock, WritersFirstOneAtATimeThenReadersTogether) {
  TRWLock lock;
  ASSERT_EQ(lock.Init(0, "crt_verify.h"), 0);
  ASSERT_EQ(lock.WriteLock(), 0);
  std::mutex log_mu;
  std::vector<std::string> log;
  // The log is written by the writer threads and read by the test thread, so it has its own mutex.
  auto note = [&](const std::string& s) {
    std::lock_guard<std::mutex> g(log_mu);
    log.push_back(s);
  };
  auto logged = [&] {
    std::lock_guard<std::mutex> g(log_mu);
    return log.size();
  };
  std::atomic<int> release_writer{0};
  std::vector<std::thread> threads;
  for (int w = 1; w <= 2; ++w) {
    threads.emplace_back([&, w] {
      ASSERT_EQ(lock.WriteLock(), 0);
      // state() takes just the inner mutex for a moment, so a thread holding the lock may call it.
      note("w" + std::to_string(w) + " state " + std::to_string(lock.state()));
      while (release_writer.load() < w) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(lock.WriteUnlock(), 0);
    });
    // Waiting for each writer to be queued before starting the next fixes the arrival order, and
    // so the expected log.
    ASSERT_TRUE(eventually([&] { return lock.waiting_writers() == size_t(w); }));
  }
  std::atomic<int> readers_in{0};
  std::atomic<bool> release_readers{false};
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      ASSERT_EQ(lock.ReadLock(), 0);
      ++readers_in;
      while (!release_readers) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_EQ(lock.ReadUnlock(), 0);
    });
  }
  ASSERT_TRUE(eventually([&] { return lock.waiting_readers() == 3; }));
  ASSERT_EQ(lock.WriteUnlock(), 0);
  ASSERT_TRUE(eventually([&] { return logged() == 1; }));
  release_writer = 1;
  ASSERT_TRUE(eventually([&] { return logged() == 2; }));
  // The second writer is inside now. The readers were queued before the first writer left, yet the
  // remaining writer went ahead of them.
  EXPECT_EQ(readers_in, 0);
  release_writer = 2;
  ASSERT_TRUE(eventually([&] { return readers_in == 3; }));
  EXPECT_EQ(lock.state(), 3);  // all three admitted together
  release_readers = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(log, (std::vector<std::string>{"w1 state -1", "w2 state -1"}));
  EXPECT_EQ(lock.state(), 0);
}

TEST(RWLock, ErrorCodes) {
  TRWLock lock;
  EXPECT_EQ(lock.ReadUnlock(), 22);
  EXPECT_EQ(lock.Destroy(), 22);
  ASSERT_EQ(lock.Init(0, "x"), 0);
  // An unlock too many is refused and leaves the state at 0, not at -1, which would read as a
  // writer.
  EXPECT_EQ(lock.ReadUnlock(), 1);  // free lock
  EXPECT_EQ(lock.state(), 0);
  ASSERT_EQ(lock.ReadLock(), 0);
  EXPECT_EQ(lock.Destroy(), 16);  // held: nothing destroyed
  EXPECT_EQ(lock.ReadUnlock(), 0);
  EXPECT_EQ(lock.WriteLock(), 0);
  EXPECT_EQ(lock.WriteUnlock(), 0);
  EXPECT_EQ(lock.Destroy(), 0);
}

TEST(WaiterQueue, GrowsAndKeepsArrivalOrderAcrossWrap) {
  WaiterQueue q;
  WaitEvent ev[16];
  std::vector<size_t> caps;
  EXPECT_EQ(q.capacity(), 0u);
  // Fill to 3, take two (the ring wraps), then keep adding.
  for (int i = 0; i < 3; ++i) q.Push(&ev[i]), caps.push_back(q.capacity());
  // After two takes first_ is 2 with one event left, so the next two go to places 0 and 1 and fill
  // the ring of 3. The sixth event then forces growth to 7 from that wrapped layout, which is
  // where a wrong unroll would show.
  EXPECT_EQ(q.Pop(), &ev[0]);
  EXPECT_EQ(q.Pop(), &ev[1]);
  for (int i = 3; i < 16; ++i) q.Push(&ev[i]), caps.push_back(q.capacity());
  // Capacity after each of the 16 additions: 1 and 3 at the start, 7 from the sixth event, 15 from
  // the tenth.
  EXPECT_EQ(caps, (std::vector<size_t>{1, 3, 3, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15}));
  for (int i = 2; i < 16; ++i) EXPECT_EQ(q.Pop(), &ev[i]) << i;
  EXPECT_EQ(q.Pop(), nullptr);
}

TEST(RWLock, CrossProcessReadersShareTheSlots) {
  testing_support::TempDir dir;
  testing_support::ScopedEnv locks("PELMORA_LOCK_DIR", dir.path().string());
  // The process id keeps parallel runs apart. It is taken before the fork, so parent and child use
  // the same name.
  std::string name = "rwlock-test-" + std::to_string(getpid());
  TRWLock lock;
  ASSERT_EQ(lock.Init(1, name.c_str()), 0);
  int to_parent[2], to_child[2];
  ASSERT_EQ(::pipe(to_parent), 0);
  ASSERT_EQ(::pipe(to_child), 0);
  // Forked before this test starts its writer thread, since a child gets a copy of the calling
  // thread alone.
  pid_t child = ::fork();
  if (child == 0) {
    TRWLock other;
    int ok = other.Init(1, name.c_str()) == 0 && other.ReadLock() == 0 && other.ReadLock() == 0;
    char c = ok ? 'y' : 'n';
    (void)!::write(to_parent[1], &c, 1);
    (void)!::read(to_child[0], &c, 1);
    // Reached once the parent has written its byte; until then both slots stay taken and the
    // semaphore stands at 510.
    other.ReadUnlock();
    other.ReadUnlock();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(to_parent[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // The child's two readers hold two of the shared 512 slots: a writer here
  // waits until they are released.
  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    EXPECT_EQ(lock.WriteLock(), 0);
    writer_in = true;
    EXPECT_EQ(lock.WriteUnlock(), 0);
  });
  // Long enough for several of the writer's 10 ms polls, each of which must find slots missing.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(writer_in);
  (void)!::write(to_child[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  writer.join();
  EXPECT_TRUE(writer_in);
  EXPECT_EQ(lock.Destroy(), 0);
  // A destroyed cross-process lock fails its calls instead of crashing.
  EXPECT_EQ(lock.ReadLock(), 1);
  EXPECT_EQ(lock.WriteLock(), 1);
  EXPECT_EQ(lock.ReadUnlock(), 1);
  EXPECT_EQ(lock.WriteUnlock(), 1);
  // Destroy closes the semaphore but leaves its name in the system. The characters of this name
  // pass through the encoding unchanged, so it can be spelled out here.
  sem_unlink(("/pelmora-" + name + "-Semaphore").c_str());
}

}  // namespace
}  // namespace quenby
