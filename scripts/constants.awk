# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

# The values of the program's constants as C++ reads them, and those the
# program cannot run with, for run.sh's check of NAME=VALUE and CMake's of
# TARVEX_POISSON_CONSTANTS (cmake/program_source.cmake), which have checked
# the names and the form of each value first:
#
#   awk -f constants.awk -v source=FILE -v meminfo=FILE [-v every=1] NAME=VALUE...
#
# awk's numbers are C doubles, read with the C library's strtod, correctly
# rounded as the C++ compilers read a literal. Prints each constant whose
# value differs from the source's (with every=1, each one given),
# NAME=VALUE a line, the value in its
# shortest form that reads back the same (0.050 and 0.05 alike are 0.05);
# or, with status 1, one line that says why the program cannot run.

# The shortest decimal form of x that reads back as x, with a point or an
# exponent so that C++ reads it as a double; the sign of a zero as given.
function shortest(x, text,    digits, form, exponent) {
  if (x == 0)
    return (text ~ /^-/ ? "-" : "") "0.0"
  for (digits = 1; digits < 17; digits++) {
    form = sprintf("%." digits "g", x)
    if (form + 0 == x)
      break
  }
  form = sprintf("%." digits "g", x)
  if (form ~ /e/) {
    exponent = form
    sub(/.*e/, "", exponent)
    sub(/e.*/, "", form)
    return form "e" (exponent + 0)
  }
  return form ~ /\./ ? form : form ".0"
}

function refuse(problem) {
  print problem
  refused = 1
  exit 1
}

function gigabytes(bytes) {
  return sprintf(bytes < 1e13 ? "%.1f" : "%.3g", bytes / 1e9)
}

BEGIN {
  # The source's constants, as its definitions write them.
  while ((getline line < source) > 0) {
    if (line ~ /^const (double|unsigned int) +[A-Z_]+ += [^;]+;/) {
      split(line, words, /[ =;]+/)
      name = words[words[2] == "double" ? 3 : 4]
      value[name] = words[words[2] == "double" ? 4 : 5] + 0
      real[name] = words[2] == "double"
    }
  }
  close(source)
  for (i = 1; i < ARGC; i++) {
    name = ARGV[i]
    sub(/=.*/, "", name)
    text = substr(ARGV[i], length(name) + 2)
    x = text + 0
    if (real[name]) {
      mantissa = text
      sub(/[eE].*/, "", mantissa)
      if (x != 0 && x == 2 * x)
        refuse(name "=" text " is beyond the range of a double: C++ reads it as infinity")
      if (x == 0 && mantissa ~ /[1-9]/)
        refuse(name "=" text " is below the range of a double: C++ reads it as 0")
      text = shortest(x, text)
    }
    if (x != value[name] || (x == 0 && text ~ /^-/))
      changed[name] = text
    value[name] = x
    shown[name] = text
  }
  for (name in value)
    if (!(name in shown))
      shown[name] = real[name] ? shortest(value[name], "") : value[name]

  if (value["FE_DEGREE"] == 0)
    refuse("FE_DEGREE=0 is no degree of Lagrange elements: FE_Q takes 1 or more")
  if (value["V_DOMAIN_LEFT"] > value["V_DOMAIN_RIGHT"])
    refuse("V_DOMAIN_LEFT=" shown["V_DOMAIN_LEFT"] " lies above V_DOMAIN_RIGHT=" \
           shown["V_DOMAIN_RIGHT"] ": the velocity interval runs from its left end up")

  # The mesh and the matrices: deal.II numbers the degrees of freedom in
  # 32 bits, and every cell of every level, its degrees of freedom and the
  # matrix's (p+1)^2 entries of 12 bytes (value and column) take memory. A
  # cell takes 1.6 to 9 kB in all (measured with deal.II 9.4.1 at 2^15 to
  # 2^18 cells of degrees 1 to 5): 1.5 kB is below every measure.
  cells = 2 ^ value["GLOBAL_REFINEMENT"]
  degree = value["FE_DEGREE"]
  mesh = "GLOBAL_REFINEMENT=" shown["GLOBAL_REFINEMENT"] " with FE_DEGREE=" shown["FE_DEGREE"]
  if (cells * degree + 1 > 4294967295)
    refuse(mesh " makes 2^" shown["GLOBAL_REFINEMENT"] " cells of degree " degree \
           ", more degrees of freedom than deal.II's 32-bit indices number")
  needed = cells * (1500 + 12 * (degree + 1) ^ 2)
  while ((getline line < meminfo) > 0)
    if (line ~ /^MemTotal:/) {
      split(line, words, / +/)
      memory = words[2] * 1024
    }
  close(meminfo)
  if (memory && needed > memory)
    refuse(mesh " needs about " gigabytes(needed) " GB for its mesh and matrices, more than " \
           "the " gigabytes(memory) " GB of this machine's memory")

  # Those that differ from the source's; with -v every=1, every one given.
  for (i = 1; i < ARGC; i++) {
    name = ARGV[i]
    sub(/=.*/, "", name)
    if (every || name in changed)
      print name "=" shown[name]
  }
  exit 0
}
