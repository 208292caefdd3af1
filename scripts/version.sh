#!/bin/sh
# Prints the version written in include/maskjpeg.h, MAJOR.MINOR.PATCH.
cd "$(dirname "$0")/.."
for part in MAJOR MINOR PATCH; do
  sed -n "s/^#define MASKJPEG_VERSION_$part \([0-9][0-9]*\).*/\1/p" include/maskjpeg.h
done | paste -sd. -
