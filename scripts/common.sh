# shellcheck shell=bash
# Shared by the scripts: the Debian 12 packages the project builds and tests with, installed only when
# missing, through sudo only when not root.
PLENMARK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Parallel build and test jobs; PLENMARK_JOBS=N in the environment overrides the processor count.
PLENMARK_JOBS="${PLENMARK_JOBS:-$(nproc 2>/dev/null || echo 2)}"

# shellcheck disable=SC2034 # used by the scripts that source this file
PLENMARK_CORE_PACKAGES=(git cmake ninja-build g++ clang libclang-rt-14-dev clang-format libgtest-dev
    libbenchmark-dev qt6-base-dev fonts-dejavu-core libgdal-dev gdal-bin libgeotiff-dev libtiff-dev zlib1g-dev parallel
    libcgal-dev)

# The packages that give the window a virtual display when there is none (xvfb-run needs xauth, which
# xvfb only recommends).
# shellcheck disable=SC2034 # used by the scripts that source this file
PLENMARK_DISPLAY_PACKAGES=(xvfb xauth)

# plenmark_install_packages PACKAGE...: installs the packages that are not installed yet with apt-get, as
# root or through sudo, one line on the terminal per step and apt's own output in build/apt.log; without
# root or sudo it stops with the command a root user has to run, the one it would have run.
plenmark_install_packages() {
    local script
    script="scripts/$(basename "$0")"
    if ! command -v dpkg-query >/dev/null 2>&1 || ! command -v apt-get >/dev/null 2>&1; then
        echo "$script: this is not a Debian system (no dpkg-query or apt-get); install the equivalents of" \
            "these Debian 12 packages by hand and run it again: $*" >&2
        exit 1
    fi
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    [ "${#missing[@]}" -eq 0 ] && return 0

    local install=(apt-get install -y --no-install-recommends "${missing[@]}")
    local asRoot=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "$script needs the Debian packages ${missing[*]}, which are not installed, and can't install" \
                "them without root or sudo: run 'apt-get update && ${install[*]}' as root (su -), then run" \
                "$script again." >&2
            exit 1
        fi
        asRoot=(sudo)
    fi
    local log="$PLENMARK_ROOT/build/apt.log"
    mkdir -p "$(dirname "$log")"
    : >"$log"
    echo "== installing the missing packages${asRoot:+ through sudo} (apt's output: build/apt.log):" \
        "${missing[*]}"
    echo "-- apt-get update"
    if ! "${asRoot[@]}" apt-get update >>"$log" 2>&1; then
        plenmark_install_failed "$script" "$log" "${install[*]}"
    fi
    echo "-- ${install[*]}"
    if ! "${asRoot[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" >>"$log" 2>&1; then
        plenmark_install_failed "$script" "$log" "${install[*]}"
    fi
}

# plenmark_install_failed SCRIPT LOG COMMAND: apt's last words, then the command to run by hand.
plenmark_install_failed() {
    tail -n 20 "$2" >&2
    echo "$1 could not install the packages (all of apt's output is in $2): run 'apt-get update && $3' as" \
        "root (su -), then run $1 again." >&2
    exit 1
}

# plenmark_sources: the C++ files of the tree, NUL-separated: from git in a clone, from the folders in a
# plain source tree (an unpacked archive), where git knows nothing.
plenmark_sources() {
    # A tree unpacked inside some other clone is a plain tree too: git must own exactly this folder.
    if command -v git >/dev/null 2>&1 &&
        [ "$(git -C "$PLENMARK_ROOT" rev-parse --show-toplevel 2>/dev/null)" = "$PLENMARK_ROOT" ]; then
        git -C "$PLENMARK_ROOT" ls-files -z -- '*.h' '*.cpp'
    else
        (cd "$PLENMARK_ROOT" && find src tests bench fuzz \( -name '*.h' -o -name '*.cpp' \) -type f -print0)
    fi
}

# plenmark_build DIR [cmake options...] [-- TARGET...]: configure (once) and build, showing the build's
# progress; with targets, only those.
plenmark_build() {
    local dir="$1"
    shift
    local options=()
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
        options+=("$1")
        shift
    done
    [ "$#" -gt 0 ] && shift
    local targets=()
    local target
    for target in "$@"; do targets+=(--target "$target"); done
    cmake -S "$PLENMARK_ROOT" -B "$dir" -G Ninja "${options[@]}" >/dev/null
    cmake --build "$dir" -j "$PLENMARK_JOBS" "${targets[@]}"
}

# plenmark_fuzz_seeds DIR: the seeds of every fuzz target in its own format, each a few kilobytes, made by
# build/fuzz's make_fuzz_seeds into DIR/NAME (with the real files of ../shared/data cut to that size when
# they are there); no seed is kept in the repository.
plenmark_fuzz_seeds() {
    local data=()
    local folder
    for folder in "$PLENMARK_ROOT/../shared/data/las" "$PLENMARK_ROOT/../shared/data/laz"; do
        if [ -d "$folder" ]; then data+=("$folder"); fi
    done
    build/fuzz/fuzz/make_fuzz_seeds "$1" "${data[@]}"
}

# plenmark_fuzz_max_len NAME: the longest input the fuzz target NAME is given: its seeds whole, and short
# enough that it runs thousands of inputs a second.
plenmark_fuzz_max_len() {
    case "$1" in
    fuzz_laz_decoder) echo 2048 ;;
    fuzz_pipeline) echo 1024 ;; # a file seed and the four parameter bytes
    *) echo 4096 ;;
    esac
}
