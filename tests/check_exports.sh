#!/usr/bin/env bash
# Fails unless the shared library exports exactly the host's C interface: the
# names of exported_names.txt, nothing more and nothing less.
set -euo pipefail
lib=$1
expected=$(dirname "$0")/exported_names.txt
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | LC_ALL=C sort)
if ! diff <(LC_ALL=C sort "$expected") <(echo "$actual"); then
  echo "exported symbols differ from $expected (< missing, > unexpected)"; exit 1
fi
echo "exports ok: $(echo "$actual" | wc -l) symbols"
