# Sourced by the scripts: the Debian packages the Linux build needs, and their installation.

# Adds to the array `need` every package of the Linux build that is missing.
need_linux_build() {
    command -v cmake >/dev/null || need+=(cmake)
    command -v ninja >/dev/null || need+=(ninja-build)
    command -v g++ >/dev/null || need+=(g++)
    [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
    [ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
    [ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
    # tsparse --container and its tests
    command -v pkg-config >/dev/null || need+=(pkg-config)
    pkg-config --exists libavformat libavcodec libavutil 2>/dev/null ||
        need+=(libavformat-dev libavcodec-dev libavutil-dev)
}

# Installs the packages in `need`: with apt-get as root, otherwise it prints the line to run and fails.
install_needed() {
    [ ${#need[@]} -gt 0 ] || return 0
    if [ "$(id -u)" -eq 0 ]; then
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${need[@]}"
    else
        echo "missing: ${need[*]}; install them with:" >&2
        echo "  sudo apt-get install -y --no-install-recommends ${need[*]}" >&2
        exit 1
    fi
}
