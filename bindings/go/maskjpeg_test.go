package maskjpeg

import (
	"bytes"
	"errors"
	"math"
	"strings"
	"sync"
	"testing"
)

var (
	mask5x3    = []byte{0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00}
	storedJpeg = []byte{0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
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
	jpeg, err := RepairJpeg(storedJpeg)
	if err != nil || !bytes.Equal(jpeg, repaired) {
		t.Fatalf("RepairJpeg: % X, %v", jpeg, err)
	}
	// A standard stream comes back unchanged.
	again, err := RepairJpeg(repaired)
	if err != nil || !bytes.Equal(again, repaired) {
		t.Fatalf("RepairJpeg of a standard stream: % X, %v", again, err)
	}
}

func TestErrors(t *testing.T) {
	cases := []struct {
		name    string
		call    func() ([]byte, error)
		is      error
		message string
	}{
		{"not a JPEG", func() ([]byte, error) { return RepairJpeg([]byte{0, 1, 2}) }, ErrRejected,
			"not a JPEG stream that can be repaired (3 bytes)"},
		{"empty JPEG", func() ([]byte, error) { return RepairJpeg(nil) }, ErrLimit, "empty payload"},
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
	out, err := AppendRepairJpeg(buffer, storedJpeg)
	if err != nil || !bytes.Equal(out[2:], repaired) || &out[0] != &buffer[0] {
		t.Fatalf("AppendRepairJpeg: % X, %v (same array: %v)", out, err, &out[0] == &buffer[0])
	}
	out, err = AppendDecodeMask(out[:0], mask5x3, 5, 3)
	if err != nil || len(out) != 60 || &out[0] != &buffer[0] {
		t.Fatalf("AppendDecodeMask into the same buffer: %d bytes, %v", len(out), err)
	}
	if out, err := AppendRepairJpeg(buffer, []byte{0, 1, 2}); !errors.Is(err, ErrRejected) || len(out) != 2 {
		t.Fatalf("AppendRepairJpeg of a refused payload: %d bytes, %v", len(out), err)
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
				jpeg, err := RepairJpeg(storedJpeg)
				if err != nil || !bytes.Equal(jpeg, repaired) {
					t.Errorf("RepairJpeg: % X, %v", jpeg, err)
					return
				}
			}
		}()
	}
	wait.Wait()
}
