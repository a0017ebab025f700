# Shared by the scripts: installs Debian packages that are missing.
install_missing() {
    local missing=()
    for pkg in "$@"; do
        dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "== installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The packages every Linux build and test needs.
LINUX_PACKAGES=(cmake make g++ binutils libgtest-dev libgmock-dev python3 openjdk-17-jdk-headless)
# The sanitizer, fuzzing and memcheck runs: clang with its sanitizer and
# libFuzzer runtimes, and valgrind.
LINUX_PACKAGES+=(clang libclang-rt-14-dev valgrind)
# The benchmarks (built and smoke-run by the ci preset).
LINUX_PACKAGES+=(libbenchmark-dev)
