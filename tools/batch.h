// Batch conversion: many payloads in one run, on every core.
#ifndef MASKJPEG_TOOLS_BATCH_H
#define MASKJPEG_TOOLS_BATCH_H

namespace batch {

// True when the arguments after a command ask for a batch (they hold an
// option, such as --out-dir) rather than the command's one-file form.
bool wanted(int argc, char** argv);

// Runs `maskjpeg repair-jpeg|decode-mask [options] IN...`; argv[0] is the
// command. Returns the exit status: 0 when every input converted (or was
// skipped), 1 when any was rejected or failed, 2 for a usage error.
int run(int argc, char** argv);

// The batch forms' usage lines, for --help.
extern const char kUsage[];

}  // namespace batch

#endif  // MASKJPEG_TOOLS_BATCH_H
