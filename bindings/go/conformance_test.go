package maskjpeg

import (
	"bufio"
	"bytes"
	"encoding/hex"
	"errors"
	"os"
	"strconv"
	"strings"
	"testing"
)

// TestConformance runs every row of the table of cases that every binding
// shares (tab-separated: call, what, input, width, height, outcome,
// expected), from the file that MASKJPEG_CONFORMANCE names: "ok" rows must
// give the expected bytes, "rejected" rows ErrRejected and "limit" rows
// ErrLimit, each with a message that contains the expected one.
func TestConformance(t *testing.T) {
	path := os.Getenv("MASKJPEG_CONFORMANCE")
	if path == "" {
		t.Skip("MASKJPEG_CONFORMANCE is not set: no conformance table to run")
	}
	file, err := os.Open(path)
	if err != nil {
		t.Fatal(err)
	}
	defer file.Close()
	lines := bufio.NewScanner(file)
	lines.Buffer(nil, 1<<30)
	ran, skipped := 0, 0
	for number := 1; lines.Scan(); number++ {
		line := lines.Text()
		if line == "" || strings.HasPrefix(line, "#") {
			continue
		}
		f := strings.Split(line, "\t")
		if len(f) != 7 {
			t.Fatalf("%s:%d: %d fields, not 7", path, number, len(f))
		}
		call, what, outcome, expected := f[0], f[1], f[5], f[6]
		input, ok := payload(t, f[2])
		if !ok {
			t.Logf("%s:%d (%s): skipped, a payload of %s bytes cannot be allocated here", path, number, what, f[2])
			skipped++
			continue
		}
		var result []byte
		switch call {
		case "decode_mask":
			// A size that int cannot hold is a value no caller can pass.
			width, errW := strconv.ParseInt(f[3], 10, strconv.IntSize)
			height, errH := strconv.ParseInt(f[4], 10, strconv.IntSize)
			if errW != nil || errH != nil {
				t.Logf("%s:%d (%s): skipped, int cannot hold %sx%s", path, number, what, f[3], f[4])
				skipped++
				continue
			}
			result, err = DecodeMask(input, int(width), int(height))
		case "repair_jpeg":
			result, err = RepairJPEG(input)
		default:
			t.Fatalf("%s:%d: no call %q", path, number, call)
		}
		ran++
		switch outcome {
		case "ok":
			want, _ := hex.DecodeString(expected)
			if err != nil || !bytes.Equal(result, want) {
				t.Errorf("%s:%d (%s %s): %d bytes, %v; want %d bytes", path, number, call, what, len(result), err, len(want))
			}
		case "rejected", "limit":
			sentinel := map[string]error{"rejected": ErrRejected, "limit": ErrLimit}[outcome]
			if result != nil || !errors.Is(err, sentinel) || !strings.Contains(err.Error(), expected) {
				t.Errorf("%s:%d (%s %s): %d bytes, %v; want %v with %q", path, number, call, what, len(result), err, sentinel, expected)
			}
		default:
			t.Fatalf("%s:%d: no outcome %q", path, number, outcome)
		}
	}
	if err := lines.Err(); err != nil {
		t.Fatal(err)
	}
	if ran == 0 {
		t.Fatalf("%s: no rows", path)
	}
	t.Logf("%s: %d rows run, %d skipped", path, ran, skipped)
}

// payload is a row's input: lowercase hex, or zeros:N for N zero bytes
// (false when N bytes are more than this platform can allocate in one
// slice: 32-bit ones are given no gigabyte).
func payload(t *testing.T, field string) ([]byte, bool) {
	if strings.HasPrefix(field, "zeros:") {
		size, err := strconv.ParseInt(strings.TrimPrefix(field, "zeros:"), 10, 64)
		if err != nil {
			t.Fatalf("%s: %v", field, err)
		}
		if strconv.IntSize == 32 && size >= 1<<30 {
			return nil, false
		}
		return make([]byte, size), true
	}
	data, err := hex.DecodeString(field)
	if err != nil {
		t.Fatalf("input %q: %v", field, err)
	}
	return data, true
}
