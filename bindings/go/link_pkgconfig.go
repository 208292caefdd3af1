//go:build !maskjpeg_nopkgconfig

package maskjpeg

// The installed library, found through its maskjpeg.pc.

// #cgo pkg-config: maskjpeg
import "C"
