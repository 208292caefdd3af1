// The Go binding's calls for make bench-hosts: every payload in a folder
// (written by write_payloads) converted through maskjpeg.org/maskjpeg, the
// module of this checkout (go.mod's replace), each timed call's result
// dropped or overwritten before the next.
//
// Build and run (run.sh does this; BUILD is a build of the library):
//
//	cd bench/hosts/go
//	# the library's directory, without pkg-config:
//	CGO_CFLAGS="-I$ROOT/include" CGO_LDFLAGS="-L$LIBDIR" GOFLAGS=-mod=mod GOPROXY=off \
//	  go build -tags maskjpeg_nopkgconfig -o "$BUILD/bench-hosts-go/go_host" .
//	# or an installed library, through its maskjpeg.pc:
//	PKG_CONFIG_PATH="$PKGCONFIG" GOFLAGS=-mod=mod GOPROXY=off \
//	  go build -o "$BUILD/bench-hosts-go/go_host" .
//	LD_LIBRARY_PATH="$LIBDIR" "$BUILD/bench-hosts-go/go_host" PAYLOAD_DIR SECONDS_PER_CASE
//
// prints go<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, two lines per file in
// the files' name order: KIND default is DecodeMask / RepairJPEG, a fresh
// []byte each call; fastest is AppendDecodeMask / AppendRepairJPEG into one
// buffer reused across calls (buf[:0]). Exits 1 if any call fails.
package main

import (
	"fmt"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"time"

	"maskjpeg.org/maskjpeg"
)

// payload is one case: its bytes, and for a mask its size (width 0 for a JPEG).
type payload struct {
	bytes         []byte
	width, height int
}

// A call kind: n calls of one form on a payload, the first error if any.
type kind struct {
	name string
	run  func(p *payload, n int) error
}

// sink keeps each result's length, so that no call is optimised away.
var sink int

// reused is the fastest kind's buffer, grown once to the largest result.
var reused []byte

var kinds = []kind{
	{"default", func(p *payload, n int) error {
		for i := 0; i < n; i++ {
			var out []byte
			var err error
			if p.width > 0 {
				out, err = maskjpeg.DecodeMask(p.bytes, p.width, p.height)
			} else {
				out, err = maskjpeg.RepairJPEG(p.bytes)
			}
			if err != nil {
				return err
			}
			sink += len(out)
		}
		return nil
	}},
	{"fastest", func(p *payload, n int) error {
		for i := 0; i < n; i++ {
			var err error
			if p.width > 0 {
				reused, err = maskjpeg.AppendDecodeMask(reused[:0], p.bytes, p.width, p.height)
			} else {
				reused, err = maskjpeg.AppendRepairJPEG(reused[:0], p.bytes)
			}
			if err != nil {
				return err
			}
			sink += len(reused)
		}
		return nil
	}},
}

// measure times k on p for about budget, after a warm-up that also sizes a
// batch to about a twentieth of the budget, so that the clock is read far
// less often than the library is called; it returns nanoseconds per call.
func measure(k kind, p *payload, budget time.Duration) (float64, error) {
	batch := 1
	for {
		start := time.Now()
		if err := k.run(p, batch); err != nil {
			return 0, err
		}
		if time.Since(start) >= budget/20 || batch >= 1<<30 {
			break
		}
		batch *= 2
	}
	var spent time.Duration
	calls := 0
	for spent < budget || calls < 3 {
		start := time.Now()
		if err := k.run(p, batch); err != nil {
			return 0, err
		}
		spent += time.Since(start)
		calls += batch
	}
	return float64(spent.Nanoseconds()) / float64(calls), nil
}

// parse names a file's case (its name up to the first dot) and, for a mask,
// reads its size from the name; ok is false for a file that is no case.
func parse(name string) (label string, width, height int, ok bool) {
	dot := strings.IndexByte(name, '.')
	if dot < 0 {
		return "", 0, 0, false
	}
	label = name[:dot]
	switch {
	case strings.HasPrefix(label, "repair_jpeg-"):
		return label, 0, 0, true
	case strings.HasPrefix(label, "decode_mask-"):
		size := strings.SplitN(name[dot+1:], ".", 2)[0]
		w, h, found := strings.Cut(size, "x")
		width, errW := strconv.Atoi(w)
		height, errH := strconv.Atoi(h)
		return label, width, height, found && errW == nil && errH == nil && width > 0 && height > 0
	}
	return "", 0, 0, false
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "go_host: "+format+"\n", args...)
	os.Exit(1)
}

func main() {
	var seconds float64
	var err error
	if len(os.Args) != 3 {
		fmt.Fprintln(os.Stderr, "usage: go_host PAYLOAD_DIR SECONDS_PER_CASE")
		os.Exit(2)
	}
	if seconds, err = strconv.ParseFloat(os.Args[2], 64); err != nil || seconds <= 0 {
		fmt.Fprintln(os.Stderr, "usage: go_host PAYLOAD_DIR SECONDS_PER_CASE")
		os.Exit(2)
	}
	budget := time.Duration(seconds * 1e9)
	entries, err := os.ReadDir(os.Args[1]) // sorted by name
	if err != nil {
		fail("cannot read the folder %s: %v", os.Args[1], err)
	}
	names := make([]string, 0, len(entries))
	for _, e := range entries {
		if !strings.HasPrefix(e.Name(), ".") {
			names = append(names, e.Name())
		}
	}
	for _, name := range names {
		label, width, height, ok := parse(name)
		if !ok {
			continue
		}
		bytes, err := os.ReadFile(filepath.Join(os.Args[1], name))
		if err != nil {
			fail("cannot read %s: %v", name, err)
		}
		p := payload{bytes, width, height}
		for _, k := range kinds {
			ns, err := measure(k, &p, budget)
			if err != nil {
				fail("%s, %s: %v", name, k.name, err)
			}
			fmt.Printf("go\t%s\t%s\t%.1f\n", k.name, label, ns)
		}
	}
}
