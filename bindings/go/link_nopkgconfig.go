//go:build maskjpeg_nopkgconfig

package maskjpeg

// Built with -tags maskjpeg_nopkgconfig: no pkg-config. The header and the
// library are found where the compiler and the linker look, and in the
// directories that CGO_CFLAGS (-I...) and CGO_LDFLAGS (-L...) name.

// #cgo LDFLAGS: -lmaskjpeg
import "C"
