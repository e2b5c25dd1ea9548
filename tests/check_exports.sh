#!/usr/bin/env bash
# Fails when the shared library exports anything but the host's C interface.
set -euo pipefail
lib=$1
bad=$(nm -D --defined-only "$lib" | awk '{print $3}' \
      | grep -vE '^(CExternalAnalyticsClient__|CScavenger__)' || true)
if [ -n "$bad" ]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
echo "exports ok: $(nm -D --defined-only "$lib" | wc -l) symbols"
