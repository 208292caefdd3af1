// Writes every bench case's payload into a folder, for the benchmarks of
// other hosts (bench/wasm_bench.mjs), so that they time the very bytes the
// native benchmarks time: repair_jpeg-LABEL.stored, and
// decode_mask-LABEL.WIDTHxHEIGHT.lzo.
// usage: write_payloads DIR
#include <cstdio>
#include <string>
#include <vector>

#include "payloads.h"

static bool write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_payloads DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const JpegCase& c : kJpegCases) {
    if (!write(dir + "/repair_jpeg-" + c.label + ".stored", make_stored(c))) return 1;
  }
  for (const MaskCase& c : kMaskCases) {
    const std::string name = dir + "/decode_mask-" + c.label + "." + std::to_string(c.width) + "x" +
                             std::to_string(c.height) + ".lzo";
    if (!write(name, make_mask_stream(c))) return 1;
  }
  return 0;
}
