// The walk follows what find, tar and rsync follow by default: nothing. A
// symlink met in a tree is reported and skipped (it could lead anywhere the
// user can read, and a tree unpacked from elsewhere may hold one on
// purpose); what the user names, an argument or a manifest row, is
// followed, as cp does; --follow-symlinks follows everything, with a guard
// against loops. Only regular files are inputs.
#include "plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "convert.h"
#include "file_io.h"
#include "manifest.h"
#include "name_folding.h"
#include "text.h"

namespace plan {
namespace {

namespace fs = std::filesystem;

fs::path u8(const std::string& s) { return fs::u8path(s); }
std::string str(const fs::path& p) { return p.u8string(); }

bool is_hidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string shown(const std::string& path) { return text::quote(path); }

struct Planner {
  const Settings& s;
  Plan& plan;
  const Report& report;
  std::vector<std::string> relative;  // each job's output path below the output directory
  bool out_exists = false;
  platform::FileId out_id;
  std::set<platform::FileId> open_dirs;  // the directories the walk is inside (loop guard)

  std::string extension() const { return s.kind == Kind::kJpeg ? ".jpg" : ".png"; }

  void failure(const std::string& text) {
    ++plan.failures;
    report(text, true);
  }

  // NOLINTNEXTLINE(bugprone-easily-swappable-parameters): its one caller passes a stat's fields
  void add(const std::string& in, fs::path rel, bool follow, uint64_t size, int32_t width,
           int32_t height) {
    rel.replace_extension(extension());
    Job job;
    job.in = in;
    job.out = str(u8(s.out_dir) / rel);
    job.follow = follow;
    job.size = size;
    job.width = width;
    job.height = height;
    plan.jobs.push_back(std::move(job));
    relative.push_back(str(rel));
  }

  // A file named by the user (an argument, a manifest row): followed, and
  // refused up front unless it is a regular file.
  bool named_file(const std::string& path, platform::FileId& id, uint64_t& size) {
    int error = 0;
    const platform::Type type = platform::type_of(path, true, &id, error, &size);
    if (type == platform::Type::kRegular) return true;
    failure(type == platform::Type::kMissing
                ? file_io::io_error("read", path, error != 0 ? error : ENOENT)
                : "cannot read " + shown(path) + ": not a regular file");
    return false;
  }

  void walk(const fs::path& dir, const fs::path& rel) {
    std::vector<std::string> names;
    int list_error = 0;
    if (!platform::list_directory(str(dir), names, list_error)) {
      // Reported with its own path; its siblings are still walked.
      failure(file_io::io_error("read", str(dir), list_error));
      return;
    }
    std::vector<fs::path> entries;
    entries.reserve(names.size());
    // cppcheck-suppress useStlAlgorithm ; plainer than transform into a back_inserter
    for (const std::string& name : names) entries.push_back(dir / u8(name));
    std::sort(entries.begin(), entries.end());
    for (const fs::path& entry : entries) {
      const std::string name = str(entry.filename());
      if (is_hidden(name)) continue;
      const std::string path = str(entry);
      platform::FileId id;
      int error = 0;
      uint64_t size = 0;
      platform::Type type = platform::type_of(path, false, &id, error, &size);
      bool through_link = false;
      if (type == platform::Type::kSymlink) {
        if (!s.follow_symlinks) {
          ++plan.symlinks_skipped;
          report("skipped the symbolic link " + shown(path) + " (--follow-symlinks follows it)",
                 false);
          continue;
        }
        through_link = true;
        type = platform::type_of(path, true, &id, error, &size);
      }
      switch (type) {
        case platform::Type::kDirectory:
          if (out_exists && id == out_id) continue;  // this batch's own outputs
          if (!open_dirs.insert(id).second) {
            report("skipped " + shown(path) + ": a symbolic link back into the tree", false);
            ++plan.symlinks_skipped;
            continue;
          }
          walk(entry, rel / entry.filename());
          open_dirs.erase(id);
          break;
        case platform::Type::kRegular:
          add(path, rel / entry.filename(), through_link, size, s.width, s.height);
          break;
        case platform::Type::kMissing:
          failure(file_io::io_error("read", path, error != 0 ? error : ENOENT));
          break;
        default:
          failure("cannot read " + shown(path) + ": not a regular file");
          break;
      }
    }
  }

  void walk_root(const std::string& in) {
    platform::FileId id;
    int error = 0;
    platform::type_of(in, true, &id, error);
    open_dirs = {id};
    walk(u8(in), fs::path());
    open_dirs.clear();
  }

  bool read_manifest(std::string& error) {
    std::vector<uint8_t> bytes;
    if (!file_io::read_payload(s.manifest, true, convert::kMaskPayloadLimit, bytes, error)) {
      return false;
    }
    std::vector<manifest::Row> rows;
    if (!manifest::parse(reinterpret_cast<const char*>(bytes.data()), bytes.size(), rows, error)) {
      error = shown(s.manifest) + " " + error;
      return false;
    }
    // Every row is checked before any file is looked at: a bad row refuses
    // the whole batch.
    const fs::path base = u8(s.manifest).parent_path();
    std::vector<std::pair<fs::path, fs::path>> files;  // input, output below DIR
    for (const manifest::Row& row : rows) {
      const fs::path path = u8(row.path);
      const std::string where = shown(s.manifest) + " line " + std::to_string(row.line) + ": ";
      if (!path.has_filename()) {
        error = where + shown(row.path) + " names no file";
        return false;
      }
      fs::path in, rel;
      if (path.has_root_path()) {
        // An absolute path keeps its file name alone.
        in = path;
        rel = path.filename();
      } else {
        // A relative one keeps its path, which must stay below the
        // manifest's directory so that its output stays below DIR.
        rel = path.lexically_normal();
        if (rel.empty() || *rel.begin() == "..") {
          error = where + shown(row.path) + " leaves the manifest's directory";
          return false;
        }
        in = base / path;
      }
      files.emplace_back(in, rel);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
      platform::FileId id;
      uint64_t size = 0;
      if (!named_file(str(files[i].first), id, size)) continue;
      add(str(files[i].first), files[i].second, true, size, rows[i].width, rows[i].height);
    }
    return true;
  }

  // Two outputs with one name (as the output directory's file system
  // compares names), an output that is also a directory of another, and an
  // output that is an input or a directory already, each by identity.
  bool refuse_collisions(std::string& error) {
    std::vector<std::string> clashes;
    std::set<platform::FileId> inputs;
    for (const Job& job : plan.jobs) {
      platform::FileId id;
      int e = 0;
      if (platform::type_of(job.in, job.follow, &id, e) == platform::Type::kRegular) {
        inputs.insert(id);
      }
    }
    std::map<std::string, size_t> files;
    std::map<std::string, size_t> directories;  // every directory an output needs, by the first
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
      const std::string key = folded(relative[i], plan.folding);
      const auto [it, added] = files.emplace(key, i);
      if (!added) {
        clashes.push_back(shown(plan.jobs[it->second].in) + " and " + shown(plan.jobs[i].in) +
                          " would both write " + shown(plan.jobs[i].out));
      }
      for (fs::path dir = u8(key).parent_path(); !dir.empty(); dir = dir.parent_path()) {
        directories.emplace(str(dir), i);
      }
    }
    for (const auto& [key, i] : files) {
      const auto dir = directories.find(key);
      if (dir != directories.end()) {
        clashes.push_back(shown(plan.jobs[i].out) + " would be the file of " +
                          shown(plan.jobs[i].in) + " and a directory for " +
                          shown(plan.jobs[dir->second].out));
      }
    }
    for (size_t i = 0; i < plan.jobs.size(); ++i) {
      // On Windows, an output named for a device (aux.jpg, or in a
      // directory named so) would open the device.
      const std::string reserved = platform::reserved_name(plan.jobs[i].out);
      if (!reserved.empty()) {
        clashes.push_back(shown(plan.jobs[i].out) + " cannot be written for " +
                          shown(plan.jobs[i].in) + ": " + reserved);
      }
    }
    for (const Job& job : plan.jobs) {
      platform::FileId id;
      int e = 0;
      const platform::Type type = platform::type_of(job.out, false, &id, e);
      if (type == platform::Type::kDirectory) {
        clashes.push_back(shown(job.out) + " is a directory; " + shown(job.in) +
                          " cannot be written there");
      } else if (type != platform::Type::kMissing && inputs.count(id) != 0) {
        clashes.push_back(shown(job.in) + " would write over the input " + shown(job.out) +
                          (job.in == job.out ? "" : " (the same file)"));
      }
    }
    if (clashes.empty()) return true;
    const size_t listed = std::min<size_t>(clashes.size(), 10);
    for (size_t i = 0; i < listed; ++i) report(clashes[i], false);
    if (clashes.size() > listed) {
      report("and " + std::to_string(clashes.size() - listed) + " more", false);
    }
    error = "output paths collide; nothing was written";
    return false;
  }
};

// The output directory, or the nearest directory above it that exists: the
// file system the outputs will be on.
std::string existing_ancestor(const std::string& out_dir) {
  fs::path dir = fs::absolute(u8(out_dir)).lexically_normal();
  for (;;) {
    int error = 0;
    if (platform::type_of(str(dir), true, nullptr, error) == platform::Type::kDirectory) {
      return str(dir);
    }
    if (!dir.has_relative_path()) return str(dir);
    dir = dir.parent_path();
  }
}

uint32_t lower(uint32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 32 : cp;
  const auto* end = std::end(name_folding::kLower);
  const auto* it = std::lower_bound(std::begin(name_folding::kLower), end, cp,
                                    [](const name_folding::Lower& l, uint32_t c) { return l.upper < c; });
  return it != end && it->upper == cp ? it->lower : cp;
}

void append_utf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string folded(const std::string& name, const platform::Folding& folding) {
  if (!folding.case_ && !folding.unicode) return name;
  std::string out;
  for (size_t i = 0; i < name.size();) {
    const auto byte = [&](size_t k) { return uint32_t{static_cast<unsigned char>(name[i + k])}; };
    const uint32_t c = byte(0);
    // Two- and three-byte UTF-8 characters are mapped; anything else
    // (ASCII aside) is kept byte for byte.
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xC2 && c <= 0xDF && i + 1 < name.size() && (byte(1) & 0xC0) == 0x80) {
      cp = (c & 0x1F) << 6 | (byte(1) & 0x3F);
      n = 2;
    } else if (c >= 0xE0 && c <= 0xEF && i + 2 < name.size() && (byte(1) & 0xC0) == 0x80 &&
               (byte(2) & 0xC0) == 0x80) {
      cp = (c & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
      n = 3;
    } else if (c >= 0x80) {
      out += name[i++];
      continue;
    }
    i += n;
    uint32_t mark = 0;
    if (folding.unicode) {
      const auto* end = std::end(name_folding::kDecompositions);
      const auto* it = std::lower_bound(
          std::begin(name_folding::kDecompositions), end, cp,
          [](const name_folding::Decomposition& d, uint32_t x) { return d.composed < x; });
      if (it != end && it->composed == cp) {
        cp = it->base;
        mark = it->mark;
      }
    }
    append_utf8(folding.case_ ? lower(cp) : cp, out);
    if (mark != 0) append_utf8(mark, out);
  }
  return out;
}

bool make(const Settings& settings, Plan& plan, const Report& report, std::string& error) {
  Planner p{settings, plan, report, {}, false, {}, {}};
  int type_error = 0;
  p.out_exists = platform::type_of(settings.out_dir, true, &p.out_id, type_error) ==
                 platform::Type::kDirectory;
  plan.folding = platform::probe_folding(existing_ancestor(settings.out_dir));
  if (!settings.manifest.empty() && !p.read_manifest(error)) return false;
  for (const std::string& in : settings.inputs) {
    platform::FileId id;
    int e = 0;
    const platform::Type type = platform::type_of(in, true, &id, e);
    if (type == platform::Type::kDirectory) {
      p.walk_root(in);
    } else if (uint64_t size = 0; p.named_file(in, id, size)) {
      // A file named directly keeps its file name.
      p.add(in, u8(in).filename(), true, size, settings.width, settings.height);
    }
  }
  return p.refuse_collisions(error);
}

}  // namespace plan
