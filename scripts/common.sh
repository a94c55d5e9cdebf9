# shellcheck shell=bash
# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# Shared by run.sh, test.sh and benchmark.sh: find what the build needs on
# this system, install what is missing from the distribution's packages where
# apt can, then configure and build in build/.

top=$(cd "$(dirname "$0")" && pwd)
build="$top/build"
script=$(basename "$0")
# Which distribution this is (os-release(5)).
os_release=/etc/os-release
# The memory the machine has for the build's compiles.
meminfo=/proc/meminfo
# One compile of the program's source needs about this much (measured: 1.2
# to 1.3 GB with g++ 12 against deal.II 9.4.1).
compile_kb=1300000
# The Python of the tests, named as CMake names it. Debian's sees the
# distribution's python3-* packages; another python3 first on PATH may not.
python=${Python3_EXECUTABLE:-/usr/bin/python3}
python_way_on="or name a Python that has them with Python3_EXECUTABLE"
# The Python modules of the plot and the tests.
python_modules=(python:numpy python:vtk python:matplotlib python:elftools)
# And those tarvex_vlasov's linear theory needs beside them.
vlasov_modules=(python:scipy)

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
    # Not probed yet: not found.
    cmake:*) grep -qs "^${1#cmake:}\( \|$\)" "$found" ;;
  esac
}

# The Debian package that brings a need.
package_of() {
  case $1 in
    command:flock) echo util-linux ;;
    command:*) echo "${1#command:}" ;;
    python:numpy) echo python3-numpy ;;
    python:vtk) echo python3-vtk9 ;;
    python:matplotlib) echo python3-matplotlib ;;
    python:elftools) echo python3-pyelftools ;;
    python:scipy) echo python3-scipy ;;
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

# Whether this is Debian or one of its derivatives, by os-release.
debian_family() {
  [ -r "$os_release" ] || return 1
  local ids
  ids=" $(. "$os_release" && echo "${ID:-} ${ID_LIKE:-}") "
  case $ids in *" debian "* | *" ubuntu "*) return 0 ;; esac
  return 1
}

# Whether apt installs here: Debian and its derivatives, with apt-get.
apt_installs() {
  command -v apt-get >/dev/null && debian_family
}

# A path or command as a shell takes it.
quoted() { printf %q "$1"; }

# A value the build directory's cache holds, by a pattern of its name; for
# a build of other constants not configured yet, build/'s, so that it takes
# the deal.II and the compiler the clone was configured with.
configured() {
  local cache="$build/CMakeCache.txt"
  [ -e "$cache" ] || cache="$top/build/CMakeCache.txt"
  sed -n "s/^$1:[A-Z]*=//p" "$cache" 2>/dev/null || true
}

# Whether apt's package brings this need: not for another Python than
# Debian's, nor a deal.II where the user names one (one that the build
# cannot use stops the probe).
apt_brings() {
  case $1 in
    python:*) [ "$python" = /usr/bin/python3 ] ;;
    cmake:deal.II) [ -z "${DEAL_II_DIR:-}" ] ;;
  esac
}

# How apt is run here, in $as_root: directly by root, else through sudo;
# 1 where neither can.
root_or_sudo() {
  as_root=()
  [ "$(id -u)" -ne 0 ] || return 0
  command -v sudo >/dev/null || return 1
  as_root=(sudo)
}

# The packages plan found missing, by kind: the tools, the libraries, the
# Python modules.
planned_tools=()
planned_libraries=()
planned_modules=()
# Those the user agreed to, or those installed without asking.
agreed=' '

# plan NEED...: the packages apt would install for what the system lacks,
# to be asked for at once (ask_to_install) before the first is installed.
# Libraries not probed yet (the tools missing) count as missing where dpkg
# has not installed their packages.
plan() {
  apt_installs || return 0
  local need package
  for need in "$@"; do
    present "$need" && continue
    apt_brings "$need" || continue
    package=$(package_of "$need")
    if [[ $need == cmake:* ]] && [ ! -e "$found" ] &&
        dpkg-query -W -f '${Status}\n' "$package" 2>/dev/null | grep -q " installed$"; then
      continue
    fi
    case " ${planned_tools[*]} ${planned_libraries[*]} ${planned_modules[*]} " in
      *" $package "*) continue ;;
    esac
    case $need in
      command:*) planned_tools+=("$package") ;;
      cmake:*) planned_libraries+=("$package") ;;
      python:*) planned_modules+=("$package") ;;
    esac
  done
}

# plan_plot [TOOL [NEED...]]: plan for what set_up_plot sets up.
plan_plot() {
  local tool=${1:-tools/plot_fields.py} python
  python=$(plot_python "$tool")
  plan "${python_modules[@]}" "${@:2}"
}

# The Python a tool's #! line names.
plot_python() { sed -n '1s/^#!//p' "$top/$1"; }

# ask_to_install: asks once for all that plan found missing; where there is
# no root and no sudo, install_missing says so instead.
ask_to_install() {
  local packages=("${planned_tools[@]}" "${planned_libraries[@]}" "${planned_modules[@]}")
  [ ${#packages[@]} -gt 0 ] && root_or_sudo || return 0
  agree_to "${packages[@]}"
}

# agree_to PACKAGE...: on a terminal (standard input and standard error),
# asks in one line whether to install those not agreed to yet, and stops
# before installing them unless the answer is y or yes. Off a terminal
# (CI, a batch job) they are installed, as with TARVEX_POISSON_INSTALL=yes;
# TARVEX_POISSON_INSTALL=no installs nothing anywhere. An environment
# variable, since every script's arguments are its own.
agree_to() {
  local package new=() answer=''
  for package in "$@"; do
    case $agreed in *" $package "*) ;; *) new+=("$package") ;; esac
  done
  [ ${#new[@]} -gt 0 ] || return 0
  case ${TARVEX_POISSON_INSTALL:-} in
    yes) ;;
    no) declined "${new[@]}" ;;
    '')
      if [ -t 0 ] && [ -t 2 ]; then
        printf '%s: install %s with %sapt-get? [y/N] ' "$script" "${new[*]}" \
          "${as_root[*]:+${as_root[*]} }" >&2
        read -r answer || true
        case $answer in [yY] | [yY][eE][sS]) ;; *) declined "${new[@]}" ;; esac
      fi ;;
    *) refuse "TARVEX_POISSON_INSTALL=$(quoted "$TARVEX_POISSON_INSTALL") is neither yes (install what is missing without asking) nor no (install nothing)" ;;
  esac
  agreed+="${new[*]} "
}

declined() {
  stop "not installed: $*; install them, or run $script again with TARVEX_POISSON_INSTALL=yes"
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
  local missing=() missing_packages=() modules=() module_packages=() packages=() need
  local by_hand='' deal_ii_hint=''
  install_problem=''
  for need in "$@"; do
    present "$need" && continue
    case $need in
      python:*)
        modules+=("$(pip_name "${need#python:}")")
        module_packages+=("$(package_of "$need")") ;;
      *)
        missing+=("$(described "$need")")
        missing_packages+=("$(package_of "$need")") ;;
    esac
    [ "$need" != cmake:deal.II ] ||
      deal_ii_hint=", or name your own deal.II's install prefix with DEAL_II_DIR=/path/to/deal.II"
    if apt_installs && apt_brings "$need"; then
      packages+=("$(package_of "$need")")
    else
      by_hand=yes
    fi
  done
  [ ${#missing[@]} -eq 0 ] && [ ${#modules[@]} -eq 0 ] && return 0
  if [ -n "$by_hand" ]; then
    if [ ${#missing[@]} -gt 0 ]; then
      install_problem="$(joined "${missing[@]}") not found; install $(them ${#missing[@]})"
      if debian_family; then
        install_problem+=" (Debian's ${missing_packages[*]})"
      else
        install_problem+=" with this system's tools"
      fi
      install_problem+=$deal_ii_hint
    fi
    if [ ${#modules[@]} -gt 0 ]; then
      install_problem+="${install_problem:+; }$(quoted "$python") has no $(joined "${modules[@]}"): install $(them ${#modules[@]}) for that Python ("
      if debian_family && [ "$python" = /usr/bin/python3 ]; then
        install_problem+="Debian's ${module_packages[*]}"
      else
        install_problem+="pip install ${modules[*]}"
      fi
      install_problem+="), $python_way_on"
    fi
    return 1
  fi

  if ! root_or_sudo; then
    install_problem="${packages[*]} need root to install, and there is no sudo"
    return 1
  fi
  agree_to "${packages[@]}"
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

# kB as GB to one decimal.
gigabytes() { echo "$(( $1 / 1000000 )).$(( $1 / 100000 % 10 ))"; }

# "it" for one, "them" for more.
them() { if [ "$1" -eq 1 ]; then echo it; else echo them; fi; }

# install_or_stop NEED...: what the calling script cannot do without.
install_or_stop() {
  install_missing "$@" || stop "cannot set up: $install_problem"
}

# The probe asks for the compiler the build will use, and with nothing named
# for the deal.II build/ was configured with.
probe() {
  local asked=()
  [ -z "$compiler" ] || asked+=("-DCMAKE_CXX_COMPILER=$compiler")
  [ -n "${DEAL_II_DIR:-}" ] || [ -z "$configured_deal_ii" ] ||
    asked+=("-Ddeal.II_DIR=$configured_deal_ii")
  rm -rf "$probe_dir/build"
  cmake -S "$top/scripts/probe" -B "$probe_dir/build" "${asked[@]}" >"$probe_dir/log" 2>&1 || {
    cat "$probe_dir/log" >&2
    stop "cannot set up: CMake could not configure a C++ project (above)"
  }
  # A deal.II named or found that the build cannot use, installed by apt or
  # not: no package mends it.
  local problem
  problem=$(sed -n 's/^problem //p' "$found")
  [ -z "$problem" ] || stop "cannot set up: $problem"
}

# The constants run.sh may be given, by their kind (doubles, and unsigned
# integers for the counts), and the form of a value of each kind, from the
# list that the build (cmake/program_source.cmake) and the plot read too:
# $real_constants, $count_constants, $real_form and $count_form.
real_constants= count_constants= real_form= count_form=
while read -r word first second _; do
  case "$word $second" in
    "constant real") real_constants+=" $first" ;;
    "constant count") count_constants+=" $first" ;;
  esac
  case "$word $first" in
    "form real") real_form=$second ;;
    "form count") count_form=$second ;;
  esac
done <"$top/scripts/constants.txt"

# A mistake in the command line: one line, status 2.
refuse() {
  echo "$script: $*" >&2
  exit 2
}

# constants_given NAME=VALUE...: checks the constants a user gives, as the
# build checks TARVEX_POISSON_CONSTANTS, before anything is set up or built:
# each one of those above, once, a number of its kind (no leading zero,
# which would make an integer octal; a count that fits an unsigned int);
# then, by their values as C++ reads them (scripts/constants.awk), none that
# the program cannot run with on any machine or that cannot fit this one.
# Sets $constants, the CMake list NAME=VALUE;... of those that differ from
# the source's, each in the shortest form of its value, in the order of the
# names, and $build, their build directory under build/constants/, named by
# them: build/ itself where none differs.
constants_given() {
  local argument name value given=" " checked
  for argument in "$@"; do
    [[ $argument =~ ^([A-Za-z_][A-Za-z0-9_]*)=(.*)$ ]] ||
      refuse "$(quoted "$argument") is not NAME=VALUE"
    name=${BASH_REMATCH[1]}
    value=${BASH_REMATCH[2]}
    case " $real_constants $count_constants " in
      *" $name "*) ;;
      *) refuse "$name is not one of the constants that may be given: $(joined $real_constants $count_constants)" ;;
    esac
    case $given in *" $name "*) refuse "$name is given twice" ;; esac
    given+="$name "
    case " $count_constants " in
      *" $name "*)
        [[ $value =~ $count_form ]] && [ ${#value} -le 10 ] && [ "$value" -le 4294967295 ] ||
          refuse "$name=$(quoted "$value") is not an unsigned integer (0 to 4294967295, without a leading zero)" ;;
      *)
        [[ $value =~ $real_form ]] ||
          refuse "$name=$(quoted "$value") is not a double (such as 0.02, -6, 1e6, without a leading zero)" ;;
    esac
  done
  checked=$(awk -f "$top/scripts/constants.awk" -v "source=$top/1x1v/tarvex_poisson.cc" \
    -v "meminfo=$meminfo" "$@") || refuse "$checked"
  constants=$(echo "$checked" | LC_ALL=C sort | tr '\n' ';' | sed 's/;$//')
  [ -z "$constants" ] || build="$top/build/constants/$(echo "$constants" | tr ';' ',')"
}

# The build directory must be the user's to write: the nearest of it and the
# directories above it, up to the clone, that exists. A clone shared
# read-only builds elsewhere, by hand, with the commands that do what the
# script does.
check_writable() {
  local where=$build commands named=''
  while [ ! -e "$where" ] && [ "$where" != "$top" ]; do where=$(dirname "$where"); done
  [ -z "${constants:-}" ] || named=" $(quoted "-DTARVEX_POISSON_CONSTANTS=$constants")"
  case $script in
    run.sh) commands="cmake -S $(quoted "$top") -B DIRECTORY$named, cmake --build DIRECTORY and make -C DIRECTORY run" ;;
    *) commands="cmake -S $(quoted "$top") -B DIRECTORY -DTARVEX_POISSON_TESTS=ON, cmake --build DIRECTORY and cd DIRECTORY && ctest" ;;
  esac
  [ -w "$where" ] ||
    stop "cannot build in $(quoted "$build"): $(quoted "$where") is not writable by you; build elsewhere with $commands, as doc/setup.md says (Building by hand)"
}

# The tools, then the libraries CMake must find (deal.II and those named),
# and the linker that deal.II's own configuration links with.
set_up_build() {
  check_writable
  configured_deal_ii=$(configured 'deal\.II_DIR')
  configured_compiler=$(configured CMAKE_CXX_COMPILER)
  # The compiler the user names (CXX), else build/'s, else g++.
  compiler=${CXX:-$configured_compiler}
  if [ -n "${CXX:-}" ] && [ -n "$configured_compiler" ] &&
      [ "$(command -v "$CXX")" = "$(command -v "$configured_compiler")" ]; then
    compiler=$configured_compiler
  fi
  local tools=(command:cmake command:make)
  if [ -n "$compiler" ]; then
    command -v "$compiler" >/dev/null ||
      stop "cannot set up: the compiler $(quoted "$compiler")${CXX:+ that CXX names} is not there"
  else
    tools+=(command:g++)
  fi
  local libraries=(cmake:deal.II) library need probed=''
  for library in "$@"; do libraries+=("cmake:$library"); done
  # Asked for at once with what the script planned before: the tools, and
  # the libraries, probed where the tools are there to probe them.
  for need in "${tools[@]}"; do present "$need" || probed=no; done
  if [ -z "$probed" ]; then
    probe
    probed=yes
    ! links_with_mold || plan command:mold
  fi
  plan "${tools[@]}" "${libraries[@]}"
  ask_to_install
  install_or_stop "${tools[@]}"
  [ "$probed" = yes ] || probe
  for library in "${libraries[@]}"; do
    if ! present "$library"; then
      install_or_stop "${libraries[@]}"
      probe
      break
    fi
  done
  deal_ii_dir=$(sed -n 's/^deal\.II //p' "$found")
  # Debian's deal.II from 9.6 on links with mold: where apt has just
  # installed it, mold is asked for after it.
  ! links_with_mold || install_or_stop command:mold
}

# Whether the deal.II the probe found links with mold.
links_with_mold() {
  case " $(sed -n 's/^linker flags //p' "$found") " in
    *" -fuse-ld=mold "*) return 0 ;;
  esac
  return 1
}

# The cores this process may use: nproc's, which follows taskset, where
# GNU's coreutils are; else all those online.
available_cores() {
  if command -v nproc >/dev/null; then
    nproc
  elif command -v getconf >/dev/null; then
    getconf _NPROCESSORS_ONLN
  else
    echo 1
  fi
}

# How many compiles at once, in $jobs: CMAKE_BUILD_PARALLEL_LEVEL, else as
# many as the cores this process may use (available_cores) and the
# memory available allow, told in a line where the memory sets it for a
# build of several compiles of the program's source (the tests'; the
# program alone is one).
choose_parallel_level() {
  local several=$1
  jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-}
  [ -z "$jobs" ] || return 0
  local cores available by_memory
  cores=$(available_cores)
  jobs=$cores
  available=$(sed -n 's/^MemAvailable: *\([0-9]*\) kB$/\1/p' "$meminfo" 2>/dev/null || true)
  [ -n "$available" ] || return 0
  by_memory=$(( available / compile_kb ))
  [ "$by_memory" -ge 1 ] || by_memory=1
  [ "$by_memory" -lt "$cores" ] || return 0
  jobs=$by_memory
  if [ "$several" = yes ]; then
    echo "$script: $jobs compile$([ "$jobs" -eq 1 ] || echo s) at once, not $cores: $(gigabytes "$available") GB of memory available, about $(gigabytes "$compile_kb") GB a compile (CMAKE_BUILD_PARALLEL_LEVEL sets another)"
  fi
}

# Configures for the deal.II and compiler set_up_build found: a build
# directory configured with another deal.II, or another compiler than CXX
# names, is configured afresh, so that those named are the ones used, and
# keeps its compiler otherwise. The messages name it from the clone (build/,
# or build/constants/... for run.sh's constants).
configure_build() {
  local afresh='' shown="${build#"$top/"}/"
  if [ -n "$configured_deal_ii" ] && [ "$configured_deal_ii" != "$deal_ii_dir" ]; then
    echo "$script: $shown was configured with the deal.II in $(quoted "$configured_deal_ii"); configuring it afresh with the one in $(quoted "$deal_ii_dir")"
    afresh=yes
  elif [ -n "$configured_compiler" ] && [ "$compiler" != "$configured_compiler" ]; then
    echo "$script: $shown was configured with the compiler $(quoted "$configured_compiler"); configuring it afresh with $(quoted "$compiler"), which CXX names"
    afresh=yes
  fi
  [ -z "$afresh" ] || rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
  local named=()
  [ -z "$compiler" ] || named+=("-DCMAKE_CXX_COMPILER=$compiler")
  cmake -S "$top" -B "$build" "-Ddeal.II_DIR=$deal_ii_dir" "${named[@]}" "$@"
  case " $* " in
    *" -DTARVEX_POISSON_TESTS=ON "*) choose_parallel_level yes ;;
    *) choose_parallel_level no ;;
  esac
}

# configure_and_build CMAKE_OPTION...: configures, then builds what the
# configuration's default target holds.
configure_and_build() {
  configure_build "$@"
  cmake --build "$build" -j "$jobs"
}

# leave_program: the program just built and run beside the files it wrote,
# in the current directory, where the plot finds it. Copied under a
# temporary name and renamed, so that the folder never holds half of one.
leave_program() {
  [ ! -d tarvex_poisson ] ||
    stop "cannot leave the program beside its files: ./tarvex_poisson is a directory"
  cp "$build/tarvex_poisson" .tarvex_poisson.new
  mv -f .tarvex_poisson.new tarvex_poisson
}

# set_up_plot [TOOL [NEED...]]: the modules of the plot (tools/plot_fields.py,
# or the TOOL named, with the NEEDs beside the plot's own) for the Python
# its #! line names, installed where they can be, or told missing in a
# line; plot_ready says which. The plot is an extra: the program runs
# without it.
set_up_plot() {
  local tool=${1:-tools/plot_fields.py}
  local plot="$top/$tool"
  python=$(plot_python "$tool")
  python_way_on="or draw with one that has them: /path/to/python3 $(quoted "$plot")"
  plot_ready=yes
  install_missing "${python_modules[@]}" "${@:2}" || {
    plot_ready=''
    echo "$script: $tool will not work: $install_problem" >&2
  }
}

# Targets the default build leaves out (the benchmarks', and tarvex_vlasov
# where the tests are off).
build_targets() {
  cmake --build "$build" -j "$jobs" --target "$@"
}
