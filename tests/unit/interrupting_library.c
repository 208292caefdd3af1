/* The library's two producing calls, each followed by SIGINT raised in the
 * calling thread: Python's handler then runs at the first point the
 * interpreter checks for signals after the call returns, the moment a
 * binding holds a result it has not yet handed to anything that frees it.
 * The Python suite binds these in place of the library's own, with the
 * release below, and compares the two counts. No Python runs inside any of
 * them, so the handler runs where the binding's own code is. */
#include <signal.h>
#include <stddef.h>

#include "maskjpeg.h"

#if defined(_WIN32)
#define EXPORT __declspec(dllexport)
#else
#define EXPORT __attribute__((visibility("default")))
#endif

/* Results made and released so far (one thread calls these at a time). */
static long made, released;

EXPORT uint8_t *MASKJPEG_CALL interrupting_decode_mask(const uint8_t *data, int32_t data_len,
                                                       int32_t width, int32_t height,
                                                       int32_t *out_size) {
  uint8_t *result = decode_mask(data, data_len, width, height, out_size);
  made += result != NULL;
  raise(SIGINT);
  return result;
}

EXPORT uint8_t *MASKJPEG_CALL interrupting_repair_jpeg(const uint8_t *data, int32_t data_len,
                                                       int32_t *out_size) {
  uint8_t *result = repair_jpeg(data, data_len, out_size);
  made += result != NULL;
  raise(SIGINT);
  return result;
}

EXPORT void MASKJPEG_CALL counting_free(void *buffer) {
  released += buffer != NULL;
  free_mask_buffer(buffer);
}

/* Results made and not yet released. */
EXPORT long outstanding(void) { return made - released; }
