// Calls from many threads at once: they share nothing but the allocator.
// A suite of its own, so that the ThreadSanitizer phase runs it alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "maskjpeg.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kFiveByThree = {0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00};

// A result a producing thread hands to another thread to check and release.
struct Handed {
  uint8_t* data;
  int32_t size;
  size_t job;
  int maker;
};

// Hand-over between threads: each thread has a box that the thread before
// it fills and that it empties.
class Boxes {
 public:
  explicit Boxes(int n) : boxes_(static_cast<size_t>(n)) {}
  void put(int to, const Handed& h) {
    Box& b = boxes_[static_cast<size_t>(to)];
    std::lock_guard<std::mutex> lock(b.mutex);
    b.items.push_back(h);
  }
  std::vector<Handed> take(int from) {
    Box& b = boxes_[static_cast<size_t>(from)];
    std::lock_guard<std::mutex> lock(b.mutex);
    return std::exchange(b.items, {});
  }

 private:
  struct Box {
    std::mutex mutex;
    std::vector<Handed> items;
  };
  std::vector<Box> boxes_;
};

// Calls share nothing but the allocator. Eight threads run both producing
// functions for two seconds over the same inputs, good and bad, each result
// is checked against the single-threaded answer by the thread that did not
// make it, and released there, through either name.
TEST(Concurrency, ParallelCallsAgreeAndReleaseAcrossThreads) {
  MASKJPEG_SKIP_UNDER_QEMU("pthread_create");
  Bytes stored = hex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11");
  std::mt19937 rng(5);
  for (int i = 0; i < 20000; ++i)
    stored.push_back(static_cast<uint8_t>(rng() % 7 == 0 ? 0xFF : rng()));
  stored.insert(stored.end(), {0xFF, 0xD9});
  Bytes cut_mask = kFiveByThree;
  cut_mask.resize(6);
  const Bytes jfif = hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00 FF D9");

  struct Job {
    bool is_mask;
    Bytes input;
    int32_t width, height;
    Bytes want;  // empty: the call must fail
  };
  std::vector<Job> jobs = {
      {true, kFiveByThree, 5, 3, {}},     {true, kFiveByThree, 200, 100, {}},
      {true, cut_mask, 5, 3, {}},         {true, hex("12 03"), 1, 1, {}},
      {false, stored, 0, 0, {}},          {false, jfif, 0, 0, {}},
      {false, hex("00 01 02"), 0, 0, {}}, {false, hex("FF D8 FF DA 00"), 0, 0, {}},
  };
  for (Job& job : jobs)
    job.want = job.is_mask ? decode(job.input, job.width, job.height) : repair(job.input);
  ASSERT_FALSE(jobs[0].want.empty());
  ASSERT_FALSE(jobs[1].want.empty());
  ASSERT_TRUE(jobs[2].want.empty());
  ASSERT_FALSE(jobs[4].want.empty());

  constexpr int kThreads = 8;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  Boxes boxes(kThreads);
  std::atomic<long> calls{0}, wrong{0}, released_by_maker{0}, handed{0}, released{0};

  auto check_and_release = [&](const Handed& h, int self, bool by_mask_name) {
    const Bytes& want = jobs[h.job].want;
    if (static_cast<size_t>(h.size) != want.size() || !std::equal(want.begin(), want.end(), h.data))
      ++wrong;
    if (h.maker == self) ++released_by_maker;
    (by_mask_name ? free_mask_buffer : free_jpeg_buffer)(h.data);
    ++released;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      size_t n = static_cast<size_t>(t);
      while (std::chrono::steady_clock::now() < deadline) {
        const size_t job_index = n++ % jobs.size();
        const Job& job = jobs[job_index];
        const int32_t len = static_cast<int32_t>(job.input.size());
        int32_t size = -1;
        uint8_t* out = job.is_mask
                           ? decode_mask(job.input.data(), len, job.width, job.height, &size)
                           : repair_jpeg(job.input.data(), len, &size);
        ++calls;
        if (out == nullptr) {
          if (size != 0 || !job.want.empty()) ++wrong;
        } else {
          boxes.put((t + 1) % kThreads, {out, size, job_index, t});
          ++handed;
        }
        bool by_mask_name = n % 2 == 0;
        for (const Handed& h : boxes.take(t)) {
          check_and_release(h, t, by_mask_name);
          by_mask_name = !by_mask_name;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (const Handed& h : boxes.take(t)) check_and_release(h, -1, true);

  EXPECT_EQ(wrong.load(), 0) << "of " << calls.load() << " calls";
  EXPECT_EQ(released_by_maker.load(), 0);
  EXPECT_EQ(released.load(), handed.load());
  EXPECT_GT(calls.load(), 8 * static_cast<long>(jobs.size()));
}

}  // namespace
