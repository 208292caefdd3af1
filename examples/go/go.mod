module maskjpeg.example/decodeandrepair

go 1.19

require maskjpeg.org/maskjpeg v1.1.0

// The module in this repository (bindings/go); without this line, the Go
// module proxy's copy.
replace maskjpeg.org/maskjpeg => ../../bindings/go
