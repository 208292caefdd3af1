// Fuzz target for the batch's manifest reader. Beyond not reading out of
// bounds, a manifest it accepts must come back the same when its rows are
// written out again as quoted CSV: paths keep every byte, sizes stay in
// range, and lines only grow.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "manifest.h"

namespace {

std::string quoted(const std::string& field) {
  std::string text = "\"";
  for (const char c : field) {
    text += c;
    if (c == '"') text += '"';
  }
  return text + "\"";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<manifest::Row> rows;
  std::string error;
  const bool ok = manifest::parse(reinterpret_cast<const char*>(data), size, rows, error);
  if (!ok && error.rfind("line ", 0) != 0) abort();
  size_t last_line = 0;
  for (const manifest::Row& row : rows) {
    if (row.path.empty() || row.width <= 0 || row.height <= 0 || row.line < last_line + 1) abort();
    last_line = row.line;
  }
  if (!ok) return 0;

  std::string again = "path,width,height\r\n";
  for (const manifest::Row& row : rows) {
    again += quoted(row.path) + "," + std::to_string(row.width) + "," +
             std::to_string(row.height) + "\n";
  }
  std::vector<manifest::Row> reread;
  if (!manifest::parse(again.data(), again.size(), reread, error)) abort();
  if (reread.size() != rows.size()) abort();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (reread[i].path != rows[i].path || reread[i].width != rows[i].width ||
        reread[i].height != rows[i].height) {
      abort();
    }
  }
  return 0;
}
