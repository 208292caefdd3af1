package maskjpeg

import (
	"bytes"
	"errors"
	"image"
	"image/color"
	"math"
	"reflect"
	"strings"
	"sync"
	"testing"
	"unsafe"
)

var (
	mask5x3    = []byte{0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00}
	storedJPEG = []byte{0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
		0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9}
	repaired = []byte{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03,
		0x11, 0x00, 0x3F, 0x00, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD9}
	alpha5x3  = []byte{0, 1, 1, 128, 128, 128, 1, 1, 0, 1, 128, 128, 128, 128, 1}
	pastInt32 = int64(math.MaxInt32) + 1
)

func TestResults(t *testing.T) {
	rgba, err := DecodeMask(mask5x3, 5, 3)
	if err != nil || len(rgba) != 60 {
		t.Fatalf("DecodeMask: %d bytes, %v", len(rgba), err)
	}
	for i, a := range alpha5x3 {
		if !bytes.Equal(rgba[4*i:4*i+4], []byte{0xFF, 0xFF, 0xFF, a}) {
			t.Errorf("pixel %d: % X, want FF FF FF %02X", i, rgba[4*i:4*i+4], a)
		}
	}
	jpeg, err := RepairJPEG(storedJPEG)
	if err != nil || !bytes.Equal(jpeg, repaired) {
		t.Fatalf("RepairJPEG: % X, %v", jpeg, err)
	}
	// A standard stream comes back unchanged.
	again, err := RepairJPEG(repaired)
	if err != nil || !bytes.Equal(again, repaired) {
		t.Fatalf("RepairJPEG of a standard stream: % X, %v", again, err)
	}
	// The deprecated names are the same calls.
	old, err := RepairJpeg(storedJPEG)
	if err != nil || !bytes.Equal(old, repaired) || MaxJpegInput != MaxJPEGInput {
		t.Fatalf("RepairJpeg: % X, %v", old, err)
	}
}

// The mask as an image: white, not premultiplied, its alpha the mask's, at
// the pixel that DecodeMask puts it; image/draw composes it as such.
func TestDecodeMaskImage(t *testing.T) {
	img, err := DecodeMaskImage(mask5x3, 5, 3)
	if err != nil || img.Bounds() != image.Rect(0, 0, 5, 3) {
		t.Fatalf("DecodeMaskImage: %v, %v", img, err)
	}
	for i, a := range alpha5x3 {
		if got := img.NRGBAAt(i%5, i/5); got != (color.NRGBA{0xFF, 0xFF, 0xFF, a}) {
			t.Errorf("pixel (%d, %d): %v, want alpha %d", i%5, i/5, got, a)
		}
	}
	// Alpha 128 of white is 0x8080 premultiplied, not 0xFFFF.
	if r, _, _, a := img.At(3, 0).RGBA(); r != 0x8080 || a != 0x8080 {
		t.Errorf("At(3, 0).RGBA(): r %#x a %#x, want 0x8080 for both", r, a)
	}
	if img, err := DecodeMaskImage(mask5x3[:4], 5, 3); img != nil || !errors.Is(err, ErrRejected) {
		t.Errorf("DecodeMaskImage of a cut payload: %v, %v", img, err)
	}
}

func TestErrors(t *testing.T) {
	cases := []struct {
		name    string
		call    func() ([]byte, error)
		is      error
		message string
	}{
		{"not a JPEG", func() ([]byte, error) { return RepairJPEG([]byte{0, 1, 2}) }, ErrRejected,
			"not a JPEG stream that can be repaired (3 bytes)"},
		{"empty JPEG", func() ([]byte, error) { return RepairJPEG(nil) }, ErrLimit, "empty payload"},
		{"cut mask", func() ([]byte, error) { return DecodeMask(mask5x3[:4], 5, 3) }, ErrRejected,
			"not a valid 5x3 mask payload (4 bytes)"},
		{"mask too long", func() ([]byte, error) { return DecodeMask(mask5x3, 2, 1) }, ErrRejected,
			"not a valid 2x1 mask payload"},
		{"zero width", func() ([]byte, error) { return DecodeMask(mask5x3, 0, 3) }, ErrLimit,
			"width must be a positive 32-bit integer, not 0"},
		// 2^31 where int has 64 bits; where it has 32, the conversion wraps
		// to -2^31, refused all the same.
		{"height past int32", func() ([]byte, error) { return DecodeMask(mask5x3, 1, int(pastInt32)) }, ErrLimit,
			"height must be a positive 32-bit integer"},
		{"too many pixels", func() ([]byte, error) { return DecodeMask(mask5x3, 1<<15, 1<<14) }, ErrLimit,
			"a 32768x16384 mask has 536870912 pixels; the library's limit is 536870911"},
	}
	for _, c := range cases {
		result, err := c.call()
		if result != nil || !errors.Is(err, c.is) || !strings.Contains(err.Error(), c.message) {
			t.Errorf("%s: %v, %v; want %v with %q", c.name, result, err, c.is, c.message)
		}
	}
}

// The Append forms write after what dst holds, into its spare capacity
// when it suffices, and leave dst as it was on failure.
func TestAppend(t *testing.T) {
	buffer := make([]byte, 2, 256)
	out, err := AppendRepairJPEG(buffer, storedJPEG)
	if err != nil || !bytes.Equal(out[2:], repaired) || &out[0] != &buffer[0] {
		t.Fatalf("AppendRepairJPEG: % X, %v (same array: %v)", out, err, &out[0] == &buffer[0])
	}
	out, err = AppendDecodeMask(out[:0], mask5x3, 5, 3)
	if err != nil || len(out) != 60 || &out[0] != &buffer[0] {
		t.Fatalf("AppendDecodeMask into the same buffer: %d bytes, %v", len(out), err)
	}
	if out, err := AppendRepairJPEG(buffer, []byte{0, 1, 2}); !errors.Is(err, ErrRejected) || len(out) != 2 {
		t.Fatalf("AppendRepairJPEG of a refused payload: %d bytes, %v", len(out), err)
	}
	// Some spare capacity, too little for the result: a grown copy.
	short := append(make([]byte, 0, 3), 0x5A)
	if out, err := AppendRepairJPEG(short, storedJPEG); err != nil || out[0] != 0x5A || !bytes.Equal(out[1:], repaired) {
		t.Fatalf("AppendRepairJPEG into too little room: % X, %v", out, err)
	}
}

// The library's buffer is released also when the copy out of it panics:
// here a dst so long that appending the result overflows int.
func TestReleaseWhenAppendPanics(t *testing.T) {
	released := 0
	defer func(saved func(unsafe.Pointer)) { release = saved }(release)
	free := release
	release = func(result unsafe.Pointer) { released++; free(result) }

	var one byte
	var huge []byte
	header := (*reflect.SliceHeader)(unsafe.Pointer(&huge))
	header.Data, header.Len, header.Cap = uintptr(unsafe.Pointer(&one)), math.MaxInt, math.MaxInt
	panicked := func() (panicked bool) {
		defer func() { panicked = recover() != nil }()
		_, _ = AppendRepairJPEG(huge, storedJPEG)
		return false
	}()
	if !panicked || released != 1 {
		t.Fatalf("panicked %v, buffers released %d; want a panic and 1", panicked, released)
	}
}

// Many goroutines at once: each result must be its own, whole.
func TestConcurrentCalls(t *testing.T) {
	var wait sync.WaitGroup
	for g := 0; g < 8; g++ {
		wait.Add(1)
		go func() {
			defer wait.Done()
			for i := 0; i < 500; i++ {
				jpeg, err := RepairJPEG(storedJPEG)
				if err != nil || !bytes.Equal(jpeg, repaired) {
					t.Errorf("RepairJPEG: % X, %v", jpeg, err)
					return
				}
			}
		}()
	}
	wait.Wait()
}
