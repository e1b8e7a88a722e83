# Sourced by the scripts: installs the Debian packages the build needs, once; the job count; the
# test build.
# Boost 1.81 (not the default 1.74) records the throw column; installing it removes 1.74's -dev.
ZEL_PACKAGES=(cmake g++ make pkg-config rapidjson-dev libboost1.81-dev libgoogle-glog-dev
    libgtest-dev libbenchmark-dev nlohmann-json3-dev libboost-json1.81-dev)

zel_install_packages() {
    local missing=()
    local p
    for p in "${ZEL_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Job counts: ZEL_JOBS where set, else every core.
zel_jobs() { echo "${ZEL_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# Configures and builds the tests in folder $1 (RelWithDebInfo, extra CMake options in
# ZEL_CMAKE_ARGS): the build that scripts/test, scripts/ci/heavy and scripts/ci/valgrind share.
zel_build_tests() {
    # shellcheck disable=SC2086  # the options are words
    cmake -S . -B "$1" -DCMAKE_BUILD_TYPE=RelWithDebInfo ${ZEL_CMAKE_ARGS:-}
    cmake --build "$1" -j"$(zel_jobs)"
}
