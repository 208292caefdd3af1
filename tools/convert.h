// The CLI's two conversions, shared by the one-file commands and the batch:
// the library's result, or why it gave none, in words that name the input.
#ifndef MASKJPEG_TOOLS_CONVERT_H
#define MASKJPEG_TOOLS_CONVERT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "maskjpeg.h"

namespace convert {

// The library's limits (maskjpeg.h): a mask's pixels, a mask payload's
// length (its 32-bit data_len), a JPEG input's length.
constexpr int64_t kPixelLimit = int64_t{MASKJPEG_MAX_MASK_PIXELS} + 1;  // width * height below it
constexpr size_t kMaskPayloadLimit = INT32_MAX;
constexpr size_t kJpegPayloadLimit = MASKJPEG_MAX_JPEG_INPUT;

// Owns one result of the library (either release name serves both kinds).
struct Result {
  uint8_t* data = nullptr;
  int32_t size = 0;
  Result() = default;
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result();
};

// Why no width x height mask can be decoded (its RGBA result would pass
// 2 GiB); empty when one can.
std::string mask_too_large(int32_t width, int32_t height);

// decode_mask on `payload`, read from `name` (quoted in `why`). On a refusal, false with
// `why`: the payload is empty, the mask too large, or liblzo2's reason.
bool decode(const std::string& name, const std::vector<uint8_t>& payload, int32_t width,
            int32_t height, Result& rgba, std::string& why);

// repair_jpeg on `payload`, read from `name`; `unchanged` says it was a
// standard stream, copied. On a refusal, false with `why`.
bool repair(const std::string& name, const std::vector<uint8_t>& payload, Result& jpeg,
            bool& unchanged, std::string& why);

}  // namespace convert

#endif  // MASKJPEG_TOOLS_CONVERT_H
