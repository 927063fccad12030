#!/usr/bin/env bash
# Installs what is missing, builds and runs the whole test suite.
#   scripts/test.sh              the normal build
#   scripts/test.sh --sanitize   the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#                                (but those labelled heavy)
#   scripts/test.sh --fuzz       the fuzz targets, each for a short bounded time over its seed corpus
# Further arguments go to ctest (for example -R pattern).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

mode=()
dir="$top/build"
case "${1:-}" in
    --sanitize) mode=(--sanitize); dir="$top/build-asan"; shift ;;
    --fuzz)     mode=(--fuzz);     dir="$top/build-fuzz"; shift ;;
esac

bash "$top/scripts/install-deps.sh"
bash "$top/scripts/build.sh" "${mode[@]+"${mode[@]}"}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}

jobs=$(nproc 2>/dev/null || echo 2)
if [ "${mode[*]:-}" = "--fuzz" ]; then
    ctest --test-dir "$dir" --output-on-failure -L fuzz -j "$jobs" "$@"
elif [ "${mode[*]:-}" = "--sanitize" ]; then
    # Tests labelled heavy (many restarts, long histories) check behaviour the sanitizers add
    # nothing to; they run once, in the normal build.
    ctest --test-dir "$dir" --output-on-failure -LE 'fuzz|heavy' -j "$jobs" "$@"
else
    ctest --test-dir "$dir" --output-on-failure -LE fuzz -j "$jobs" "$@"
fi
