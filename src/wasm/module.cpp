// The allocator pair of the WebAssembly module. A host whose bytes live
// outside the module's memory (JavaScript's, say) copies a payload in
// through maskjpeg_alloc, calls the library on it, reads the result out
// of the memory, and releases both: the input with maskjpeg_free, the
// result with free_mask_buffer or free_jpeg_buffer. The same allocator
// serves both, so the memory grows only to the largest call's needs.
#include <cstddef>
#include <cstdlib>

extern "C" {

// size bytes, or null when the memory cannot grow that far (and for 0,
// which no payload is).
void* maskjpeg_alloc(size_t size) { return size == 0 ? nullptr : std::malloc(size); }

void maskjpeg_free(void* pointer) { std::free(pointer); }

}  // extern "C"
