/* The negative control of the calling-convention probe on 32-bit x86: a
 * DLL that exports the four names as cdecl functions, each passing its
 * arguments on to the real library. Its results are right and only its
 * convention is wrong, so the probe must fail on the stack alone. */
#include <stdint.h>

#include "maskjpeg.h"

#define CONTROL_EXPORT __declspec(dllexport) __cdecl

uint8_t *CONTROL_EXPORT control_decode_mask(const uint8_t *data, int32_t data_len, int32_t width,
                                            int32_t height, int32_t *out_size) {
  return decode_mask(data, data_len, width, height, out_size);
}
uint8_t *CONTROL_EXPORT control_repair_jpeg(const uint8_t *data, int32_t data_len,
                                            int32_t *out_size) {
  return repair_jpeg(data, data_len, out_size);
}
void CONTROL_EXPORT control_free_mask_buffer(void *buffer) { free_mask_buffer(buffer); }
void CONTROL_EXPORT control_free_jpeg_buffer(void *buffer) { free_jpeg_buffer(buffer); }
