#include "text.h"

#include <cstdio>

#include "platform.h"

namespace text {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_safe_ascii(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '_': case '-': case '.': case '/': case ',': case '+':
    case ':': case '=': case '@': case '%': case '^':
      return true;
#if defined(_WIN32)
    case '\\':  // the path separator
      return true;
#endif
    default:
      return false;
  }
}

// The length of the UTF-8 character at s[i] if it is valid and printable
// (not a C1 control, not a bidirectional or line-separating control), else
// 0; its code point in `code_point`, when valid.
size_t printable_utf8(const std::string& s, size_t i, uint32_t* code_point = nullptr) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  size_t n = 0;
  uint32_t cp = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2, cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3, cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4, cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are invalid.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  if (code_point != nullptr) *code_point = cp;
  if (cp <= 0x9F) return 0;                                   // C1 controls
  if (cp == 0x2028 || cp == 0x2029) return 0;                 // line, paragraph separators
  if ((cp >= 0x200E && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
      (cp >= 0x2066 && cp <= 0x2069) || cp == 0x061C) {       // bidirectional controls
    return 0;
  }
  return n;
}

void escape(unsigned char c, std::string& out) {
  switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case 0x1B: out += "\\e"; return;
    default: {
      char hex[8];
      (void)std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
}

}  // namespace

bool parse_positive(const std::string& field, int32_t& value) {
  size_t begin = 0, end = field.size();
  while (begin < end && is_blank(field[begin])) ++begin;
  while (end > begin && is_blank(field[end - 1])) --end;
  if (begin == end || end - begin > 10) return false;
  int64_t v = 0;
  for (size_t i = begin; i < end; ++i) {
    const char c = field[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v <= 0 || v > INT32_MAX) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string quote(const std::string& name) {
  bool plain = !name.empty();
  for (size_t i = 0; i < name.size() && plain;) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      plain = is_safe_ascii(c);
      ++i;
    } else {
      uint32_t cp = 0;
      const size_t n = printable_utf8(name, i, &cp);
      plain = n != 0 && platform::shows(cp);
      i += n;
    }
  }
  if (plain) return name;

  // Printable runs go in '...', with ' as '\''; the rest in $'...'.
  std::string out;
  bool in_quotes = false, in_escapes = false;
  const auto close = [&] {
    if (in_quotes || in_escapes) out += '\'';
    in_quotes = in_escapes = false;
  };
  for (size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    uint32_t cp = 0;
    const size_t n = c < 0x80 ? (c < 0x20 || c == 0x7F ? 0 : 1) : printable_utf8(name, i, &cp);
    if (n != 0 && !platform::shows(cp)) {
      // A character the console's code page lacks (Windows), by its code
      // point, as bash's $'\u...' reads it back.
      if (!in_escapes) {
        close();
        out += "$'";
        in_escapes = true;
      }
      char hex[16];
      (void)std::snprintf(hex, sizeof hex, cp > 0xFFFF ? "\\U%08X" : "\\u%04X",
                          static_cast<unsigned>(cp));
      out += hex;
      i += n;
    } else if (n == 0) {
      if (!in_escapes) {
        close();
        out += "$'";
        in_escapes = true;
      }
      escape(c, out);
      ++i;
    } else if (c == '\'') {
      close();
      out += "\\'";
      ++i;
    } else {
      if (!in_quotes) {
        close();
        out += '\'';
        in_quotes = true;
      }
      out.append(name, i, n);
      i += n;
    }
  }
  close();
  return out.empty() ? "''" : out;
}

}  // namespace text
