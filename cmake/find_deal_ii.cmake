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
if(NOT "${DEAL_II_DIR}" STREQUAL "")
  set(named "-DDEAL_II_DIR=${DEAL_II_DIR}")
  set(named_directory "${DEAL_II_DIR}")
elseif(NOT "$ENV{DEAL_II_DIR}" STREQUAL "")
  set(named "the environment variable DEAL_II_DIR=$ENV{DEAL_II_DIR}")
  set(named_directory "$ENV{DEAL_II_DIR}")
endif()

if(named)
  unset(deal.II_DIR CACHE)
  find_package(deal.II 9.3 QUIET PATHS ${named_directory} NO_DEFAULT_PATH)
else()
  find_package(deal.II 9.3 QUIET HINTS ${deal.II_DIR})
endif()

if(NOT deal.II_FOUND)
  if(deal.II_CONSIDERED_VERSIONS)
    list(GET deal.II_CONSIDERED_CONFIGS 0 config)
    list(GET deal.II_CONSIDERED_VERSIONS 0 version)
    set(TARVEX_POISSON_DEAL_II_PROBLEM
      "the deal.II in ${config} is ${version}, older than 9.3")
  elseif(named)
    set(TARVEX_POISSON_DEAL_II_PROBLEM
      "no deal.II there (no deal.IIConfig.cmake in it or its lib/cmake/deal.II)")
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
