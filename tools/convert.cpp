/*
 * Wraps the library's decode_mask and repair_jpeg for the CLI. Each wrapper checks the payload
 * first, calls the library into a Result, and on a refusal fills `why` with a message that starts
 * with the quoted input name. Result's destructor releases the buffer, so a caller only declares
 * one and lets it go out of scope.
 */
#include "convert.h"

#include <cstring>

#include "maskjpeg.h"
#include "payload_info.h"
#include "text.h"

namespace convert {

Result::~Result() { free_mask_buffer(data); }

std::string mask_too_large(int32_t width, int32_t height) {
  // The product is taken in 64 bits, so 65536 x 65536 cannot overflow int32. It must stay strictly
  // below kPixelLimit, which is one above the library's pixel maximum, so the maximum itself
  // passes.
  if (int64_t{width} * height < kPixelLimit) return "";
  return "a " + std::to_string(width) + "x" + std::to_string(height) +
         " mask is too large: width x height must stay below " + std::to_string(kPixelLimit) +
         " (its RGBA result would pass 2 GiB)";
}

bool decode(const std::string& name, const std::vector<uint8_t>& payload, int32_t width,
            int32_t height, Result& rgba, std::string& why) {
  // The size check runs before the empty check, so an oversized shape is reported even for an
  // empty payload.
  why = mask_too_large(width, height);
  if (!why.empty()) {
    why = text::quote(name) + ": " + why;
    return false;
  }
  if (payload.empty()) {
    why = text::quote(name) + " is empty";
    return false;
  }
  rgba.data =
      decode_mask(payload.data(), static_cast<int32_t>(payload.size()), width, height, &rgba.size);
  if (rgba.data != nullptr) return true;
  // The explanation decompresses into the mask's packed size, which the
  // size check above keeps within the library's limit.
  why = text::quote(name) + " is not a valid " + std::to_string(width) + "x" + std::to_string(height) +
        " mask payload: " +
        payload_info::explain_mask_refusal(payload.data(), payload.size(), width, height);
  return false;
}

bool repair(const std::string& name, const std::vector<uint8_t>& payload, Result& jpeg,
            bool& unchanged, std::string& why) {
  if (payload.empty()) {
    why = text::quote(name) + " is empty";
    return false;
  }
  jpeg.data = repair_jpeg(payload.data(), static_cast<int32_t>(payload.size()), &jpeg.size);
  if (jpeg.data == nullptr) {
    why = text::quote(name) + " is not a JPEG stream this tool can repair: " +
          payload_info::read_jpeg(payload.data(), payload.size()).reason;
    return false;
  }
  // A result counts as a copy only when it has the input's length and the same bytes.
  unchanged = static_cast<size_t>(jpeg.size) == payload.size() &&
              std::memcmp(jpeg.data, payload.data(), payload.size()) == 0;
  return true;
}

}  // namespace convert
