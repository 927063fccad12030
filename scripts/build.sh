#!/usr/bin/env bash
# Configures and builds one build tree.
#   scripts/build.sh              build/        (RelWithDebInfo, warnings as errors)
#   scripts/build.sh --sanitize   build-asan/   (AddressSanitizer + UndefinedBehaviorSanitizer)
#   scripts/build.sh --fuzz       build-fuzz/   (clang, the libFuzzer targets)
#   scripts/build.sh --release    build-release/ (Release, for the benchmarks: scripts/bench.sh)
# Extra arguments after the mode go to ninja (for example a target name).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

mode=default
if [ "${1:-}" = "--sanitize" ] || [ "${1:-}" = "--fuzz" ] || [ "${1:-}" = "--release" ]; then mode=${1#--}; shift; fi

case "$mode" in
    default)  dir="$top/build";      args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWELM_WERROR=ON) ;;
    sanitize) dir="$top/build-asan"; args=(-DCMAKE_BUILD_TYPE=Debug -DWELM_SANITIZE=ON -DWELM_WERROR=ON -DWELM_BENCHMARKS=OFF) ;;
    fuzz)     dir="$top/build-fuzz"; args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DWELM_FUZZ=ON -DWELM_BENCHMARKS=OFF
                                           -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
    # No -Werror: GCC 12 at -O3 warns falsely inside libstdc++ (-Wrestrict); build/ checks warnings.
    release)  dir="$top/build-release"; args=(-DCMAKE_BUILD_TYPE=Release -DWELM_WERROR=OFF) ;;
esac

# Configured every time: module folders are found by globbing, so a folder that appeared since the
# last build (a merge, a new library) is only seen by a fresh configure.
mkdir -p "$dir"
cmake -S "$top" -B "$dir" -G Ninja "${args[@]}" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir" -- "$@"
ln -sf "$dir/compile_commands.json" "$top/compile_commands.json" 2>/dev/null || true
