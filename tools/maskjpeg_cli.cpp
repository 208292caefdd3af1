// maskjpeg: a command-line look at what the library makes of a payload.
// It reads and writes files; the library itself never does.
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "convert.h"
#include "demo_samples.h"
#include "file_io.h"
#include "maskjpeg.h"
#include "payload_info.h"
#include "platform.h"
#include "text.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  maskjpeg decode-mask IN WIDTH HEIGHT OUT.png\n"
    "      Decode the LZO1X mask payload IN for a WIDTH x HEIGHT mask and\n"
    "      write the RGBA result (white, alpha = mask code: 0, 1, 1, 128).\n"
    "  maskjpeg repair-jpeg IN OUT.jpg\n"
    "      Rewrite the JPEG stored in the compact variant IN as a standard\n"
    "      JPEG file; a standard JPEG comes out unchanged.\n"
    "  maskjpeg info FILE\n"
    "      Say what a payload is: an LZO1X stream (its size, and the mask\n"
    "      shapes it fits) or a JPEG (stored or standard, its frame, its scan).\n"
    "  maskjpeg demo [DIR]\n"
    "      Decode the sample payloads built into this tool and write the\n"
    "      results into DIR (default demo-out/).\n"
    "many payloads at once:\n";

const char kUsageEnd[] =
    "  maskjpeg --version | --help | COMMAND --help\n"
    "IN, FILE and OUT of the one-file forms may be - for standard input and\n"
    "output; -- ends the options, so that a name may begin with -. OUT is\n"
    "written through a temporary file beside it and renamed into place.\n";

// Writes to the standard streams discard their results ((void)): standard
// output's error indicator is checked once, when it is flushed at exit
// (file_io::flush_stdout), and a message that cannot reach standard error
// has nowhere else to go.
void print_usage(std::FILE* to) {
  (void)std::fputs(kUsage, to);
  (void)std::fputs(batch::kUsage, to);
  (void)std::fputs(kUsageEnd, to);
}

// Each command's own usage line, for a message about its arguments.
const char* command_usage(const std::string& command) {
  if (command == "decode-mask") return "maskjpeg decode-mask IN WIDTH HEIGHT OUT.png";
  if (command == "repair-jpeg") return "maskjpeg repair-jpeg IN OUT.jpg";
  if (command == "info") return "maskjpeg info FILE";
  return "maskjpeg demo [DIR]";
}

using convert::kPixelLimit;
using convert::Result;

// Files go through C stdio (file_io), so that every failure, whatever its
// kind (a directory, a missing file, a full disk), is reported with the
// system's reason and never as an exception.
void report(const std::string& message) {
  (void)std::fprintf(stderr, "maskjpeg: %s\n", message.c_str());
}

bool read_payload(const std::string& path, size_t limit, std::vector<uint8_t>& bytes) {
  std::string error;
  if (file_io::read_payload(path, true, limit, bytes, error)) return true;
  report(error);
  return false;
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::string error;
  const bool ok = file_io::write_output(
      path,
      [&](std::FILE* file, std::string& e) { return file_io::write_bytes(file, path, data, size, e); },
      error);
  if (!ok) report(error);
  return ok;
}

// Where the one-line report of a success goes: standard output, unless the
// result itself went there.
std::FILE* report_stream(const std::string& out_path) { return out_path == "-" ? stderr : stdout; }

// Reads WIDTH or HEIGHT (`name`): a positive 32-bit integer. Says what is
// wrong when it is not.
bool parse_dimension(const char* name, const char* value, int32_t& out) {
  if (text::parse_positive(value, out)) return true;
  (void)std::fprintf(stderr, "maskjpeg: %s must be a positive integer, not %s\n", name,
                     text::quote(value).c_str());
  return false;
}

bool write_png(const std::string& path, const uint8_t* pixels, int32_t width, int32_t height,
               png_uint_32 format) {
  std::string error;
  const bool ok = file_io::write_output(
      path,
      [&](std::FILE* file, std::string& e) {
        return file_io::write_png(file, path, pixels, width, height, format, e);
      },
      error);
  if (!ok) report(error);
  return ok;
}

// The mask's alpha values (0, 1, 128) are close to invisible in a viewer, so
// the demo also writes them as opaque grey levels: 0 black, 1 grey, 128 white.
std::vector<uint8_t> alpha_view(const Result& rgba) {
  std::vector<uint8_t> grey(static_cast<size_t>(rgba.size) / 4);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t a = rgba.data[i * 4 + 3];
    grey[i] = a == 0 ? 0 : a == 1 ? 110 : 255;
  }
  return grey;
}

int decode_mask_command(const std::string& in_path, const char* width_text, const char* height_text,
                        const std::string& out_path) {
  int32_t width = 0, height = 0;
  if (!parse_dimension("WIDTH", width_text, width) ||
      !parse_dimension("HEIGHT", height_text, height)) {
    return 2;
  }
  // Refused before the payload is read.
  const std::string too_large = convert::mask_too_large(width, height);
  if (!too_large.empty()) {
    report(too_large);
    return 1;
  }
  std::vector<uint8_t> payload;
  if (!read_payload(in_path, convert::kMaskPayloadLimit, payload)) return 1;
  Result mask;
  std::string why;
  if (!convert::decode(in_path, payload, width, height, mask, why)) {
    report(why);
    return 1;
  }
  if (!write_png(out_path, mask.data, width, height, PNG_FORMAT_RGBA)) return 1;
  size_t alpha_count[3] = {0, 0, 0};  // alpha 0, 1, 128
  for (int32_t i = 3; i < mask.size; i += 4) {
    const uint8_t a = mask.data[i];
    ++alpha_count[a == 0 ? 0 : a == 1 ? 1 : 2];
  }
  (void)std::fprintf(report_stream(out_path),
                     "%s: %dx%d mask, %d bytes of RGBA; alpha 0: %zu pixels, 1: %zu, 128: %zu\n",
                     text::quote(out_path).c_str(), width, height, mask.size, alpha_count[0],
                     alpha_count[1], alpha_count[2]);
  return 0;
}

// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): input, then output, as on the command line
int repair_jpeg_command(const std::string& in_path, const std::string& out_path) {
  std::vector<uint8_t> stored;
  if (!read_payload(in_path, convert::kJpegPayloadLimit, stored)) return 1;
  Result jpeg;
  bool unchanged = false;
  std::string why;
  if (!convert::repair(in_path, stored, jpeg, unchanged, why)) {
    report(why);
    return 1;
  }
  if (!write_file(out_path, jpeg.data, static_cast<size_t>(jpeg.size))) return 1;
  if (unchanged) {
    (void)std::fprintf(report_stream(out_path), "%s: standard JPEG, copied unchanged (%d bytes)\n",
                       text::quote(out_path).c_str(), jpeg.size);
  } else {
    const payload_info::JpegReport info = payload_info::read_jpeg(stored.data(), stored.size());
    (void)std::fprintf(report_stream(out_path),
                       "%s: repaired, %zu stuffing bytes added (%zu -> %d bytes)\n",
                       text::quote(out_path).c_str(), info.scan_ff, stored.size(), jpeg.size);
  }
  return 0;
}

// Widths and heights whose packed mask is exactly `size` bytes: for each
// row stride s that divides it, widths 4s - 3 to 4s with height size / s.
// The shapes closest to square come first.
std::string mask_shapes(size_t size) {
  std::vector<std::pair<size_t, size_t>> shapes;  // stride, height
  for (size_t s = 1; s * s <= size; ++s) {
    if (size % s != 0) continue;
    shapes.emplace_back(s, size / s);
    if (s != size / s) shapes.emplace_back(size / s, s);
  }
  auto squareness = [](const std::pair<size_t, size_t>& sh) {
    const double w = 4.0 * static_cast<double>(sh.first), h = static_cast<double>(sh.second);
    return w > h ? w / h : h / w;
  };
  std::sort(shapes.begin(), shapes.end(),
            [&](const auto& a, const auto& b) { return squareness(a) < squareness(b); });
  std::string text;
  const size_t shown = std::min<size_t>(shapes.size(), 6);
  for (size_t i = 0; i < shown; ++i) {
    const size_t s = shapes[i].first, h = shapes[i].second;
    if (4 * s * h >= static_cast<size_t>(kPixelLimit)) continue;
    text += "\n  width " + std::to_string(4 * s - 3) + "-" + std::to_string(4 * s) +
            " with height " + std::to_string(h);
  }
  if (shapes.size() > shown) {
    text += "\n  (" + std::to_string(shapes.size() - shown) + " more, further from square)";
  }
  return text;
}

// What `info` decompresses at most to describe an LZO1X stream.
constexpr size_t kInfoLzoLimit = size_t{64} << 20;

void print_jpeg(const std::string& path, const payload_info::JpegReport& jpeg) {
  if (jpeg.verdict == payload_info::JpegReport::kStandard) {
    std::printf("%s: JPEG, standard (repair-jpeg copies it unchanged)\n", path.c_str());
  } else {
    std::printf(
        "%s: JPEG, stored compact variant (repair-jpeg makes it a standard stream of %zu "
        "bytes)\n",
        path.c_str(), jpeg.size);
  }
  if (jpeg.has_frame) {
    std::printf("  frame: %dx%d, %d component%s (SOF marker %02X)\n", jpeg.width, jpeg.height,
                jpeg.components, jpeg.components == 1 ? "" : "s", jpeg.frame_marker);
  }
  if (!jpeg.has_scan) {
    std::printf("  no scan\n");
  } else if (jpeg.verdict == payload_info::JpegReport::kRepaired) {
    std::printf("  scan: %zu bytes of entropy-coded data, %zu FF bytes (each gets a stuffing 00)\n",
                jpeg.scan_bytes, jpeg.scan_ff);
  } else {
    std::printf("  scan: %zu bytes of entropy-coded data\n", jpeg.scan_bytes);
  }
}

void print_lzo(const std::string& path, size_t packed_size, const payload_info::LzoReport& lzo) {
  if (lzo.status == payload_info::LzoReport::kTooLarge) {
    std::printf(
        "%s: LZO1X stream of %zu bytes that decompresses to more than %zu bytes (the most "
        "this command reads)\n",
        path.c_str(), packed_size, lzo.size);
    return;
  }
  std::printf("%s: LZO1X stream of %zu bytes, decompresses to %zu bytes\n", path.c_str(),
              packed_size, lzo.size);
  if (lzo.size > 0) {
    std::printf("as a packed 2-bit mask it fills whole rows of:%s\n",
                mask_shapes(lzo.size).c_str());
    std::printf("(a larger mask also takes it: its rest comes out with alpha 0)\n");
  }
}

// Says what a payload is by which reading of it succeeds: the library's
// JPEG repair, or liblzo2's decompressor. Either can take a stream that
// begins with FF, so both are tried, and a payload both take is said to be
// both.
int info_command(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (!read_payload(path, convert::kMaskPayloadLimit, bytes)) return 1;
  if (bytes.empty()) {
    (void)std::fprintf(stderr, "maskjpeg: %s is empty\n", text::quote(path).c_str());
    return 1;
  }
  const payload_info::JpegReport jpeg = payload_info::read_jpeg(bytes.data(), bytes.size());
  const payload_info::LzoReport lzo =
      payload_info::read_lzo(bytes.data(), bytes.size(), kInfoLzoLimit);
  const bool is_jpeg = jpeg.verdict != payload_info::JpegReport::kRejected;
  const bool is_lzo = lzo.status == payload_info::LzoReport::kOk ||
                      lzo.status == payload_info::LzoReport::kTooLarge;
  if (!is_jpeg && !is_lzo) {
    (void)std::fprintf(
        stderr, "maskjpeg: %s is neither a JPEG stream (%s) nor a whole LZO1X stream (%s)\n",
        text::quote(path).c_str(), jpeg.reason.c_str(),
        lzo.status == payload_info::LzoReport::kOutOfMemory ? "out of memory" : lzo.detail.c_str());
    return 1;
  }
  if (is_jpeg && is_lzo) {
    std::printf(
        "%s: reads both as a JPEG stream and as an LZO1X stream; what stored it says "
        "which it is\n",
        text::quote(path).c_str());
  }
  if (is_jpeg) print_jpeg(text::quote(path), jpeg);
  if (is_lzo) print_lzo(text::quote(path), bytes.size(), lzo);
  return 0;
}

int demo_command(const std::string& dir) {
  // The directory itself is made if missing, but not a missing parent: a
  // mistyped path should not leave a tree behind.
  if (const int error = platform::make_directory(dir, false)) {
    (void)std::fprintf(stderr, "maskjpeg: cannot create %s: %s\n", text::quote(dir).c_str(),
                       std::strerror(error));
    return 1;
  }
  Result mask;
  mask.data = decode_mask(kDemoMask, static_cast<int32_t>(sizeof kDemoMask), kDemoMaskWidth,
                          kDemoMaskHeight, &mask.size);
  if (mask.data == nullptr) {
    (void)std::fprintf(stderr, "maskjpeg: the built-in sample mask failed to decode\n");
    return 1;
  }
  const std::string rgba_path = dir + "/mask.png";
  const std::string view_path = dir + "/mask-view.png";
  if (!write_png(rgba_path, mask.data, kDemoMaskWidth, kDemoMaskHeight, PNG_FORMAT_RGBA) ||
      !write_png(view_path, alpha_view(mask).data(), kDemoMaskWidth, kDemoMaskHeight,
                 PNG_FORMAT_GRAY)) {
    return 1;
  }
  Result photo;
  photo.data =
      repair_jpeg(kDemoStoredPhoto, static_cast<int32_t>(sizeof kDemoStoredPhoto), &photo.size);
  if (photo.data == nullptr) {
    (void)std::fprintf(stderr, "maskjpeg: the built-in sample JPEG failed to repair\n");
    return 1;
  }
  const std::string stored_path = dir + "/photo.stored";
  const std::string photo_path = dir + "/photo.jpg";
  const std::string payload_path = dir + "/mask-" + std::to_string(kDemoMaskWidth) + "x" +
                                   std::to_string(kDemoMaskHeight) + ".lzo";
  if (!write_file(stored_path, kDemoStoredPhoto, sizeof kDemoStoredPhoto) ||
      !write_file(photo_path, photo.data, static_cast<size_t>(photo.size)) ||
      !write_file(payload_path, kDemoMask, sizeof kDemoMask)) {
    return 1;
  }

  std::printf("decoded a %zu-byte LZO1X mask payload into a %dx%d RGBA image (%d bytes)\n",
              sizeof kDemoMask, kDemoMaskWidth, kDemoMaskHeight, mask.size);
  std::printf("  %s       the result as it is: white, alpha 0/1/1/128 by mask code\n",
              text::quote(rgba_path).c_str());
  std::printf("  %s  its alpha as grey levels (0 black, 1 grey, 128 white): a smiley\n",
              text::quote(view_path).c_str());
  std::printf("repaired a %zu-byte stored JPEG into a %d-byte standard one (%dx%d)\n",
              sizeof kDemoStoredPhoto, photo.size, kDemoPhotoWidth, kDemoPhotoHeight);
  std::printf("  %s    the stored form, which ordinary decoders reject\n", text::quote(stored_path).c_str());
  std::printf("  %s       the repaired JPEG: a house on a hill under the sun\n",
              text::quote(photo_path).c_str());
  std::printf("  %s  the mask payload itself, to try the commands on\n", text::quote(payload_path).c_str());
  std::printf("try:\n");
  std::printf("  maskjpeg info %s\n", text::quote(payload_path).c_str());
  std::printf("  maskjpeg decode-mask %s %d %d mask-again.png\n", text::quote(payload_path).c_str(),
              kDemoMaskWidth, kDemoMaskHeight);
  std::printf("  maskjpeg info %s\n", text::quote(stored_path).c_str());
  std::printf("  maskjpeg repair-jpeg %s photo-again.jpg\n", text::quote(stored_path).c_str());
  return 0;
}

// Names what is missing or extra in a command's arguments.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): counts named at each call
int wrong_arguments(const std::string& command, int given, int wanted_min, int wanted_max,
                    const char* const names[]) {
  if (given < wanted_min) {
    (void)std::fprintf(stderr, "maskjpeg %s: missing %s\nusage: %s\n", command.c_str(),
                       names[given], command_usage(command));
  } else {
    (void)std::fprintf(stderr, "maskjpeg %s: too many arguments (%d, at most %d)\nusage: %s\n",
                       command.c_str(), given, wanted_max, command_usage(command));
  }
  return 2;
}

// The arguments after a one-file command: its operands, the first "--"
// taken as the end of options and dropped.
std::vector<std::string> operands(int argc, char** argv) {
  std::vector<std::string> args;
  bool options_end = false;
  for (int i = 2; i < argc; ++i) {
    if (!options_end && std::strcmp(argv[i], "--") == 0) {
      options_end = true;
      continue;
    }
    args.push_back(argv[i]);
  }
  return args;
}

// Whether --help comes among the options of a command (before any "--").
bool asks_help(int argc, char** argv) {
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

int run(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--help" || command == "-h" || command == "help") {
    print_usage(stdout);
    return 0;
  }
  if (command == "--version") {
    std::printf("maskjpeg %d.%d.%d\n", MASKJPEG_VERSION_MAJOR, MASKJPEG_VERSION_MINOR,
                MASKJPEG_VERSION_PATCH);
    return 0;
  }
  const bool known =
      command == "decode-mask" || command == "repair-jpeg" || command == "info" || command == "demo";
  if (known && asks_help(argc, argv)) {
    std::printf("usage:\n  %s\n", command_usage(command));
    if (command == "decode-mask" || command == "repair-jpeg")
      (void)std::fputs(batch::kUsage, stdout);
    return 0;
  }
  if ((command == "decode-mask" || command == "repair-jpeg") && batch::wanted(argc - 1, argv + 1)) {
    return batch::run(argc - 1, argv + 1);
  }
  const std::vector<std::string> args = operands(argc, argv);
  const int given = static_cast<int>(args.size());
  if (command == "decode-mask") {
    static const char* const kNames[] = {"IN", "WIDTH", "HEIGHT", "OUT.png"};
    if (given != 4) return wrong_arguments(command, given, 4, 4, kNames);
    return decode_mask_command(args[0], args[1].c_str(), args[2].c_str(), args[3]);
  }
  if (command == "repair-jpeg") {
    static const char* const kNames[] = {"IN", "OUT.jpg"};
    if (given != 2) return wrong_arguments(command, given, 2, 2, kNames);
    return repair_jpeg_command(args[0], args[1]);
  }
  if (command == "info") {
    static const char* const kNames[] = {"FILE"};
    if (given != 1) return wrong_arguments(command, given, 1, 1, kNames);
    return info_command(args[0]);
  }
  if (command == "demo") {
    static const char* const kNames[] = {"DIR"};
    if (given > 1) return wrong_arguments(command, given, 0, 1, kNames);
    return demo_command(given == 1 ? args[0] : "demo-out");
  }
  if (command.empty()) {
    (void)std::fprintf(stderr, "maskjpeg: missing command\n");
  } else {
    (void)std::fprintf(stderr, "maskjpeg: unknown command %s\n", text::quote(command).c_str());
  }
  print_usage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::report_broken_pipes();
  platform::prepare_streams();
  int status = 1;
  try {
    // The arguments as UTF-8 (on Windows, from the UTF-16 command line).
    std::vector<std::string> args = platform::arguments(argc, argv);
    std::vector<char*> pointers;
    pointers.reserve(args.size() + 1);
    // cppcheck-suppress useStlAlgorithm ; plainer than transform into a back_inserter
    for (std::string& arg : args) pointers.push_back(&arg[0]);
    pointers.push_back(nullptr);
    status = run(static_cast<int>(args.size()), pointers.data());
  } catch (const std::bad_alloc&) {
    (void)std::fprintf(stderr, "maskjpeg: out of memory\n");
  } catch (const std::exception& e) {
    (void)std::fprintf(stderr, "maskjpeg: %s\n", e.what());
  }
  // What went to standard output must have arrived: a full disk or a
  // closed pipe shows only when it is flushed.
  std::string error;
  if (!file_io::flush_stdout(error)) {
    (void)std::fprintf(stderr, "maskjpeg: %s\n", error.c_str());
    if (status == 0) status = 1;
  }
  return status;
}
