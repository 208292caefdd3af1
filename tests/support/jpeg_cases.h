// The marker-level table of repair_jpeg: stored inputs and what each must
// become, failures included. The native suite runs it (unit/jpeg_test.cpp),
// and export_vectors writes it out for the suites of the other hosts (the
// npm package's, in Node.js and in a browser).
#ifndef MASKJPEG_TESTS_JPEG_CASES_H
#define MASKJPEG_TESTS_JPEG_CASES_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "test_util.h"

namespace jpeg_cases {

using Bytes = std::vector<uint8_t>;

// The three-component example and its repaired form.
inline const char* const kStored = "FF D8 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9";
inline const char* const kRepaired = "FF D8 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9";

struct Case {
  const char* what;
  Bytes input;
  Bytes expected;  // empty: the call must fail
};

inline std::vector<Case> cases() {
  const Bytes jfif =
      hex("FF D8 FF E0 00 10 4A 46 49 46 00 01 01 00 00 01 00 01 00 00"
          " FF DB 00 04 01 02 FF DA 00 0C 03 01 00 02 11 03 11 00 3F 00 12 FF 00 34 FF D9");
  // A scan header with the given length field and header bytes after it
  // (a component count of 3, then filler), followed by `tail`.
  auto with_scan_header = [](size_t length, size_t header_bytes, const char* tail) {
    Bytes b = {0xFF,
               0xD8,
               0xFF,
               0xDA,
               static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length & 0xFF),
               0x03};
    b.resize(b.size() + header_bytes - 1, 0x11);
    const Bytes t = hex(tail);
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };

  return {
      // What the stored form becomes.
      {"SOI and EOI only", hex("FF D8 FF D9"), hex("FF D8 FF D9")},
      {"three-component example", hex(kStored), hex(kRepaired)},
      {"without FF A0", hex("FF D8 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9"),
       hex(kRepaired)},
      {"FF A0 twice", hex("FF D8 FF A0 FF A0 FF DA 00 09 03 01 00 02 11 03 11 12 FF 34 FF D9"),
       hex(kRepaired)},
      {"one-component scan", hex("FF D8 FF DA 00 05 01 01 00 AB FF D9"),
       hex("FF D8 FF DA 00 08 01 01 00 00 3F 00 AB FF D9")},
      {"stored scan header of length 2", hex("FF D8 FF DA 00 02 12 FF 34 FF D9"),
       hex("FF D8 FF DA 00 05 00 3F 00 12 FF 00 34 FF D9")},
      {"longest scan header", with_scan_header(65532, 65530, "AB FF D9"),
       with_scan_header(65535, 65530, "00 3F 00 AB FF D9")},
      {"segments before the scan are copied",
       hex("FF D8 FF A0 FF DB 00 04 01 02 FF C4 00 03 05 FF C0 00 02 FF DA 00 02 FF D9"),
       hex("FF D8 FF DB 00 04 01 02 FF C4 00 03 05 FF C0 00 02 FF DA 00 05 00 3F 00 FF D9")},
      {"fill bytes before a marker pass", hex("FF FF FF D8 FF D9"), hex("FF FF FF D8 FF D9")},
      // Fill bytes go with the marker they precede: dropped with an FF A0.
      {"fill byte before FF A0", hex("FF D8 FF FF A0 FF D9"), hex("FF D8 FF D9")},
      {"fill byte before a final FF A0", hex("FF D8 FF FF A0"), hex("FF D8")},
      // The end of the scan.
      {"scan cut short ends with EOI", hex("FF D8 FF DA 00 02 12 34"),
       hex("FF D8 FF DA 00 05 00 3F 00 12 34 FF D9")},
      {"scan ending in a lone FF", hex("FF D8 FF DA 00 02 12 FF"),
       hex("FF D8 FF DA 00 05 00 3F 00 12 FF 00 FF D9")},
      {"bytes after the end marker are scan data", hex("FF D8 FF DA 00 02 12 FF D9 00"),
       hex("FF D8 FF DA 00 05 00 3F 00 12 FF 00 D9 00 FF D9")},
      {"empty scan", hex("FF DA 00 02 FF D9"), hex("FF DA 00 05 00 3F 00 FF D9")},
      {"all-FF scan, more than twice the input", hex("FF DA 00 02 FF FF FF"),
       hex("FF DA 00 05 00 3F 00 FF 00 FF 00 FF 00 FF D9")},
      {"one FF after the header, no end marker", hex("FF DA 00 02 FF"),
       hex("FF DA 00 05 00 3F 00 FF 00 FF D9")},
      // Standard streams pass unchanged.
      {"JFIF", jfif, jfif},
      {"standard scan header without APP0", hex(kRepaired), hex(kRepaired)},
      {"APP1, COM and DRI segments",
       hex("FF D8 FF E1 00 04 AA BB FF FE 00 03 41 FF DD 00 04 00 10 FF D9"),
       hex("FF D8 FF E1 00 04 AA BB FF FE 00 03 41 FF DD 00 04 00 10 FF D9")},
      {"APP1 with nothing after it", hex("FF D8 FF E1 00 04 AA BB"),
       hex("FF D8 FF E1 00 04 AA BB")},
      {"bytes after EOI are not part of the image", hex("FF D8 FF D9 12 34"), hex("FF D8 FF D9")},
      // Input that is no marker stream fails.
      {"does not start with FF", hex("00 01 02 03 04"), {}},
      {"lone FF at the end", hex("FF D8 FF"), {}},
      {"only FF A0: nothing written", hex("FF A0"), {}},
      {"fill bytes and FF A0: nothing written", hex("FF FF A0"), {}},
      {"fill bytes at the end", hex("FF D8 FF FF"), {}},
      {"non-FF byte where a marker starts", hex("FF D8 12 FF D9"), {}},
      {"marker byte without a length (TEM)", hex("FF D8 FF 01 FF D9"), {}},
      {"marker byte below C0", hex("FF D8 FF BF 00 02 FF D9"), {}},
      {"restart marker outside a scan", hex("FF D8 FF D0 FF D9"), {}},
      {"segment past the end", hex("FF D8 FF DB 00 10 01 02"), {}},
      {"length field cut", hex("FF D8 FF DB 00"), {}},
      {"segment length below 2", hex("FF D8 FF DB 00 01 FF D9"), {}},
      {"scan length field cut", hex("FF D8 FF DA 00"), {}},
      {"scan length below 2", hex("FF D8 FF DA 00 01 FF D9"), {}},
      {"scan header past the end", hex("FF D8 FF DA 00 09 03 01 00"), {}},
      {"scan header too long to fix", with_scan_header(65533, 65531, "AB FF D9"), {}},
  };
}

}  // namespace jpeg_cases

#endif  // MASKJPEG_TESTS_JPEG_CASES_H
