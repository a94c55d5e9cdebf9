# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# The deal.II the build uses, found as in deal.II's example projects, with
# one rule more: a deal.II named with -DDEAL_II_DIR=... or the environment
# variable DEAL_II_DIR is the one used, never another found instead (an
# earlier configuration's or the system's). Included before project(), by
# the build and by the set-up scripts' probe. Leaves
# TARVEX_POISSON_DEAL_II_PROBLEM empty when the deal.II found can build the
# program, and one line that says why not otherwise;
# TARVEX_POISSON_DEAL_II_NONE is true where none was named and none found,
# which a package may mend.

set(TARVEX_POISSON_DEAL_II_PROBLEM "")
set(TARVEX_POISSON_DEAL_II_NONE FALSE)

# A path as a shell takes it: in single quotes where it holds anything but
# letters, digits and / . _ + -.
function(tarvex_poisson_shell_quoted path variable)
  if(path MATCHES "^[A-Za-z0-9/._+-]+$")
    set(${variable} "${path}" PARENT_SCOPE)
  else()
    string(REPLACE "'" "'\\''" path "${path}")
    set(${variable} "'${path}'" PARENT_SCOPE)
  endif()
endfunction()

if(NOT "${DEAL_II_DIR}" STREQUAL "")
  set(named_directory "${DEAL_II_DIR}")
  tarvex_poisson_shell_quoted("${named_directory}" shown)
  set(named "-DDEAL_II_DIR=${shown}")
elseif(NOT "$ENV{DEAL_II_DIR}" STREQUAL "")
  set(named_directory "$ENV{DEAL_II_DIR}")
  tarvex_poisson_shell_quoted("${named_directory}" shown)
  set(named "the environment variable DEAL_II_DIR=${shown}")
endif()

if(named)
  unset(deal.II_DIR CACHE)
  find_package(deal.II 9.3 QUIET PATHS ${named_directory} NO_DEFAULT_PATH)
else()
  find_package(deal.II 9.3 QUIET HINTS ${deal.II_DIR})
endif()

if(NOT deal.II_FOUND)
  # Where the directory named holds no deal.II.
  set(prefix_way_on "name deal.II's install prefix, the directory that holds its lib/cmake/deal.II")
  if(deal.II_CONSIDERED_VERSIONS)
    list(GET deal.II_CONSIDERED_CONFIGS 0 config)
    list(GET deal.II_CONSIDERED_VERSIONS 0 version)
    set(TARVEX_POISSON_DEAL_II_PROBLEM
      "the deal.II in ${config} is ${version}, older than 9.3")
  elseif(named AND NOT IS_DIRECTORY "${named_directory}")
    set(TARVEX_POISSON_DEAL_II_PROBLEM "no such directory: ${prefix_way_on}")
  elseif(named)
    set(TARVEX_POISSON_DEAL_II_PROBLEM
      "no deal.II there (no deal.IIConfig.cmake in it, its lib/cmake/deal.II or its share/cmake/deal.II): ${prefix_way_on}")
  else()
    set(TARVEX_POISSON_DEAL_II_NONE TRUE)
    set(TARVEX_POISSON_DEAL_II_PROBLEM
      "no deal.II 9.3 or newer found; name yours with -DDEAL_II_DIR=/path/to/deal.II or the environment variable DEAL_II_DIR")
  endif()
elseif(NOT "DEBUG" IN_LIST DEAL_II_BUILD_TYPES)
  # deal_ii_setup_target(... DEBUG) would fall back to the release library
  # without a word, and the program relies on the library's consistency
  # checks, which only its debug library has.
  set(TARVEX_POISSON_DEAL_II_PROBLEM
    "deal.II ${DEAL_II_VERSION} in ${DEAL_II_PATH} has no debug library (it was built as ${DEAL_II_BUILD_TYPE}); tarvex_poisson needs deal.II's debug library, with the library's consistency checks: use a deal.II built with -DCMAKE_BUILD_TYPE=DebugRelease (deal.II's default) or Debug, such as Debian's libdeal.ii-dev")
endif()
if(named AND TARVEX_POISSON_DEAL_II_PROBLEM)
  set(TARVEX_POISSON_DEAL_II_PROBLEM "${named}: ${TARVEX_POISSON_DEAL_II_PROBLEM}")
endif()
