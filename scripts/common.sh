# shellcheck shell=bash
# Shared by run.sh, test.sh and benchmark.sh: install what is missing from the
# distribution's packages, then configure and build in build/.

top=$(cd "$(dirname "$0")" && pwd)
build="$top/build"
# Which Debian release this is (os-release(5)).
os_release=/etc/os-release

# Whether what a package brings is already here. For Python modules the
# package is the wrong question: ParaView's Python, for one, brings a complete
# vtk module and conflicts with python3-vtk9.
present() {
  case $1 in
    python3-vtk9) /usr/bin/python3 -c 'import vtk' >/dev/null 2>&1 ;;
    python3-numpy) /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 ;;
    python3-matplotlib) /usr/bin/python3 -c 'import matplotlib' >/dev/null 2>&1 ;;
    *) dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed' ;;
  esac
}

# The installed packages apt would remove to install the given ones.
removals() {
  apt-get install -s --no-install-recommends "$@" 2>/dev/null |
    sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ' | sed 's/ $//'
}

# install_missing PACKAGE...: installs those not present. apt may neither
# remove nor downgrade anything for it; a package that would need that is not
# installed, and nothing on the machine changes. On failure it returns 1 with
# the packages not installed in $not_installed and why in $install_problem.
install_missing() {
  local missing=() package
  not_installed='' install_problem=''
  for package in "$@"; do
    present "$package" || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  not_installed=${missing[*]}

  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      install_problem="$not_installed need root to install, and there is no sudo"
      return 1
    fi
    as_root=(sudo)
  fi
  if ! "${as_root[@]}" apt-get update; then
    install_problem="apt-get update failed"
    return 1
  fi

  # Ask apt first, so that a conflict is named before anything changes.
  if [ -n "$(removals "${missing[@]}")" ]; then
    local conflicts='' removed
    for package in "${missing[@]}"; do
      removed=$(removals "$package")
      [ -z "$removed" ] ||
        conflicts+="${conflicts:+; }$package would remove the installed $removed"
    done
    [ -n "$conflicts" ] ||
      conflicts="$not_installed together would remove the installed $(removals "${missing[@]}")"
    install_problem="$conflicts; nothing was installed"
    return 1
  fi
  # --no-remove makes apt refuse a removal instead of doing it; without
  # --allow-downgrades, -y refuses a downgrade.
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-remove --no-install-recommends "${missing[@]}"; then
    install_problem="apt-get could not install $not_installed"
    return 1
  fi
}

# To build and run the program. A deal.II of one's own, named by DEAL_II_DIR,
# replaces Debian's. Debian's deal.II links with mold from 9.6 on: from
# Debian 13, and in testing and unstable, which have no version number.
program_packages() {
  local packages=(cmake g++ make)
  if [ -z "${DEAL_II_DIR:-}" ]; then
    packages+=(libdeal.ii-dev)
    local version_id
    version_id=$(. "$os_release" && echo "${VERSION_ID:-}")
    if [ -z "$version_id" ] || [ "${version_id%%.*}" -ge 13 ]; then
      packages+=(mold)
    fi
  fi
  echo "${packages[@]}"
}

# To draw the results (tools/plot_fields.py); the tests read the files with
# them too.
plot_packages() {
  echo python3-numpy python3-vtk9 python3-matplotlib
}

# What the tests and benchmarks need besides.
test_packages() {
  echo googletest libgtest-dev libbenchmark-dev
}

# install_or_stop PACKAGE...: what the calling script cannot do without.
install_or_stop() {
  install_missing "$@" || {
    echo "$(basename "$0"): cannot set up: $install_problem" >&2
    exit 1
  }
}

configure_and_build() {
  cmake -S "$top" -B "$build" "$@"
  cmake --build "$build" -j "$(nproc)"
}
