module maskjpeg.org/maskjpeg

go 1.19
