# Shared by the set-up commands: the package list, the installer and the build.
# Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

PACKAGES=(
    build-essential cmake ninja-build ccache pkg-config git
    juce-modules-source
    libasound2-dev libjack-jackd2-dev jackd2
    libfreetype-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libcurl4-gnutls-dev libpng-dev libjpeg-dev zlib1g-dev
    # JUCE loads libcurl at run time (libcurl.so, from libcurl4-gnutls-dev) for the
    # update check's HTTPS, which checks the web site against the system's
    # certificates; the update check's tests make their certificate with openssl.
    ca-certificates openssl
    libgtest-dev googletest libbenchmark-dev
    clang-14 libclang-rt-14-dev
    xvfb xauth imagemagick x11-utils xdotool
    fonts-dejavu-core fonts-droid-fallback
    zam-plugins libgl1-mesa-dri
    iproute2 procps
)

# Installs what is missing; says nothing when everything is there already.
install_packages() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    # jackd2 would otherwise ask whether to enable real-time priority.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ccache keyed on paths relative to the clone, so a fresh clone elsewhere hits the
# cache that an earlier build filled (juce_core uses __DATE__, hence time_macros).
setup_ccache() {
    export CCACHE_BASEDIR="$ROOT"
    export CCACHE_NOHASHDIR=1
    export CCACHE_SLOPPINESS=time_macros,include_file_mtime,include_file_ctime
    export CCACHE_DIR="${CCACHE_DIR:-$HOME/.cache/ccache}"
    export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-10G}"
    mkdir -p "$CCACHE_DIR"
}

# configure_and_build <build dir> <build type> [extra cmake args...] -- [targets...]
configure_and_build() {
    local dir="$1" type="$2"; shift 2
    local cmake_args=() targets=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do cmake_args+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    targets=("$@")

    setup_ccache
    cmake -S "$ROOT" -B "$dir" -G Ninja \
        -DCMAKE_BUILD_TYPE="$type" \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        "${cmake_args[@]}" >/dev/null
    if [ ${#targets[@]} -gt 0 ]; then
        cmake --build "$dir" --parallel "$(nproc)" --target "${targets[@]}"
    else
        cmake --build "$dir" --parallel "$(nproc)"
    fi
}
