// The marker bytes the JPEG repair knows: the byte after an FF. Shared by
// the rewrite and by the CLI that explains what the rewrite did.
#ifndef MASKJPEG_SRC_JPEG_MARKERS_H
#define MASKJPEG_SRC_JPEG_MARKERS_H

#include <cstddef>
#include <cstdint>

namespace maskjpeg {

// The byte that opens every marker (and fills before one), and the scan
// byte that gets a stuffing 00.
constexpr uint8_t kFF = 0xFF;
constexpr uint8_t kStoredMarker = 0xA0;  // the stored variant's own marker, dropped
constexpr uint8_t kSOF0 = 0xC0;          // first of the SOFn, DHT, JPG, DAC range
constexpr uint8_t kSOF15 = 0xCF;
constexpr uint8_t kDHT = 0xC4;
constexpr uint8_t kJPG = 0xC8;
constexpr uint8_t kDAC = 0xCC;
constexpr uint8_t kRST0 = 0xD0;
constexpr uint8_t kRST7 = 0xD7;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kAPP0 = 0xE0;

// Markers from C0 up that carry a length field: all but RST0-RST7, SOI and
// EOI (SOS and APP0 have handling of their own).
constexpr bool has_length_field(uint8_t m) {
  // coverage: the rewrite takes FF as fill and SOI and EOI itself before it asks, so those are
  // never refused here
  return m >= kSOF0 && m != kFF && !(m >= kRST0 && m <= kRST7) && m != kSOI && m != kEOI;
}

// A start-of-frame segment (SOF0 to SOF15): the image's size and components.
constexpr bool is_frame_marker(uint8_t m) {
  // coverage: asked only of markers with a length field, which are all from C0 up
  return m >= kSOF0 && m <= kSOF15 && m != kDHT && m != kJPG && m != kDAC;
}

// A big-endian 16-bit length field.
inline size_t read_be16(const uint8_t* p) { return size_t{p[0]} << 8 | p[1]; }

// Where the stored scan data that starts at `begin` ends in in[0, n): before
// a closing FF D9, or at the end of the input when there is none.
inline size_t scan_end(const uint8_t* in, size_t begin, size_t n) {
  return n - begin >= 2 && in[n - 2] == kFF && in[n - 1] == kEOI ? n - 2 : n;
}

}  // namespace maskjpeg

#endif  // MASKJPEG_SRC_JPEG_MARKERS_H
