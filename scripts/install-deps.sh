#!/usr/bin/env bash
# Installs every Debian package the build, the program, the tests and the
# benchmarks need; with --fuzz, also clang for the fuzzing harnesses (`make
# fuzz`), which nothing else needs. Idempotent; prints nothing when all is
# there.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ pkg-config make
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  # libraries
  pybind11-dev libpython3.11-dev python3 python3-dev
  libpoppler-cpp-dev libyaml-cpp-dev libxlsxwriter-dev libzip-dev libpugixml-dev
  libpcre2-dev libicu-dev nlohmann-json3-dev libcpp-httplib-dev libssl-dev libcli11-dev
  # plug-ins, samples and test oracles
  python3-yaml python3-openpyxl python3-reportlab python3-pytest poppler-utils
  libreoffice-calc-nogui
  # benchmarks
  hyperfine
  # browser tests of the review page (playwright-core comes from npm)
  chromium nodejs
)

# libFuzzer and the sanitizers' runtime come with clang and libclang-rt.
if [ "${1:-}" = "--fuzz" ]; then PACKAGES+=(clang-14); fi

# npm comes with some builds of nodejs; Debian's own nodejs needs the package.
command -v npm >/dev/null 2>&1 || PACKAGES+=(npm)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
