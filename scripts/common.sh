# Shared by run.sh, test.sh and benchmark.sh: install what is missing from the
# distribution's packages, then configure and build in build/.

top=$(cd "$(dirname "$0")" && pwd)
build="$top/build"

install_missing() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || {
      echo "these packages are missing and need root to install: ${missing[*]}" >&2
      return 1
    }
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends "${missing[@]}"
}

# To build and run the program, and to draw its results. deal.II 9.6
# (Debian 13 on) links with mold; deal.II 9.4 does not need it.
program_packages() {
  local packages=(libdeal.ii-dev cmake g++ make python3-numpy python3-vtk9 python3-matplotlib)
  local version_id
  version_id=$(. /etc/os-release && echo "${VERSION_ID:-}")
  if [ -z "$version_id" ] || [ "${version_id%%.*}" -ge 13 ]; then
    packages+=(mold)
  fi
  echo "${packages[@]}"
}

# What the tests and benchmarks need besides.
test_packages() {
  echo googletest libgtest-dev libbenchmark-dev
}

configure_and_build() {
  cmake -S "$top" -B "$build" "$@"
  cmake --build "$build" -j "$(nproc)"
}
