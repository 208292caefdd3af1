#!/bin/sh
# The static analysers over the library (src/) and the CLI (tools/), each
# file with the flags of a build with the CLI on (BUILD-analyze's
# compile_commands.json): clang-tidy with .clang-tidy's checks, cppcheck,
# and GCC's -fanalyzer. Each prints what it finds; any finding fails.
# Suppressions stand inline beside what they excuse, with the reason.
# usage: analyze.sh BUILD JOBS
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1-analyze
jobs=$2
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DMASKJPEG_WERROR=ON \
  -DMASKJPEG_BUILD_TOOLS=ON -DMASKJPEG_BUILD_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  >/dev/null || exit 1
out=$dir/analysis
rm -rf "$out" && mkdir -p "$out"
# The sources of src/ and tools/ the build compiles, one a line.
python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].startswith((sys.argv[2] + "/src/", sys.argv[2] + "/tools/")):
        print(entry["file"])' "$dir/compile_commands.json" "$root" > "$out/files"
status=0

# clang-tidy: every file, and the headers of src/ and tools/ they include.
xargs -P "$jobs" -n 1 clang-tidy-14 --quiet -p "$dir" \
  --header-filter="^$root/(src|tools)/" < "$out/files" > "$out/clang-tidy.txt" 2>/dev/null
tidy=$(grep -c '\(^\|: \)\(warning\|error\): ' "$out/clang-tidy.txt")
grep -A3 '\(^\|: \)\(warning\|error\): ' "$out/clang-tidy.txt"
echo "clang-tidy: $tidy findings"
[ "$tidy" -eq 0 ] || status=1

# cppcheck: the same files (the build's only sources: no tests) with their
# defines and include paths. The system headers are not given it
# (missingIncludeSystem: it knows the standard library by its own
# configuration).
cppcheck --project="$dir/compile_commands.json" -j "$jobs" --quiet --inline-suppr \
  --enable=warning,style,performance,portability --std=c++17 --error-exitcode=1 \
  --suppress=missingIncludeSystem --template='{file}:{line}: {severity}: {message} [{id}]' \
  2> "$out/cppcheck.txt" >/dev/null || [ -s "$out/cppcheck.txt" ] || echo "cppcheck failed" > "$out/cppcheck.txt"
cppcheck=$(grep -c ': [a-z]*: \|failed' "$out/cppcheck.txt")
cat "$out/cppcheck.txt"
echo "cppcheck: $cppcheck findings"
[ "$cppcheck" -eq 0 ] || status=1

# GCC's analyzer: each file compiled by its own command with -fanalyzer,
# the object thrown away. One check is left out: GCC 12's analyzer is made
# for C and does not model C++ (constructors, exceptions, libstdc++'s
# inlined internals), and its use-of-uninitialized-value reports here (115)
# are all inside std::string, std::sort and vector iterators or a buffer
# snprintf has just filled, never at a variable of ours; the compilers'
# -Wuninitialized and -Wmaybe-uninitialized (warnings as errors), valgrind
# and the sanitizers cover that ground.
python3 - "$dir/compile_commands.json" "$root" "$jobs" > "$out/fanalyzer.txt" 2>&1 <<'EOF'
import json, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
entries = [e for e in json.load(open(sys.argv[1]))
           if e["file"].startswith((sys.argv[2] + "/src/", sys.argv[2] + "/tools/"))]
def analyze(entry):
    args = shlex.split(entry["command"])
    at = args.index("-o")
    args[at + 1] = "/dev/null"
    args = [a for a in args if a != "-Werror"] + [
        "-fanalyzer", "-Wno-analyzer-use-of-uninitialized-value"]
    return subprocess.run(args, cwd=entry["directory"], capture_output=True, text=True).stderr
with ThreadPoolExecutor(int(sys.argv[3])) as pool:
    for text in pool.map(analyze, entries):
        sys.stdout.write(text)
EOF
fanalyzer=$(grep -c ': \(warning\|error\): ' "$out/fanalyzer.txt")
cat "$out/fanalyzer.txt"
echo "gcc -fanalyzer: $fanalyzer findings"
[ "$fanalyzer" -eq 0 ] || status=1
exit $status
