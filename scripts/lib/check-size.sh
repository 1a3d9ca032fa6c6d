#!/usr/bin/env bash
# check-size.sh EXE [LIMIT_KIB]: fails when EXE, the installer as users download it (stripped
# and signed), is larger than LIMIT_KIB KiB (default 400).
#
# Where the bytes go (i686, GCC 12): libstdc++'s string and exception code and winpthreads
# (the std::thread of the posix thread model) are about half of the code; the i686 build's DWARF
# unwind tables keep every function of the library objects they describe, so --gc-sections
# removes much less there than in the x86_64 build, whose SEH tables go with their functions.
set -euo pipefail
exe=$1 limit_kib=${2:-400}
size=$(stat -c %s "$exe")
limit=$((limit_kib * 1024))
if [ "$size" -gt "$limit" ]; then
  echo "error: $exe is $size bytes ($((size / 1024)) KiB), more than $limit_kib KiB" >&2
  exit 1
fi
echo "==> $(basename "$exe") is $size bytes ($((size / 1024)) KiB; at most $limit_kib KiB)"
