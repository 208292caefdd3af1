module maskjpeg.org/benchhost

go 1.19

require maskjpeg.org/maskjpeg v1.1.0

replace maskjpeg.org/maskjpeg => ../../../bindings/go
