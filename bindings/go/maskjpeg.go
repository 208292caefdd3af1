// Package maskjpeg is maskjpeg's two transforms for Go, through cgo:
//
//   - DecodeMask: an LZO1X-compressed 2-bit mask becomes white RGBA pixels
//     whose alpha carries the mask code;
//   - RepairJpeg: a JPEG kept in the compact stored variant becomes a
//     standard baseline stream; a standard stream comes back unchanged.
//
// Results are ordinary []byte in Go memory: each is copied once out of the
// library's buffer, which is released before the call returns. The Append
// forms copy into a buffer the caller passes, which a caller converting
// many payloads reuses, so that no call allocates. Failures are error
// values: errors.Is(err, ErrRejected) for a payload the library refuses,
// errors.Is(err, ErrLimit) for an argument past its limits. Every function
// may be called from any number of goroutines at once.
//
// The library is found through pkg-config (the installed maskjpeg.pc).
package maskjpeg

/*
#cgo pkg-config: maskjpeg
#include <maskjpeg.h>
*/
import "C"

import (
	"errors"
	"fmt"
	"math"
	"unsafe"
)

const (
	// MaxMaskPixels is the most pixels, width * height, a mask may have.
	MaxMaskPixels = C.MASKJPEG_MAX_MASK_PIXELS
	// MaxJpegInput is the longest input RepairJpeg takes.
	MaxJpegInput = C.MASKJPEG_MAX_JPEG_INPUT
)

var (
	// ErrRejected: the library gave no result for the payload.
	ErrRejected = errors.New("maskjpeg: payload rejected")
	// ErrLimit: an argument is outside what the library takes.
	ErrLimit = errors.New("maskjpeg: argument outside the library's limits")
)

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

// take appends a result to dst and releases the library's buffer. (No
// defer: append cannot fail but by running out of memory, which ends the
// program anyway.)
func take(dst []byte, result *C.uint8_t, size C.int32_t) []byte {
	dst = append(dst, unsafe.Slice((*byte)(unsafe.Pointer(result)), int(size))...)
	C.free_mask_buffer(unsafe.Pointer(result))
	return dst
}

// DecodeMask returns the RGBA pixels (4 bytes a pixel, rows with no gap) of
// an LZO1X-compressed 2-bit mask of width x height pixels.
func DecodeMask(payload []byte, width, height int) ([]byte, error) {
	return AppendDecodeMask(nil, payload, width, height)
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
		if d.value <= 0 || d.value > math.MaxInt32 {
			return dst, fmt.Errorf("%w: %s must be a positive 32-bit integer, not %d", ErrLimit, d.name, d.value)
		}
	}
	if pixels := int64(width) * int64(height); pixels > MaxMaskPixels {
		return dst, fmt.Errorf("%w: a %dx%d mask has %d pixels; the library's limit is %d",
			ErrLimit, width, height, pixels, MaxMaskPixels)
	}
	data, length, err := input(payload, math.MaxInt32)
	if err != nil {
		return dst, err
	}
	var size C.int32_t
	result := C.decode_mask(data, length, C.int32_t(width), C.int32_t(height), &size)
	if result == nil {
		return dst, fmt.Errorf("%w: not a valid %dx%d mask payload (%d bytes)", ErrRejected, width, height, len(payload))
	}
	return take(dst, result, size), nil
}

// RepairJpeg returns the standard baseline JPEG stream for a stored one; a
// standard stream comes back unchanged.
func RepairJpeg(stored []byte) ([]byte, error) {
	return AppendRepairJpeg(nil, stored)
}

// AppendRepairJpeg appends the stream that RepairJpeg returns to dst and
// returns the extended slice (dst itself on failure).
func AppendRepairJpeg(dst, stored []byte) ([]byte, error) {
	data, length, err := input(stored, MaxJpegInput)
	if err != nil {
		return dst, err
	}
	var size C.int32_t
	result := C.repair_jpeg(data, length, &size)
	if result == nil {
		return dst, fmt.Errorf("%w: not a JPEG stream that can be repaired (%d bytes)", ErrRejected, len(stored))
	}
	return take(dst, result, size), nil
}
