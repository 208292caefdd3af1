// What a call runs: no CPUID. The kernel choice reads the CPU model the
// compiler runtime filled when the library was loaded; CPUID on a call's
// path would make every call pay a trap to the hypervisor in a virtual
// machine (microseconds each), whatever the payload's size.
//
// Linux can make CPUID fault in a process (arch_prctl ARCH_SET_CPUID, where
// the CPU or the hypervisor offers CPUID faulting): a child process turns it
// on and then calls both producing functions on payloads that take the best
// kernels; a CPUID anywhere on their path kills it with SIGSEGV.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "maskjpeg.h"
#include "test_util.h"

#if defined(__linux__) && defined(__x86_64__)
#include <asm/prctl.h>
#include <lzo/lzo1x.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;

bool cpuid_faulting_available() {
  return syscall(SYS_arch_prctl, ARCH_GET_CPUID, 0) >= 0 &&
         syscall(SYS_arch_prctl, ARCH_SET_CPUID, 1) == 0;
}

Bytes stored_jpeg(size_t scan_bytes) {
  Bytes s = hex("FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11");
  std::mt19937 rng(1);
  for (size_t i = 0; i < scan_bytes; ++i) s.push_back(static_cast<uint8_t>(rng()));
  s.insert(s.end(), {0xFF, 0xD9});
  return s;
}

Bytes mask_stream(size_t packed_size) {
  Bytes packed(packed_size);
  std::mt19937 rng(2);
  for (uint8_t& b : packed) b = static_cast<uint8_t>(rng());
  Bytes out(packed_size + packed_size / 16 + 64 + 3);
  Bytes work(LZO1X_1_MEM_COMPRESS);
  lzo_uint out_len = 0;
  lzo1x_1_compress(packed.data(), packed.size(), out.data(), &out_len, work.data());
  out.resize(out_len);
  return out;
}

TEST(CallPath, RunsNoCpuid) {
  if (!cpuid_faulting_available()) MASKJPEG_SKIP("this CPU or hypervisor offers no CPUID faulting");
  const Bytes jpeg = stored_jpeg(64 << 10);
  const Bytes mask = mask_stream(256 * 64);
  EXPECT_EXIT(
      {
        if (syscall(SYS_arch_prctl, ARCH_SET_CPUID, 0) != 0) std::_Exit(2);
        int ok = 1;
        for (int round = 0; round < 2; ++round) {
          int32_t size = 0;
          uint8_t* out = repair_jpeg(jpeg.data(), static_cast<int32_t>(jpeg.size()), &size);
          ok &= out != nullptr;
          free_jpeg_buffer(out);
          out = decode_mask(mask.data(), static_cast<int32_t>(mask.size()), 256, 256, &size);
          ok &= out != nullptr && size == 256 * 256 * 4;
          free_mask_buffer(out);
        }
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
#endif
