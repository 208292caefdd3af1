package maskjpeg

import (
	"bufio"
	"bytes"
	"errors"
	"fmt"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
)

// Out of memory is told from a bad payload: in a child process whose
// address space is capped at what it holds now plus 256 MiB, a payload that
// decodes fine into a 1 GiB mask, and a 200 MiB stored JPEG whose scan is
// all FF (twice as long once stuffed), are ErrNoMemory; a cut payload of a
// small mask, and 200 MiB whose first byte is 00, are still ErrRejected. Where a check for the result's block
// alone would pass, and call the payload bad, the library still fails, as
// it holds a second block: with 1 GiB + 128 MiB to spare, a 1-pixel wide
// mask of 1 GiB of pixels (beside its 256 MiB of 2-bit codes); with 500 MiB,
// the 200 MiB JPEG (its 400 MiB beside the 203 MiB buffer it outgrew).
func TestNoMemory(t *testing.T) {
	if os.Getenv("MASKJPEG_GO_MEMORY_CHILD") == "" {
		child := exec.Command(os.Args[0], "-test.run=^TestNoMemory$", "-test.v")
		child.Env = append(os.Environ(), "MASKJPEG_GO_MEMORY_CHILD=1")
		out, err := child.CombinedOutput()
		if err != nil || !strings.Contains(string(out), "--- PASS: TestNoMemory") {
			t.Fatalf("the capped child: %v\n%s", err, out)
		}
		return
	}
	const scan = 200 << 20
	stored := append(append([]byte{}, storedJPEG[:16]...), bytes.Repeat([]byte{0xFF}, scan)...)
	stored = append(stored, 0xFF, 0xD9)
	notJPEG := make([]byte, len(stored)) // as long, but never a JPEG
	var limit syscall.Rlimit
	if err := syscall.Getrlimit(syscall.RLIMIT_AS, &limit); err != nil {
		t.Fatal(err)
	}
	held := virtualSize(t)
	cases := []struct {
		name    string
		spare   uint64
		call    func() ([]byte, error)
		is      error
		message string
	}{
		{"a 16384x16384 mask", 256 << 20, func() ([]byte, error) { return DecodeMask(mask5x3, 16384, 16384) },
			ErrNoMemory, "no block of 1073741824 bytes could be had for the result beside 67108864 bytes of 2-bit codes"},
		{"a 200 MiB JPEG", 256 << 20, func() ([]byte, error) { return RepairJPEG(stored) }, ErrNoMemory,
			fmt.Sprintf("no block of %d bytes could be had for the result", 2*len(stored))},
		{"a 200 MiB JPEG, 500 MiB to spare", 500 << 20, func() ([]byte, error) { return RepairJPEG(stored) }, ErrNoMemory,
			fmt.Sprintf("no block of %d bytes could be had for the result beside %d bytes of the buffer it outgrew",
				2*len(stored), len(stored)+len(stored)/64+69)},
		{"200 MiB starting with 00", 256 << 20, func() ([]byte, error) { return RepairJPEG(notJPEG) }, ErrRejected,
			fmt.Sprintf("not a JPEG stream that can be repaired (%d bytes)", len(notJPEG))},
		{"a cut 5x3 mask", 256 << 20, func() ([]byte, error) { return DecodeMask(mask5x3[:4], 5, 3) }, ErrRejected,
			"not a valid 5x3 mask payload (4 bytes)"},
		{"a 1x268435456 mask", 1<<30 + 128<<20, func() ([]byte, error) { return DecodeMask(mask5x3, 1, 1<<28) },
			ErrNoMemory, "no block of 1073741824 bytes could be had for the result beside 268435456 bytes of 2-bit codes"},
	}
	for _, c := range cases {
		limit.Cur = held + c.spare
		if err := syscall.Setrlimit(syscall.RLIMIT_AS, &limit); err != nil {
			t.Fatal(err)
		}
		if _, err := c.call(); !errors.Is(err, c.is) || !strings.Contains(err.Error(), c.message) {
			t.Errorf("%s under the cap: %v; want %v with %q", c.name, err, c.is, c.message)
		}
	}
}

// virtualSize is the process's address space now, in bytes.
func virtualSize(t *testing.T) uint64 {
	status, err := os.Open("/proc/self/status")
	if err != nil {
		t.Fatal(err)
	}
	defer status.Close()
	for lines := bufio.NewScanner(status); lines.Scan(); {
		var kb uint64
		if _, err := fmt.Sscanf(lines.Text(), "VmSize: %d kB", &kb); err == nil {
			return kb << 10
		}
	}
	t.Fatal("no VmSize in /proc/self/status")
	return 0
}
