// What the CLI reads from and prints for a person: numbers given on the
// command line or in a manifest, and file names shown in messages.
#ifndef MASKJPEG_TOOLS_TEXT_H
#define MASKJPEG_TOOLS_TEXT_H

#include <cstdint>
#include <string>

namespace text {

// A positive decimal that fits in 32 bits: ASCII digits only (no sign, no
// exponent, no locale, at most 10 of them), blanks around it ignored. The
// one parser of WIDTH and HEIGHT, --size, --jobs and the manifest's columns.
bool parse_positive(const std::string& field, int32_t& value);

// `name` as it can be shown on a terminal, quoted the way a POSIX shell
// reads it back: unchanged when every byte is a letter, a digit, one of
// _-./,+:=@%^ or part of a printable UTF-8 character; otherwise in single
// quotes, with every control character, DEL, C1 control, bidirectional
// control and byte of invalid UTF-8 written as $'\xHH' (or \n, \r, \t,
// \e) outside them. No byte of a name can then move the cursor, set the
// title or forge a line. On a Windows console, a character its code page
// lacks (platform::shows) is written as $'\uXXXX'.
std::string quote(const std::string& name);

}  // namespace text

#endif  // MASKJPEG_TOOLS_TEXT_H
