#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from what clang-format makes of
# it (the rules are in .clang-format). `scripts/format-check.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
# One run for all files: it names every file that differs.
mapfile -t drift < <(clang-format --dry-run "${files[@]}" 2>&1 | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' | sort -u)
if ((${#drift[@]})); then
  echo "format-check: these files differ from clang-format (run scripts/format-check.sh --fix):" >&2
  printf '  %s\n' "${drift[@]}" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files ok"
