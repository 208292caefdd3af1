// Package maskjpeg is maskjpeg's two transforms for Go, through cgo:
//
//   - DecodeMask: an LZO1X-compressed 2-bit mask becomes white RGBA pixels
//     whose alpha carries the mask code (DecodeMaskImage: the same pixels as
//     an *image.NRGBA);
//   - RepairJPEG: a JPEG kept in the compact stored variant becomes a
//     standard baseline stream; a standard stream comes back unchanged.
//
// Results are ordinary []byte in Go memory: each is copied once out of the
// library's buffer, which is released before the call returns. The Append
// forms copy into a buffer the caller passes, which a caller converting
// many payloads reuses, so that no call allocates: when its spare capacity
// holds the result, the copy and the release are made in the same cgo call
// as the transform, one crossing into C a call. Failures are error
// values that wrap one of three sentinels, for errors.Is:
//
//   - ErrRejected: the library gave no result for the payload (corrupt,
//     cut short, not a stream it can repair);
//   - ErrLimit: an argument is outside the library's limits (an empty
//     payload, a size that is not a positive 32-bit integer, too many
//     pixels, too long an input), refused before the library is called;
//   - ErrNoMemory: the library gave no result, and what the call holds at
//     its peak (the result, and a mask's 2-bit codes or the buffer a JPEG
//     outgrew beside it) cannot be had from the C heap now.
//
// Every function may be called from any number of goroutines at once.
//
// The library is found through pkg-config (the installed maskjpeg.pc). Built
// with the tag maskjpeg_nopkgconfig, the package links -lmaskjpeg instead,
// from the paths that CGO_CFLAGS and CGO_LDFLAGS name.
package maskjpeg

/*
#include <stdlib.h>
#include <string.h>
#include <maskjpeg.h>

// A call's outcome, returned by value: a Go variable whose address went to
// C for the size would have to live on the Go heap, an allocation a call.
// held is the library's buffer still to be copied out and released (NULL
// once the call placed the result itself); size is the result's length, or
// -1 when the library gave none.
typedef struct {
	uint8_t *held;
	int32_t size;
} maskjpeg_go_result;

// Copies a result into the room bytes at dst and releases it when it fits,
// so that a call into a buffer with room enough is one cgo call, its copy
// C's memcpy; else hands the result back for Go to copy and release.
static maskjpeg_go_result maskjpeg_go_place(uint8_t *result, int32_t size, uint8_t *dst, size_t room) {
	maskjpeg_go_result out;
	out.held = result;
	out.size = result != NULL ? size : -1;
	if (result != NULL && (size_t)size <= room) {
		memcpy(dst, result, (size_t)size);
		free_mask_buffer(result);
		out.held = NULL;
	}
	return out;
}

static maskjpeg_go_result maskjpeg_go_decode_mask(const uint8_t *data, int32_t length, int32_t width,
                                                  int32_t height, uint8_t *dst, size_t room) {
	int32_t size = 0;
	uint8_t *result = decode_mask(data, length, width, height, &size);
	return maskjpeg_go_place(result, size, dst, room);
}

static maskjpeg_go_result maskjpeg_go_repair_jpeg(const uint8_t *data, int32_t length, uint8_t *dst,
                                                  size_t room) {
	int32_t size = 0;
	uint8_t *result = repair_jpeg(data, length, &size);
	return maskjpeg_go_place(result, size, dst, room);
}

// Whether blocks of n and m bytes (m may be 0: none) can be had from the C
// heap now, both at once. They are released at once and never touched. The
// pointers go through volatiles so that the compiler cannot drop each malloc
// and free as a pair and assume success.
static int maskjpeg_go_can_allocate(size_t n, size_t m) {
	void *volatile block = malloc(n);
	void *volatile beside = block != NULL && m != 0 ? malloc(m) : NULL;
	int had = block != NULL && (m == 0 || beside != NULL);
	free(beside);
	free(block);
	return had;
}
*/
import "C"

import (
	"bytes"
	"errors"
	"fmt"
	"image"
	"math"
	"unsafe"
)

// The library's limits: the header's MASKJPEG_MAX_MASK_PIXELS and
// MASKJPEG_MAX_JPEG_INPUT (the build fails if they ever differ).
const (
	// MaxMaskPixels is the most pixels, width * height, a mask may have.
	MaxMaskPixels = 536870911
	// MaxJPEGInput is the longest input RepairJPEG takes, in bytes.
	MaxJPEGInput = 1073741823

	// MaxJpegInput is MaxJPEGInput.
	//
	// Deprecated: use MaxJPEGInput.
	MaxJpegInput = MaxJPEGInput
)

// Each array length is negative, and the build fails, unless the constants
// above equal the header's.
var (
	_ [MaxMaskPixels - C.MASKJPEG_MAX_MASK_PIXELS]struct{}
	_ [C.MASKJPEG_MAX_MASK_PIXELS - MaxMaskPixels]struct{}
	_ [MaxJPEGInput - C.MASKJPEG_MAX_JPEG_INPUT]struct{}
	_ [C.MASKJPEG_MAX_JPEG_INPUT - MaxJPEGInput]struct{}
)

var (
	// ErrRejected: the library gave no result for the payload.
	ErrRejected = errors.New("maskjpeg: payload rejected")
	// ErrLimit: an argument is outside what the library takes.
	ErrLimit = errors.New("maskjpeg: argument outside the library's limits")
	// ErrNoMemory: the library gave no result, and memory for it cannot be
	// had.
	ErrNoMemory = errors.New("maskjpeg: out of memory")
)

// release gives a result back to the library. A variable so that a test
// can count the releases.
var release = func(result unsafe.Pointer) { C.free_mask_buffer(result) }

// input is the pointer and length to pass for data, within limit bytes.
func input(data []byte, limit int) (*C.uint8_t, C.int32_t, error) {
	if len(data) == 0 {
		return nil, 0, fmt.Errorf("%w: empty payload", ErrLimit)
	}
	if len(data) > limit {
		return nil, 0, fmt.Errorf("%w: a payload of %d bytes is larger than the library's limit of %d",
			ErrLimit, len(data), limit)
	}
	return (*C.uint8_t)(unsafe.Pointer(&data[0])), C.int32_t(len(data)), nil
}

// spare is dst's spare capacity for the call to copy a result into: its
// address and length (nil and 0 for none).
func spare(dst []byte) (*C.uint8_t, C.size_t) {
	if cap(dst) == len(dst) {
		return nil, 0
	}
	return (*C.uint8_t)(unsafe.Pointer(&dst[:cap(dst)][len(dst)])), C.size_t(cap(dst) - len(dst))
}

// take is dst extended by a result: already in its spare capacity when the
// call placed it there, else appended now and the library's buffer
// released, also when the append panics (a length past int on 32-bit
// platforms).
func take(dst []byte, out C.maskjpeg_go_result) []byte {
	if out.held == nil {
		return dst[:len(dst)+int(out.size)]
	}
	defer release(unsafe.Pointer(out.held))
	return append(dst, unsafe.Slice((*byte)(unsafe.Pointer(out.held)), int(out.size))...)
}

// refused is the error for a call that gave no result: ErrNoMemory when a
// block of need bytes for the result cannot be had now beside the work
// bytes (0 for none) that the call holds while it allocates the result,
// named by what, else rejected. Each is below 2^31, which size_t holds
// everywhere.
func refused(need, work int64, what string, rejected error) error {
	if C.maskjpeg_go_can_allocate(C.size_t(need), C.size_t(work)) != 0 {
		return rejected
	}
	if work == 0 {
		return fmt.Errorf("%w: no block of %d bytes could be had for the result", ErrNoMemory, need)
	}
	return fmt.Errorf("%w: no block of %d bytes could be had for the result beside %d bytes of %s",
		ErrNoMemory, need, work, what)
}

// DecodeMask returns the RGBA pixels (4 bytes a pixel, rows with no gap) of
// an LZO1X-compressed 2-bit mask of width x height pixels: each pixel is
// FF FF FF and the alpha of its code (0 -> 0, 1 and 2 -> 1, 3 -> 128).
// Its error wraps ErrLimit for a width or height outside 1..2^31-1, more
// than MaxMaskPixels pixels or an empty payload (the library is not
// called), ErrRejected for a payload the library refuses, or ErrNoMemory
// when width * height * 4 bytes cannot be had beside the mask's 2-bit codes
// (a quarter of a byte a pixel, rounded up to whole bytes in each row).
func DecodeMask(payload []byte, width, height int) ([]byte, error) {
	return AppendDecodeMask(nil, payload, width, height)
}

// DecodeMaskImage returns the mask that DecodeMask decodes as an image of
// width x height pixels. The pixels are not premultiplied (white with the
// mask's alpha), which is what image.NRGBA holds; its Pix is the slice that
// DecodeMask returns, with no copy.
func DecodeMaskImage(payload []byte, width, height int) (*image.NRGBA, error) {
	pixels, err := DecodeMask(payload, width, height)
	if err != nil {
		return nil, err
	}
	return &image.NRGBA{Pix: pixels, Stride: 4 * width, Rect: image.Rect(0, 0, width, height)}, nil
}

// AppendDecodeMask appends the pixels that DecodeMask returns to dst and
// returns the extended slice (dst itself on failure). A caller that
// converts many masks can pass the same buffer, emptied (buf[:0]), each
// time, so that no call allocates once it is large enough.
func AppendDecodeMask(dst, payload []byte, width, height int) ([]byte, error) {
	for _, d := range []struct {
		name  string
		value int
	}{{"width", width}, {"height", height}} {
		if d.value <= 0 || int64(d.value) > math.MaxInt32 {
			return dst, fmt.Errorf("%w: %s must be a positive 32-bit integer, not %d", ErrLimit, d.name, d.value)
		}
	}
	pixels := int64(width) * int64(height)
	if pixels > MaxMaskPixels {
		return dst, fmt.Errorf("%w: a %dx%d mask has %d pixels; the library's limit is %d",
			ErrLimit, width, height, pixels, MaxMaskPixels)
	}
	data, length, err := input(payload, math.MaxInt32)
	if err != nil {
		return dst, err
	}
	room, roomSize := spare(dst)
	out := C.maskjpeg_go_decode_mask(data, length, C.int32_t(width), C.int32_t(height), room, roomSize)
	if out.size < 0 {
		// The library holds the 2-bit codes, a byte for every 4 pixels of a
		// row, while it allocates the pixels.
		packed := (int64(width) + 3) / 4 * int64(height)
		return dst, refused(4*pixels, packed, "2-bit codes", fmt.Errorf("%w: not a valid %dx%d mask payload (%d bytes)",
			ErrRejected, width, height, len(payload)))
	}
	return take(dst, out), nil
}

// RepairJPEG returns the standard baseline JPEG stream for a stored one; a
// standard stream comes back unchanged. Its error wraps ErrLimit for an
// empty input or one longer than MaxJPEGInput (the library is not called),
// ErrRejected for a stream the library cannot repair, or ErrNoMemory when
// twice the input's length cannot be had (beside the first, smaller buffer
// for a scan so full of FF bytes that the library outgrows it). An input of
// one byte, or whose first byte is not FF, is always ErrRejected: the
// library refuses it before it allocates anything.
func RepairJPEG(stored []byte) ([]byte, error) {
	return AppendRepairJPEG(nil, stored)
}

// AppendRepairJPEG appends the stream that RepairJPEG returns to dst and
// returns the extended slice (dst itself on failure).
func AppendRepairJPEG(dst, stored []byte) ([]byte, error) {
	data, length, err := input(stored, MaxJPEGInput)
	if err != nil {
		return dst, err
	}
	room, roomSize := spare(dst)
	out := C.maskjpeg_go_repair_jpeg(data, length, room, roomSize)
	if out.size < 0 {
		rejected := fmt.Errorf("%w: not a JPEG stream that can be repaired (%d bytes)", ErrRejected, len(stored))
		// The library writes into a first buffer with room for the input, a
		// byte in 64 for stuffing and 69 bytes more; a scan with more FF
		// bytes than that is moved into a larger one while the first is
		// still held.
		n, first := int64(len(stored)), int64(0)
		// No JPEG is one byte long or starts with another byte than FF,
		// and the library refuses those before it allocates anything:
		// their refusal is never memory.
		if n < 2 || stored[0] != 0xFF {
			return dst, rejected
		}
		if int64(bytes.Count(stored, []byte{0xFF})) > n/64+64 {
			first = n + n/64 + 69
		}
		return dst, refused(2*n, first, "the buffer it outgrew", rejected)
	}
	return take(dst, out), nil
}

// RepairJpeg is RepairJPEG.
//
// Deprecated: use RepairJPEG.
func RepairJpeg(stored []byte) ([]byte, error) { return RepairJPEG(stored) }

// AppendRepairJpeg is AppendRepairJPEG.
//
// Deprecated: use AppendRepairJPEG.
func AppendRepairJpeg(dst, stored []byte) ([]byte, error) { return AppendRepairJPEG(dst, stored) }
