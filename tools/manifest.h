// The batch's mask manifest: CSV with the columns path,width,height, one
// mask payload a row, because a mask's size comes from the host's own
// index and not from the payload.
#ifndef MASKJPEG_TOOLS_MANIFEST_H
#define MASKJPEG_TOOLS_MANIFEST_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace manifest {

// (GCC 12's -fanalyzer, which does not follow C++'s exceptions, takes the
// vector's new storage for possibly null when it moves rows into it: a
// failed operator new throws instead.)
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 10
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-null-dereference"
#pragma GCC diagnostic ignored "-Wanalyzer-possible-null-dereference"
#endif
struct Row {
  std::string path;  // as written; relative ones are taken from the manifest's directory
  int32_t width = 0;
  int32_t height = 0;
  size_t line = 0;  // where the row starts, from 1
};
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 10
#pragma GCC diagnostic pop
#endif

// Reads the manifest's text. The format is RFC 4180 CSV: fields separated
// by commas, rows by LF or CRLF; a field in double quotes may hold commas,
// line breaks and "" for a quote. A first row that reads path,width,height
// is a header; blank lines are skipped; a UTF-8 byte-order mark is allowed.
// Width and height are read by text::parse_positive. On a bad row, returns
// false with `error` naming its line and what is wrong; `rows` then holds
// the rows before it.
bool parse(const char* text, size_t size, std::vector<Row>& rows, std::string& error);

}  // namespace manifest

#endif  // MASKJPEG_TOOLS_MANIFEST_H
