#!/usr/bin/env bash
# Checks names against the rule in .clang-tidy (src/ui and tests/ui have their
# own for methods) with clang-tidy 16.
#   scripts/naming-check.sh            the C++ files changed since HEAD
#   scripts/naming-check.sh FILE...    those files
#   scripts/naming-check.sh --fix ...  also renames (declaration and every use in
#                                      the files checked; check the callers too)
# Needs a configured build folder for the compile commands (TANDRIL_BUILD_DIR,
# default build/asan). Exit status 1 when a name breaks the rule.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TANDRIL_BUILD_DIR:-build/asan}
fix=()
if [[ ${1:-} == --fix ]]; then
  fix=(--fix)
  shift
fi
if [[ ! -f $build/compile_commands.json ]]; then
  echo "naming-check.sh: configure $build first (cmake -S . -B $build -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)" >&2
  exit 2
fi
files=("$@")
if ((${#files[@]} == 0)); then
  mapfile -t files < <(git diff --name-only --diff-filter=AMR HEAD -- '*.cpp' '*.h'; git ls-files --others --exclude-standard -- '*.cpp' '*.h')
fi
# A header is checked through a source file that includes it: its own .cpp when there is one.
sources=()
for f in "${files[@]}"; do
  [[ -f $f ]] || continue
  if [[ $f == *.h ]]; then
    [[ -f ${f%.h}.cpp ]] && sources+=("${f%.h}.cpp")
  else
    sources+=("$f")
  fi
done
if ((${#sources[@]} == 0)); then
  echo "naming-check.sh: nothing to check"
  exit 0
fi
mapfile -t sources < <(printf '%s\n' "${sources[@]}" | sort -u)

# clang 16 knows C++23 as c++2b, and its concepts version is below what
# libstdc++ 12 asks of <expected>, as in the fuzz build.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
sed -e 's/-std=c++23/-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined/g' \
  -e 's/-fno-sanitize-recover=undefined//g' "$build/compile_commands.json" >"$db/compile_commands.json"

out=$(clang-tidy-16 -p "$db" --quiet "${fix[@]}" "${sources[@]}" 2>/dev/null || true)
bad=$(grep -E '^/.*warning: invalid case style' <<<"$out" | sort -u || true)
if [[ -n $bad ]]; then
  echo "$bad"
  ((${#fix[@]})) && echo "naming-check.sh: renamed; build and check the callers" >&2
  exit 1
fi
echo "naming-check.sh: ${#sources[@]} file(s), names follow the rule"
