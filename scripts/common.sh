# shellcheck shell=bash
# Shared by run.sh, test.sh and benchmark.sh: find what the build needs on
# this system, install what is missing from the distribution's packages where
# apt can, then configure and build in build/.

top=$(cd "$(dirname "$0")" && pwd)
build="$top/build"
script=$(basename "$0")
# Which distribution this is (os-release(5)).
os_release=/etc/os-release
# The Python of the plot and the tests, named as CMake names it. Debian's
# sees the distribution's python3-* packages; another python3 first on PATH
# may not.
python=${Python3_EXECUTABLE:-/usr/bin/python3}

# What CMake finds, asked once per set of installations (scripts/probe),
# one line each in $found.
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
found="$probe_dir/build/found"

stop() {
  echo "$script: $*" >&2
  exit 1
}

# What the build needs, as the system is asked for it:
#   command:NAME   a command on PATH
#   python:MODULE  a module $python imports
#   cmake:PACKAGE  a package CMake finds (the probe)
present() {
  case $1 in
    command:*) command -v "${1#command:}" >/dev/null ;;
    python:*) "$python" -c "import ${1#python:}" >/dev/null 2>&1 ;;
    cmake:*) grep -q "^${1#cmake:}\( \|$\)" "$found" ;;
  esac
}

# The Debian package that brings a need.
package_of() {
  case $1 in
    command:*) echo "${1#command:}" ;;
    python:numpy) echo python3-numpy ;;
    python:vtk) echo python3-vtk9 ;;
    python:matplotlib) echo python3-matplotlib ;;
    python:elftools) echo python3-pyelftools ;;
    cmake:deal.II) echo libdeal.ii-dev ;;
    cmake:GTest) echo libgtest-dev ;;
    cmake:benchmark) echo libbenchmark-dev ;;
  esac
}

# A Python module as pip names it.
pip_name() {
  case $1 in
    elftools) echo pyelftools ;;
    *) echo "$1" ;;
  esac
}

# A need as the messages name it.
described() {
  case $1 in
    command:*) echo "${1#command:}" ;;
    cmake:deal.II) echo "deal.II" ;;
    cmake:GTest) echo GoogleTest ;;
    cmake:benchmark) echo "Google benchmark" ;;
  esac
}

# Whether apt installs here: Debian and its derivatives, by os-release.
apt_installs() {
  command -v apt-get >/dev/null && [ -r "$os_release" ] || return 1
  local ids
  ids=" $(. "$os_release" && echo "${ID:-} ${ID_LIKE:-}") "
  case $ids in *" debian "* | *" ubuntu "*) return 0 ;; esac
  return 1
}

# Whether apt's package brings this need: not for another Python than
# Debian's. (A deal.II the user names is never asked for: one that the
# build cannot use stops the probe first.)
apt_brings() {
  case $1 in
    python:*) [ "$python" = /usr/bin/python3 ] ;;
  esac
}

# The installed packages apt would remove to install the given ones.
removals() {
  apt-get install -s --no-install-recommends "$@" 2>/dev/null |
    sed -n 's/^Remv \([^ ]*\).*/\1/p' | tr '\n' ' ' | sed 's/ $//'
}

apt_updated=false

# install_missing NEED...: installs from Debian's packages those the system
# lacks. apt may neither remove nor downgrade anything for it; a package
# that would need that is not installed, and nothing on the machine changes.
# On failure it returns 1 with what is missing and why in
# $install_problem.
install_missing() {
  local missing=() modules=() packages=() need by_hand='' deal_ii_hint=''
  install_problem=''
  for need in "$@"; do
    present "$need" && continue
    case $need in
      python:*) modules+=("$(pip_name "${need#python:}")") ;;
      *) missing+=("$(described "$need")") ;;
    esac
    [ "$need" != cmake:deal.II ] ||
      deal_ii_hint=", naming your own deal.II with DEAL_II_DIR=/path/to/deal.II"
    if apt_installs && apt_brings "$need"; then
      packages+=("$(package_of "$need")")
    else
      by_hand=yes
    fi
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#modules[@]} -eq 0 ] && return 0
  if [ -n "$by_hand" ]; then
    [ ${#missing[@]} -eq 0 ] ||
      install_problem="$(joined "${missing[@]}") not found; install them with this system's tools, or build by hand as doc/setup.md says (Building by hand)$deal_ii_hint"
    [ ${#modules[@]} -eq 0 ] ||
      install_problem+="${install_problem:+; }$python has no $(joined "${modules[@]}"): install them for it (pip install ${modules[*]}), or name a Python that has them with Python3_EXECUTABLE"
    return 1
  fi

  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      install_problem="${packages[*]} need root to install, and there is no sudo"
      return 1
    fi
    as_root=(sudo)
  fi
  if ! $apt_updated; then
    if ! "${as_root[@]}" apt-get update; then
      install_problem="apt-get update failed"
      return 1
    fi
    apt_updated=true
  fi

  # Ask apt first, so that a conflict is named before anything changes.
  if [ -n "$(removals "${packages[@]}")" ]; then
    local conflicts='' removed package
    for package in "${packages[@]}"; do
      removed=$(removals "$package")
      [ -z "$removed" ] ||
        conflicts+="${conflicts:+; }$package would remove the installed $removed"
    done
    [ -n "$conflicts" ] ||
      conflicts="${packages[*]} together would remove the installed $(removals "${packages[@]}")"
    install_problem="$conflicts; nothing was installed"
    return 1
  fi
  # --no-remove makes apt refuse a removal instead of doing it; without
  # --allow-downgrades, -y refuses a downgrade.
  if ! "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y --no-remove --no-install-recommends "${packages[@]}"; then
    install_problem="apt-get could not install ${packages[*]}"
    return 1
  fi
}

joined() { (IFS=,; echo "$*" | sed 's/,/, /g'); }

# install_or_stop NEED...: what the calling script cannot do without.
install_or_stop() {
  install_missing "$@" || stop "cannot set up: $install_problem"
}

probe() {
  rm -rf "$probe_dir/build"
  cmake -S "$top/scripts/probe" -B "$probe_dir/build" >"$probe_dir/log" 2>&1 || {
    cat "$probe_dir/log" >&2
    stop "cannot set up: CMake could not configure a C++ project (above)"
  }
  # A deal.II named or found that the build cannot use, installed by apt or
  # not: no package mends it.
  local problem
  problem=$(sed -n 's/^problem //p' "$found")
  [ -z "$problem" ] || stop "cannot set up: $problem"
}

# The build directory must be the user's to write. A clone shared read-only
# builds elsewhere, by hand.
check_writable() {
  local where=$build
  [ -e "$build" ] || where=$top
  [ -w "$where" ] ||
    stop "cannot build in $build: $where is not writable by you; build elsewhere with cmake -S $(printf %q "$top") -B DIRECTORY and cmake --build DIRECTORY, as doc/setup.md says (Building by hand)"
}

# The tools, then the libraries CMake must find (deal.II and those named),
# and the linker that deal.II's own configuration links with.
set_up_build() {
  check_writable
  install_or_stop command:cmake command:make command:g++
  probe
  local libraries=(cmake:deal.II) library
  for library in "$@"; do libraries+=("cmake:$library"); done
  for library in "${libraries[@]}"; do
    if ! present "$library"; then
      install_or_stop "${libraries[@]}"
      probe
      break
    fi
  done
  deal_ii_dir=$(sed -n 's/^deal\.II //p' "$found")
  # Debian's deal.II from 9.6 on links with mold.
  case " $(sed -n 's/^linker flags //p' "$found") " in
    *" -fuse-ld=mold "*) install_or_stop command:mold ;;
  esac
}

# Configures for the deal.II set_up_build found: a build/ configured with
# another one is configured afresh, so that the deal.II named is the one used.
configure_and_build() {
  local configured
  # Whatever type the cache gives the entry: -Ddeal.II_DIR=... without one
  # makes it UNINITIALIZED.
  configured=$(sed -n 's/^deal\.II_DIR:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
  if [ -n "$configured" ] && [ "$configured" != "$deal_ii_dir" ]; then
    echo "$script: build/ was configured with the deal.II in $configured; configuring it afresh with the one in $deal_ii_dir"
    rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  fi
  cmake -S "$top" -B "$build" "-Ddeal.II_DIR=$deal_ii_dir" "$@"
  cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}
