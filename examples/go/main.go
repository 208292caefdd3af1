// maskjpeg from Go, through the maskjpeg.org/maskjpeg module: decode a mask,
// repair a stored JPEG, show a rejection. The module finds the library
// through pkg-config.
package main

import (
	"errors"
	"fmt"
	"os"
	"strings"

	"maskjpeg.org/maskjpeg"
)

func main() {
	mask5x3 := []byte{0x17, 0xE4, 0x03, 0x1B, 0x02, 0xFF, 0xFE, 0x11, 0x00, 0x00}
	storedJPEG := []byte{0xFF, 0xD8, 0xFF, 0xA0, 0xFF, 0xDA, 0x00, 0x09, 0x03, 0x01,
		0x00, 0x02, 0x11, 0x03, 0x11, 0x12, 0xFF, 0x34, 0xFF, 0xD9}
	notAJPEG := []byte{0x00, 0x01, 0x02}

	rgba, err := maskjpeg.DecodeMask(mask5x3, 5, 3)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	var alpha []string
	for i := 3; i < len(rgba); i += 4 {
		alpha = append(alpha, fmt.Sprint(rgba[i]))
	}
	fmt.Printf("decode_mask 5x3: %d bytes, alpha %s\n", len(rgba), strings.Join(alpha, " "))

	jpeg, err := maskjpeg.RepairJPEG(storedJPEG)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	hex := make([]string, len(jpeg))
	for i, b := range jpeg {
		hex[i] = fmt.Sprintf("%02X", b)
	}
	fmt.Printf("repair_jpeg: %d bytes in, %d bytes out: %s\n", len(storedJPEG), len(jpeg), strings.Join(hex, " "))

	if _, err := maskjpeg.RepairJPEG(notAJPEG); errors.Is(err, maskjpeg.ErrRejected) {
		fmt.Printf("rejected: %d bytes that are not a JPEG give no result, size 0\n", len(notAJPEG))
	} else {
		os.Exit(1)
	}
}
