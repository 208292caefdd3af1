/*
 * Parses a CSV manifest into Rows in one forward pass: the outer loop gathers a row's fields, then
 * checks the row and converts width and height. `line` counts every line break read, including
 * those inside quoted fields, while each row keeps the line it began on for its messages.
 */
#include "manifest.h"

#include <cstring>
#include <utility>

#include "text.h"

namespace manifest {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string trimmed(const std::string& field) {
  size_t begin = 0, end = field.size();
  while (begin < end && is_blank(field[begin])) ++begin;
  while (end > begin && is_blank(field[end - 1])) --end;
  return field.substr(begin, end - begin);
}

// Compares after trimming blanks and lowering only ASCII A-Z, so " Width " matches "width"; `word`
// must be given in lower case.
bool equals_ignoring_case(const std::string& field, const char* word) {
  const std::string text = trimmed(field);
  if (text.size() != std::strlen(word)) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A field longer than 40 bytes is cut to its first 40 plus "...", so a long bad value does not
// flood the message.
std::string quoted_for_message(const std::string& field) {
  return text::quote(field.size() > 40 ? field.substr(0, 40) + "..." : field);
}

}  // namespace

bool parse(const char* text, size_t size, std::vector<Row>& rows, std::string& error) {
  size_t at = 0, line = 1;
  if (size >= 3 && std::memcmp(text, "\xEF\xBB\xBF", 3) == 0) at = 3;
  bool first_row = true;
  std::vector<std::string> fields;
  while (at < size) {
    // One row: fields up to an unquoted line break or the end of the text.
    const size_t row_line = line;
    fields.assign(1, std::string());
    bool row_ended = false;
    while (at < size && !row_ended) {
      std::string& field = fields.back();
      // In practice only a quote as the field's first byte opens a quoted field. With a blank
      // before it, as in ` "x"`, the unquoted branch below takes the whole field, quotes included.
      if (text[at] == '"' && trimmed(field).empty()) {
        // A quoted field: everything up to the closing quote is its own,
        // "" being one quote. Only blanks may follow it.
        field.clear();
        ++at;
        bool closed = false;
        while (at < size) {
          // Each pass copies up to the next quote and counts the line breaks it skips. A doubled
          // quote adds one quote and goes on; any other quote closes the field, so "a""b" becomes
          // a"b.
          const char* quote = static_cast<const char*>(std::memchr(text + at, '"', size - at));
          const size_t stop = quote != nullptr ? static_cast<size_t>(quote - text) : size;
          for (size_t i = at; i < stop; ++i) line += text[i] == '\n';
          field.append(text + at, stop - at);
          at = stop;
          if (at == size) break;
          if (at + 1 < size && text[at + 1] == '"') {
            field += '"';
            at += 2;
            continue;
          }
          ++at;
          closed = true;
          break;
        }
        if (!closed) {
          error = "line " + std::to_string(row_line) + ": a quoted field is not closed";
          return false;
        }
        while (at < size && is_blank(text[at])) ++at;
        if (at < size && text[at] != ',' && text[at] != '\n' && text[at] != '\r') {
          error = "line " + std::to_string(line) + ": text after a closing quote";
          return false;
        }
        continue;
      }
      // Unquoted text up to the next comma or line break.
      size_t stop = at;
      while (stop < size && text[stop] != ',' && text[stop] != '\n' && text[stop] != '\r') ++stop;
      field.append(text + at, stop - at);
      at = stop;
      // At the end of the text the last field is kept without a line break, so a manifest need not
      // end in one.
      if (at == size) break;
      if (text[at] == ',') {
        fields.emplace_back();
        ++at;
      } else {
        // A lone CR also ends a row; CRLF is taken as one break, so `line` goes up once.
        if (text[at] == '\r') {
          if (at + 1 < size && text[at + 1] == '\n') ++at;
        }
        ++at;
        ++line;
        row_ended = true;
      }
    }
    // Blank lines are skipped before first_row is cleared, so a header after leading blank lines
    // is still taken as the header. A row like ",," has three fields and is not blank.
    if (fields.size() == 1 && trimmed(fields[0]).empty()) continue;  // a blank line
    const bool header =
        first_row && fields.size() == 3 && equals_ignoring_case(fields[0], "path") &&
        equals_ignoring_case(fields[1], "width") && equals_ignoring_case(fields[2], "height");
    first_row = false;
    if (header) continue;
    const std::string where = "line " + std::to_string(row_line) + ": ";
    if (fields.size() != 3) {
      error =
          where + "expected 3 fields (path,width,height), found " + std::to_string(fields.size());
      return false;
    }
    Row row;
    row.line = row_line;
    // The path keeps any blanks around it; only the header test trims fields.
    row.path = fields[0];
    if (row.path.empty()) {
      error = where + "the path is empty";
      return false;
    }
    if (row.path.find('\0') != std::string::npos) {
      error = where + "the path holds a NUL byte";
      return false;
    }
    if (!text::parse_positive(fields[1], row.width)) {
      error = where + "width must be a positive integer, not " + quoted_for_message(fields[1]);
      return false;
    }
    if (!text::parse_positive(fields[2], row.height)) {
      error = where + "height must be a positive integer, not " + quoted_for_message(fields[2]);
      return false;
    }
    rows.push_back(std::move(row));
  }
  return true;
}

}  // namespace manifest
