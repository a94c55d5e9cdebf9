# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# The program's source with some of its constants replaced: what a build
# with TARVEX_POISSON_CONSTANTS compiles (run.sh NAME=VALUE ... passes it),
# and what the tests' builds with other constants compile. The clone's
# source is never changed: the copy is generated in the build directory.

set(tarvex_poisson_program_source ${CMAKE_CURRENT_LIST_DIR}/../1x1v/tarvex_poisson.cc)
# The check of the constants' values, which run.sh shares, and the list of
# the constants, which run.sh and the plot read too.
set(tarvex_poisson_constants_check ${CMAKE_CURRENT_LIST_DIR}/../scripts/constants.awk)
set(tarvex_poisson_constants_list ${CMAKE_CURRENT_LIST_DIR}/../scripts/constants.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${tarvex_poisson_program_source} ${tarvex_poisson_constants_check}
  ${tarvex_poisson_constants_list})

# The constants a user may set, by their kind (doubles, and unsigned
# integers for the counts), and the form of a value of each kind.
set(TARVEX_POISSON_REAL_CONSTANTS "")
set(TARVEX_POISSON_COUNT_CONSTANTS "")
file(STRINGS ${tarvex_poisson_constants_list} listed REGEX "^constant ")
foreach(line IN LISTS listed)
  string(REGEX MATCH "^constant +([A-Z_]+) +(real|count) " matched "${line}")
  string(TOUPPER ${CMAKE_MATCH_2} kind)
  list(APPEND TARVEX_POISSON_${kind}_CONSTANTS ${CMAKE_MATCH_1})
endforeach()
foreach(kind real count)
  file(STRINGS ${tarvex_poisson_constants_list} form REGEX "^form ${kind} ")
  string(REGEX REPLACE "^form ${kind} +" "" tarvex_poisson_${kind}_form "${form}")
endforeach()

# tarvex_poisson_check_constants(CONSTANTS RESULT): stops the configuration
# with one line where CONSTANTS, a list of NAME=VALUE, holds anything but
# the user's constants, each once, each a number of its kind (no leading
# zero, which would make an integer octal; a count that fits an unsigned
# int), or, by their values as C++ reads them (scripts/constants.awk, as
# run.sh checks them), one the program cannot run with on any machine or
# that cannot fit this one. Sets RESULT to the list of those that differ
# from the source's, each in the shortest form of its value, in the order
# of the names.
function(tarvex_poisson_check_constants constants result)
  set(names ${TARVEX_POISSON_REAL_CONSTANTS} ${TARVEX_POISSON_COUNT_CONSTANTS})
  string(REPLACE ";" ", " listed "${names}")
  set(given "")
  foreach(constant IN LISTS constants)
    if(NOT constant MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=(.*)$")
      message(FATAL_ERROR "TARVEX_POISSON_CONSTANTS: '${constant}' is not NAME=VALUE")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(value "${CMAKE_MATCH_2}")
    if(NOT name IN_LIST names)
      message(FATAL_ERROR
        "TARVEX_POISSON_CONSTANTS: ${name} is not one of the constants that may be given: ${listed}")
    endif()
    if(name IN_LIST given)
      message(FATAL_ERROR "TARVEX_POISSON_CONSTANTS: ${name} is given twice")
    endif()
    list(APPEND given ${name})
    string(LENGTH "${value}" length)
    if(name IN_LIST TARVEX_POISSON_COUNT_CONSTANTS)
      if(NOT value MATCHES "${tarvex_poisson_count_form}" OR length GREATER 10
         OR value GREATER 4294967295)
        message(FATAL_ERROR "TARVEX_POISSON_CONSTANTS: ${name}=${value} is not an unsigned integer (0 to 4294967295, without a leading zero)")
      endif()
    elseif(NOT value MATCHES "${tarvex_poisson_real_form}")
      message(FATAL_ERROR "TARVEX_POISSON_CONSTANTS: ${name}=${value} is not a double (such as 0.02, -6, 1e6, without a leading zero)")
    endif()
  endforeach()
  execute_process(
    COMMAND awk -f ${tarvex_poisson_constants_check}
            -v source=${tarvex_poisson_program_source} -v meminfo=/proc/meminfo ${constants}
    OUTPUT_VARIABLE checked OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "TARVEX_POISSON_CONSTANTS: ${checked}")
  endif()
  string(REPLACE "\n" ";" checked "${checked}")
  list(SORT checked)
  set(${result} "${checked}" PARENT_SCOPE)
endfunction()

# tarvex_poisson_source_with(CONSTANTS DIRECTORY RESULT): writes the
# program's source with the definitions of CONSTANTS (NAME=VALUE each, a
# constant at file scope or in solve()) replaced, each value as given, to
# DIRECTORY/tarvex_poisson.cc, rewritten only where it changed, and sets
# RESULT to its path.
function(tarvex_poisson_source_with constants directory result)
  file(READ ${tarvex_poisson_program_source} source)
  foreach(constant IN LISTS constants)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${constant}")
    string(LENGTH "${name}=" start)
    string(SUBSTRING "${constant}" ${start} -1 value)
    string(REGEX MATCHALL " ${name} += [^;]+" definitions "${source}")
    list(LENGTH definitions n_definitions)
    if(NOT n_definitions EQUAL 1)
      message(FATAL_ERROR
        "expected one definition of ${name} in ${tarvex_poisson_program_source}, found ${n_definitions}")
    endif()
    # Replaced as text: the value is never read as a pattern or a list.
    string(REPLACE "${definitions}" " ${name} = ${value}" source "${source}")
  endforeach()
  file(WRITE ${directory}/tarvex_poisson.cc.new "${source}")
  configure_file(${directory}/tarvex_poisson.cc.new ${directory}/tarvex_poisson.cc COPYONLY)
  set(${result} ${directory}/tarvex_poisson.cc PARENT_SCOPE)
endfunction()
