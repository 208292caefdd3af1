// The conventions every exported function shares: release, failure
// reporting, calls from many threads at once, and running out of memory.
#include <gtest/gtest.h>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if !defined(__wasi__)  // WASI has no threads
#include <mutex>
#include <thread>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "maskjpeg.h"
#include "test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kFiveByThree = {0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00};

// Null is no result: releasing it, through either name, gives nothing back
// to the allocator (counted where glibc tells).
TEST(Release, NullIsAcceptedByBothNames) {
#if defined(__GLIBC__)
  const struct mallinfo2 before = mallinfo2();
#endif
  for (int i = 0; i < 1000; ++i) {
    free_mask_buffer(nullptr);
    free_jpeg_buffer(nullptr);
  }
#if defined(__GLIBC__)
  const struct mallinfo2 after = mallinfo2();
  EXPECT_EQ(before.uordblks, after.uordblks);
  EXPECT_EQ(before.fordblks, after.fordblks);
#endif
}

TEST(Release, EitherNameReleasesAMaskResult) {
  // Under the sanitizer build a wrong release would show as a leak or a bad
  // free; here both names must take a result.
  for (auto release : {free_mask_buffer, free_jpeg_buffer}) {
    int32_t size = 0;
    uint8_t* out =
        decode_mask(kFiveByThree.data(), static_cast<int32_t>(kFiveByThree.size()), 5, 3, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(size, 60);
    release(out);
  }
}

#if !defined(__wasi__)
// Seconds the host-changes-input test runs: 2 by default, more when
// MASKJPEG_STRESS_SECONDS says so (minutes, under the sanitizer build).
int stress_seconds() {
  const char* text = std::getenv("MASKJPEG_STRESS_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return seconds > 0 ? seconds : 2;
}

// A host thread keeps changing the input while the library reads it. The
// call may fail or return any stream, but every result it returns has a
// size within the documented bound and is released normally, and nothing is
// read or written outside the input and the call's own buffers (the
// sanitizer build and valgrind report any such access).
//
// The inputs change where it hurts most: an EOI that becomes a 4 KiB COM
// segment (the result is sized before the segment is copied), scan bytes
// that flip between 00 and FF (the stuffing outgrows its room), a scan
// header length and the closing FF D9, and LZO stream bytes. (WASI has no
// threads, and a module's memory no other writer during a call.)
TEST(HostChangesInput, CallsStayInBounds) {
  MASKJPEG_SKIP_UNDER_QEMU("pthread_create");
  Bytes segment = hex("FF D8 FF D9 10 00");
  segment.resize(segment.size() + 4094, 0x00);
  segment.insert(segment.end(), {0xFF, 0xD9});
  Bytes scan = hex("FF D8 FF A0 FF DA 00 05 01 01 00");
  scan.resize(scan.size() + 20000, 0x12);
  scan.insert(scan.end(), {0xFF, 0xD9});
  Bytes mask = kFiveByThree;
  mask.resize(64, 0x00);

  struct Flip {
    Bytes* input;
    size_t at, count;  // bytes [at, at + count) change
    uint8_t a, b;      // between these two values
  };
  const std::vector<Flip> flips = {
      {&segment, 3, 1, 0xD9, 0xFE}, {&scan, 11, scan.size() - 13, 0x12, 0xFF},
      {&scan, 7, 1, 0x05, 0xFF},    {&scan, scan.size() - 2, 2, 0xFF, 0xD9},
      {&mask, 0, 10, 0x11, 0xFF},
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(stress_seconds());
  std::atomic<bool> stop{false};
  std::atomic<long> calls{0}, bad{0};
  std::thread changer([&] {
    std::mt19937 rng(11);
    while (!stop.load(std::memory_order_relaxed)) {
      for (const Flip& f : flips) {
        volatile uint8_t* p = f.input->data() + f.at;
        const size_t n = rng() % 2 == 0 ? 1 : f.count;
        const size_t from = rng() % (f.count - n + 1);
        const uint8_t value = rng() % 2 == 0 ? f.a : f.b;
        for (size_t i = from; i < from + n; ++i) p[i] = value;
      }
    }
  });
  while (std::chrono::steady_clock::now() < deadline) {
    for (Bytes* in : {&segment, &scan}) {
      int32_t size = -1;
      uint8_t* out = repair_jpeg(in->data(), static_cast<int32_t>(in->size()), &size);
      if (out == nullptr ? size != 0 : size <= 0 || size > 2 * static_cast<int32_t>(in->size()) + 1)
        ++bad;
      free_jpeg_buffer(out);
      ++calls;
    }
    int32_t size = -1;
    uint8_t* out = decode_mask(mask.data(), static_cast<int32_t>(mask.size()), 40, 30, &size);
    if (out == nullptr ? size != 0 : size != 40 * 30 * 4) ++bad;
    free_mask_buffer(out);
    ++calls;
  }
  stop = true;
  changer.join();
  EXPECT_EQ(bad.load(), 0) << "of " << calls.load() << " calls";
}
#endif

#if defined(__linux__)
// The VmFlags line of the mapping that holds `p`, from /proc/self/smaps.
std::string vm_flags_of(const void* p) {
  FILE* smaps = std::fopen("/proc/self/smaps", "r");
  if (smaps == nullptr) return "";
  const auto at = reinterpret_cast<uintptr_t>(p);
  char line[512];
  bool inside = false;
  std::string flags;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx ", &start, &end) == 2 &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      inside = start <= at && at < end;
    } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
      flags = line + 8;
      break;
    }
  }
  std::fclose(smaps);
  return flags;
}

// A large result (32 MiB and more: always a fresh mapping) is advised for
// transparent huge pages, so it faults in 2 MiB at a time; a small one, from
// the heap, is not. Either way it is released normally.
TEST(Memory, LargeResultsAreAdvisedForHugePages) {
  if (under_qemu()) MASKJPEG_SKIP("qemu-user shows its own mappings, not the guest's");
  if (std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r") == nullptr) {
    MASKJPEG_SKIP("no transparent huge pages in this kernel");
  }
  const uint8_t stream[] = {0x11, 0x00, 0x00};
  struct Case {
    int32_t width, height;
    bool advised;
  };
  for (const Case& c : {Case{4096, 2048, true}, Case{4096, 2047, false}, Case{64, 64, false}}) {
    int32_t size = -1;
    uint8_t* out = decode_mask(stream, 3, c.width, c.height, &size);
    ASSERT_NE(out, nullptr);
    const std::string flags = vm_flags_of(out);
    ASSERT_FALSE(flags.empty());
    EXPECT_EQ(flags.find(" hg") != std::string::npos, c.advised)
        << c.width << "x" << c.height << ": " << flags;
    free_mask_buffer(out);
  }
  // A JPEG result that reaches the size only by growing (an all-FF scan
  // doubles) is advised too, like one sized so from the start.
  for (const size_t scan : {size_t{17} << 20, size_t{40} << 20}) {
    Bytes stored = hex("FF D8 FF A0 FF DA 00 05 01 01 00");
    stored.resize(stored.size() + scan, 0xFF);
    stored.insert(stored.end(), {0xFF, 0xD9});
    int32_t size = -1;
    uint8_t* out = repair_jpeg(stored.data(), static_cast<int32_t>(stored.size()), &size);
    ASSERT_NE(out, nullptr);
    EXPECT_NE(vm_flags_of(out).find(" hg"), std::string::npos) << (scan >> 20) << " MiB of FF";
    free_jpeg_buffer(out);
  }
}
#endif

#if !MASKJPEG_TEST_UNDER_SANITIZER && defined(__GLIBC__)
// Bytes the allocator has handed out and not got back.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}


// Runs `body` in a child process whose address space is capped at what it
// uses now plus `headroom`, so that large allocations fail; the cap does not
// reach the test runner. Returns the child's exit status, which is 5 when
// `body` left memory allocated: a failure path that did not free all it took.
int with_address_space_cap(size_t headroom, int (*body)(void*), void* arg) {
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = fork();
  if (child == -1) return -1;
  if (child == 0) {
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr || std::fscanf(statm, "%ld", &pages) != 1) _exit(3);
    std::fclose(statm);
    const rlim_t cap =
        static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
    const rlimit limit = {cap, cap};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
    const size_t before = heap_in_use();
    const int status = body(arg);
    const int result = status != 0 ? status : heap_in_use() != before ? 5 : 0;
#if MASKJPEG_COVERAGE
    // A coverage build's child leaves by exit(), whose handlers write its
    // counts (the library's among them); elsewhere by _exit, which runs
    // nothing of the test runner's.
    std::exit(result);
#else
    _exit(result);
#endif
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// After each refused allocation the calls still work: a small mask decodes.
int small_call_works() {
  int32_t size = -1;
  uint8_t* out =
      decode_mask(kFiveByThree.data(), static_cast<int32_t>(kFiveByThree.size()), 5, 3, &size);
  const bool ok = out != nullptr && size == 60;
  free_mask_buffer(out);
  return ok ? 0 : 4;
}

// With too little address space left for a result or a work buffer, each
// call fails cleanly (null and 0), frees what it did allocate, and the
// process goes on working.
TEST(Memory, AllocationFailureFailsTheCall) {
  MASKJPEG_SKIP_UNDER_QEMU("a forked child (and it ignores RLIMIT_AS)");
  constexpr size_t kMiB = size_t{1} << 20;
  // A 65536 x 8191 mask is a 2 GiB result from a 128 MiB packed work
  // buffer: with 256 MiB to spare the result cannot be had, with 64 MiB
  // not even the work buffer.
  for (const size_t headroom : {256 * kMiB, 64 * kMiB}) {
    EXPECT_EQ(with_address_space_cap(
                  headroom,
                  [](void*) {
                    const uint8_t stream[] = {0x11, 0x00, 0x00};
                    int32_t size = -1;
                    uint8_t* out = decode_mask(stream, 3, 1 << 16, (1 << 13) - 1, &size);
                    if (out != nullptr || size != 0) return 1;
                    return small_call_works();
                  },
                  nullptr),
              0)
        << headroom / kMiB << " MiB to spare";
  }

  // A 64 MiB stored JPEG whose result (as large) cannot be allocated, and
  // one whose scan is all FF: its first buffer (the input's size and a
  // little) fits, but growing it to twice the input does not; the same at
  // 8 MiB, whose buffer grows in place (realloc) rather than anew.
  struct Case {
    size_t scan_bytes;
    uint8_t scan_byte;
    size_t headroom;
  };
  for (const Case& c : {Case{64 * kMiB, 0x00, 32 * kMiB}, Case{64 * kMiB, 0xFF, 96 * kMiB},
                        Case{8 * kMiB, 0xFF, 12 * kMiB}}) {
    Bytes stored = hex("FF D8 FF A0 FF DA 00 05 01 01 00");
    stored.resize(stored.size() + c.scan_bytes, c.scan_byte);
    stored.insert(stored.end(), {0xFF, 0xD9});
    EXPECT_EQ(with_address_space_cap(
                  c.headroom,
                  [](void* arg) {
                    const Bytes& in = *static_cast<const Bytes*>(arg);
                    int32_t size = -1;
                    uint8_t* out = repair_jpeg(in.data(), static_cast<int32_t>(in.size()), &size);
                    if (out != nullptr || size != 0) return 1;
                    return small_call_works();
                  },
                  &stored),
              0)
        << c.scan_bytes / kMiB << " MiB scan of " << int{c.scan_byte};
  }
}
#endif

}  // namespace
