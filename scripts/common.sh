# Shared by scripts/run and scripts/test: the Debian packages the project builds with, installed only
# when missing.
PLENMARK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
PLENMARK_JOBS="$(nproc 2>/dev/null || echo 2)"

plenmark_install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        local sudo=""
        if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
    fi
}

PLENMARK_CORE_PACKAGES=(cmake ninja-build g++ clang libclang-rt-14-dev clang-format libgtest-dev libbenchmark-dev
    qt6-base-dev fonts-dejavu-core libgdal-dev gdal-bin libgeotiff-dev libtiff-dev)

# plenmark_build DIR [cmake options...]: configure (once) and build.
plenmark_build() {
    local dir="$1"
    shift
    cmake -S "$PLENMARK_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
    cmake --build "$dir" -j "$PLENMARK_JOBS"
}
