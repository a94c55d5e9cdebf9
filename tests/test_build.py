# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The build as a deal.II user meets it, with the real CMake: what it asks
of the deal.II it is given, what the set-up scripts' probe reports of it,
the tests' build, and make run. The second deal.II a case needs is a
stand-in configuration made here, beside the one the suite was built with."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BUILD = os.environ["TARVEX_POISSON_BUILD"]


def suites_cached(name):
    """A value the suite's build was configured with, as its cache holds
    it."""
    with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
        return next(line.split("=", 1)[1].strip() for line in f
                    if line.startswith(name + ":"))


def suites_deal_ii():
    """The deal.II the suite was built with."""
    return suites_cached("deal.II_DIR")


# What a DEAL_II_DIR without deal.II is told.
PREFIX_WAY_ON = "name deal.II's install prefix, the directory that holds its lib/cmake/deal.II"


def stand_in_deal_ii(root, version="9.6.0", build_types="RELEASE", linker_flags="",
                     under=""):
    """A deal.II configuration as an installation reports itself, with
    whatever its macros need to configure; in its directory, or under it
    where its install prefix would hold it."""
    deal_ii = os.path.join(root, f"deal.II-{version}-{build_types}", *[under] * bool(under))
    os.makedirs(deal_ii)
    with open(os.path.join(deal_ii, "deal.IIConfigVersion.cmake"), "w") as f:
        f.write(textwrap.dedent(f"""\
            set(PACKAGE_VERSION "{version}")
            if(PACKAGE_FIND_VERSION VERSION_GREATER PACKAGE_VERSION)
              set(PACKAGE_VERSION_COMPATIBLE FALSE)
            else()
              set(PACKAGE_VERSION_COMPATIBLE TRUE)
            endif()
            """))
    with open(os.path.join(deal_ii, "deal.IIConfig.cmake"), "w") as f:
        f.write(textwrap.dedent(f"""\
            set(DEAL_II_VERSION "{version}")
            set(DEAL_II_PATH "{deal_ii}")
            set(DEAL_II_BUILD_TYPE "{build_types.title()}")
            set(DEAL_II_BUILD_TYPES "{build_types}")
            set(DEAL_II_LINKER_FLAGS_DEBUG "{linker_flags}")
            set(DEAL_II_TARGET_DEBUG "deal_II.g")
            macro(deal_ii_initialize_cached_variables)
            endmacro()
            macro(deal_ii_setup_target target)
            endmacro()
            """))
    return deal_ii


def cmake(*arguments, env=None):
    environment = dict(os.environ)
    environment.pop("DEAL_II_DIR", None)
    environment.update(env or {})
    return subprocess.run(["cmake", *arguments], env=environment, capture_output=True,
                          text=True, timeout=300)


def copy_of_clone(root):
    """The clone's work tree in root/clone, without its builds."""
    clone = os.path.join(root, "clone")
    shutil.copytree(TOP, clone, ignore=shutil.ignore_patterns(".git", "build", "build-*"))
    return clone


def one_line(text):
    return " ".join(text.split())


class Build(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def test_a_deal_ii_the_build_cannot_use_stops_it_and_is_never_replaced(self):
        # Named either way; never a silent fall-back to another deal.II.
        release_only = stand_in_deal_ii(self.root)
        too_old = stand_in_deal_ii(self.root, version="9.2.0", build_types="DEBUG")
        missing = os.path.join(self.root, "nonexistent")
        quoted = os.path.join(self.root, "Bob's deal.II")
        empty = os.path.join(self.root, "an empty folder")
        os.mkdir(empty)
        cases = [
            ("no debug library", release_only,
             f"deal.II 9.6.0 in {release_only} has no debug library (it was built as "
             "Release); tarvex_poisson needs deal.II's debug library"),
            ("too old", too_old,
             f"the deal.II in {too_old}/deal.IIConfig.cmake is 9.2.0, older than 9.3"),
            ("missing", missing, f"no such directory: {PREFIX_WAY_ON}"),
            # Quoted as a shell takes it.
            ("a quote in its path", quoted, f"no such directory: {PREFIX_WAY_ON}"),
            ("empty", empty, "no deal.II there (no deal.IIConfig.cmake in it, its "
                             f"lib/cmake/deal.II or its share/cmake/deal.II): {PREFIX_WAY_ON}"),
        ]
        for case, deal_ii, problem in cases:
            # Named both ways, the cache variable is the one used.
            for named, arguments, env in (
                    ("-DDEAL_II_DIR", ["-DDEAL_II_DIR=" + deal_ii], None),
                    ("the environment variable DEAL_II_DIR", [], {"DEAL_II_DIR": deal_ii}),
                    ("-DDEAL_II_DIR", ["-DDEAL_II_DIR=" + deal_ii],
                     {"DEAL_II_DIR": suites_deal_ii()})):
                with self.subTest(case, named=named):
                    build = tempfile.mkdtemp(dir=self.root)
                    result = cmake("-S", TOP, "-B", build, *arguments, env=env)
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    said = one_line(result.stderr).split(f"*** {named}=", 1)[1]
                    shown, said = said.split(": ", 1)
                    self.assertEqual(shlex.split(shown), [deal_ii])
                    self.assertTrue(said.startswith(problem), said)
                    # The line naming the deal.II used is not printed.
                    self.assertNotIn("-- deal.II ", result.stdout)

    def test_what_the_probe_reports_and_the_build_uses(self):
        # The set-up scripts' probe finds deal.II as the build does, and
        # reports the linker deal.II's debug targets use; where CMake finds
        # none at all, it reports no problem, so that apt may install one.
        # The build then says which deal.II it uses.
        mold = stand_in_deal_ii(self.root, build_types="DEBUG", linker_flags="-fuse-ld=mold")
        oldest = stand_in_deal_ii(self.root, version="9.3.0", build_types="DEBUG")
        # A 9.3 found without being named: on CMake's search path, under
        # its prefix, or the probe's answer that run.sh passes on.
        searched = stand_in_deal_ii(os.path.join(self.root, "searched"), version="9.3.0",
                                    build_types="DEBUG", under="lib/cmake/deal.II")
        searched_prefix = os.path.dirname(os.path.dirname(os.path.dirname(searched)))
        missing = os.path.join(self.root, "nonexistent")
        for case, env, arguments, expected, version in (
                ("a deal.II that links with mold", {"DEAL_II_DIR": mold}, [],
                 [f"deal.II {mold}", "linker flags  -fuse-ld=mold"], "9.6.0"),
                ("a deal.II 9.3", {"DEAL_II_DIR": oldest}, [],
                 [f"deal.II {oldest}", "linker flags  "], "9.3.0"),
                ("a deal.II 9.3 on the search path", {"CMAKE_PREFIX_PATH": searched_prefix}, [],
                 [f"deal.II {searched}", "linker flags  "], "9.3.0"),
                ("a deal.II 9.3 passed on", {}, [f"-Ddeal.II_DIR={oldest}"],
                 [f"deal.II {oldest}", "linker flags  "], "9.3.0"),
                ("a DEAL_II_DIR that does not exist", {"DEAL_II_DIR": missing}, [],
                 [f"problem the environment variable DEAL_II_DIR={missing}: no such directory: "
                  f"{PREFIX_WAY_ON}"], None),
                ("no deal.II found", {}, ["-DCMAKE_DISABLE_FIND_PACKAGE_deal.II=ON"], [], None)):
            with self.subTest(case):
                build = tempfile.mkdtemp(dir=self.root)
                result = cmake("-S", os.path.join(TOP, "scripts", "probe"), "-B", build,
                               *arguments, env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                with open(os.path.join(build, "found")) as f:
                    found = f.read().splitlines()
                self.assertEqual([line for line in found if line.split()[0] in
                                  ("deal.II", "linker", "problem")], expected)
                if version:
                    build = tempfile.mkdtemp(dir=self.root)
                    result = cmake("-S", TOP, "-B", build, *arguments, env=env)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    line = next(line for line in result.stdout.splitlines()
                                if line.startswith("-- deal.II "))
                    self.assertRegex(line, rf"^-- deal\.II {version} in .*, linked through its "
                                           r"debug library \(deal_II\.g\), compiled with "
                                           r"\S+ [0-9.]+ \(/\S+\)$")

    def test_run_sh_configures_afresh_for_the_deal_ii_named(self):
        # A copy of the clone whose build/ is configured with the suite's
        # deal.II, the entry typed or not (run.sh passes it untyped); then
        # DEAL_II_DIR names a stand-in, which configures but cannot build.
        suites = suites_deal_ii()
        for entry in ("deal.II_DIR", "deal.II_DIR:PATH"):
            with self.subTest(entry):
                root = tempfile.mkdtemp(dir=self.root)
                clone = copy_of_clone(root)
                result = cmake("-S", clone, "-B", os.path.join(clone, "build"),
                               f"-D{entry}={suites}")
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                deal_ii = stand_in_deal_ii(root, build_types="DEBUG")
                result = subprocess.run([os.path.join(clone, "run.sh")], cwd=root,
                                        env=dict(os.environ, DEAL_II_DIR=deal_ii),
                                        capture_output=True, text=True, timeout=300)
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(f"run.sh: build/ was configured with the deal.II in "
                              f"{suites}; configuring it afresh with the one in "
                              f"{deal_ii}\n", result.stdout)
                with open(os.path.join(clone, "build", "CMakeCache.txt")) as f:
                    self.assertIn(f"deal.II_DIR:PATH={deal_ii}\n", f.read())
                self.assertNotIn("density.vtk", os.listdir(root))

    def test_the_tests_build_takes_the_python_named_and_needs_no_benchmark_library(self):
        # A Python without the modules (Debian's without its site
        # packages), or none there, stops the configuration in one line.
        bare = os.path.join(self.root, "bare-python3")
        with open(bare, "w") as f:
            f.write(f"#!/bin/sh\nexec {sys.executable} -S \"$@\"\n")
        os.chmod(bare, 0o755)
        # One with every module but pyelftools (stand-ins of the others).
        stand_ins = os.path.join(self.root, "stand-ins")
        os.mkdir(stand_ins)
        for module in ("numpy", "vtk", "matplotlib", "scipy"):
            open(os.path.join(stand_ins, module + ".py"), "w").close()
        without_elftools = os.path.join(self.root, "python3-without-elftools")
        with open(without_elftools, "w") as f:
            f.write(f"#!/bin/sh\nPYTHONPATH={stand_ins} exec {sys.executable} -S \"$@\"\n")
        os.chmod(without_elftools, 0o755)
        missing = os.path.join(self.root, "nonexistent", "python3")
        # Each module named as it is installed, with "it" for one.
        for python, problem in (
                (bare, " has no numpy, vtk, matplotlib, pyelftools, scipy: install them for it"),
                (without_elftools, " has no pyelftools: install it for it"),
                (missing, ": the tests' Python does not run")):
            with self.subTest(python):
                result = cmake("-S", TOP, "-B", tempfile.mkdtemp(dir=self.root),
                               "-DTARVEX_POISSON_TESTS=ON", f"-DDEAL_II_DIR={suites_deal_ii()}",
                               f"-DPython3_EXECUTABLE={python}")
                self.assertNotEqual(result.returncode, 0, result.stdout)
                self.assertIn(f"*** -DPython3_EXECUTABLE={python}{problem}",
                              one_line(result.stderr))

        build = os.path.join(self.root, "build")
        # A Python of the user's own: ctest lists a command only where it is.
        python = os.path.join(self.root, "bin", "python3")
        os.mkdir(os.path.dirname(python))
        os.symlink(sys.executable, python)
        result = cmake("-S", TOP, "-B", build, "-DTARVEX_POISSON_TESTS=ON",
                       f"-DDEAL_II_DIR={suites_deal_ii()}", f"-DPython3_EXECUTABLE={python}",
                       "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Google benchmark not found: benchmark_compute_rho is not built",
                      result.stdout)
        listed = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True,
                                text=True, timeout=300, check=True)
        tests = json.loads(listed.stdout)["tests"]
        commands = {test["name"]: test.get("command") for test in tests}
        python_tests = [name for name in commands
                        if name.split(".")[0] in ("program", "plot_fields", "setup", "build",
                                                 "repository")
                        and not name.startswith("plot_fields._run")]
        self.assertIn("plot_fields.Picture", python_tests)
        for name in python_tests:
            self.assertEqual(commands[name][0], python, name)

        # Every test of the constants the suite checks waits for the test
        # that names the constants that differ, and is then not run; those
        # that hold for any constants run whatever they are.
        any_constants = {"specified_constants", "program.OwnConstants", "program.Rerun",
                         "plot_fields.Picture", "plot_fields.ExactSolutions",
                         "plot_fields.RebuiltRuns", "plot_fields.StopSignals",
                         "plot_fields.Drawing", "plot_fields.FilesAlone",
                         "plot_fields.CompilerDefaults", "setup.Setup", "setup.Scan",
                         "build.Build", "build.Entry", "ci.Checks", "repository.Licence",
                         "repository.Documents"}
        # tarvex_vlasov's, which tarvex_poisson's constants do not touch.
        any_constants |= {"vlasov." + name for name in (
            "LinearTheory", "RateMeasurement", "GrowthRate", "Convergence", "DefaultRun",
            "Parameters", "Progress", "NumpyScheme", "Picture", "PlotRefusal", "Cases",
            "LinearResponse", "Stability")}
        untied = set()
        for test in tests:
            required = next((p["value"] for p in test.get("properties", [])
                             if p["name"] == "FIXTURES_REQUIRED"), [])
            # (GoogleTest's cases are listed once the build has made them.)
            if "specified" not in required and not test["name"].startswith(
                    "plot_fields._run") and not test["name"].endswith("_NOT_BUILT"):
                untied.add(test["name"])
        self.assertEqual(untied, any_constants)

    def test_the_compiler_named_is_used_and_kept(self):
        # Named either way over deal.II's (clang++ where it is on PATH, else
        # g++, which deal.II's /usr/bin/c++ is not by name), and kept when
        # the build is configured again without it; the line naming the
        # deal.II names the compiler.
        other = shutil.which("clang++") or shutil.which("g++")
        for named, arguments, env in (("CXX", [], {"CXX": other}),
                                      ("-DCMAKE_CXX_COMPILER", [f"-DCMAKE_CXX_COMPILER={other}"],
                                       {})):
            with self.subTest(named):
                build = tempfile.mkdtemp(dir=self.root)
                result = cmake("-S", TOP, "-B", build, f"-DDEAL_II_DIR={suites_deal_ii()}",
                               *arguments, env=env)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertRegex(result.stdout, r"-- deal\.II .*, compiled with \S+ [0-9.]+ "
                                                rf"\({re.escape(other)}\)\n")
                # clang passes over the g++-only warnings of deal.II's flags;
                # g++ is given no such option.
                with open(os.path.join(build, "1x1v", "CMakeFiles",
                                       "tarvex_poisson_object.dir", "flags.make")) as f:
                    flags = f.read()
                self.assertEqual("-Wno-unknown-warning-option" in flags,
                                 ", compiled with Clang " in result.stdout)
                environment = {name: value for name, value in os.environ.items()
                               if name != "CXX"}
                again = subprocess.run(["cmake", build], env=environment, capture_output=True,
                                       text=True, timeout=300)
                self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
                self.assertIn(f"({other})\n", again.stdout)

    def test_the_unit_tests_wait_for_the_constants_first_test(self):
        # In the suite's own build, whose driver has listed its GoogleTest
        # cases: each needs specified_constants, as the tests of the
        # specified configuration do.
        listed = subprocess.run(["ctest", "--show-only=json-v1"], cwd=BUILD, capture_output=True,
                                text=True, timeout=300, check=True)
        unit_tests = [test for test in json.loads(listed.stdout)["tests"]
                      if test["name"].split(".")[0] not in
                      ("specified_constants", "program", "plot_fields", "setup", "build",
                       "ci", "repository", "vlasov")]
        self.assertGreater(len(unit_tests), 5)
        for test in unit_tests:
            required = next((p["value"] for p in test.get("properties", [])
                             if p["name"] == "FIXTURES_REQUIRED"), [])
            self.assertIn("specified", required, test["name"])

    def test_a_build_with_a_changed_constant_runs_the_tests_of_any_constants(self):
        # The clone with its every constant changed, as the variant is, and
        # that variant's program in place of the build's: ctest names the
        # constants in one line, and the tests of the specified
        # configuration do not run.
        clone = copy_of_clone(self.root)
        variant_source = os.path.join(BUILD, "tests", "variant_source", "tarvex_poisson.cc")
        shutil.copy(variant_source, os.path.join(clone, "1x1v", "tarvex_poisson.cc"))
        build = os.path.join(self.root, "build")
        python = suites_cached("Python3_EXECUTABLE")
        result = cmake("-S", clone, "-B", build, f"-DDEAL_II_DIR={suites_deal_ii()}",
                       "-DTARVEX_POISSON_TESTS=ON", f"-DPython3_EXECUTABLE={python}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        shutil.copy(os.path.join(BUILD, "tests", "variant"), os.path.join(build, "tarvex_poisson"))
        result = subprocess.run(["ctest", "--output-on-failure", "-R",
                                 r"^(specified_constants|program\.Run)$"], cwd=build,
                                capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"specified_constants \.+\*\*\*Failed")
        self.assertRegex(result.stdout, r"program\.Run \.+\*\*\*Not Run")
        self.assertIn(f"{os.path.join(build, 'tarvex_poisson')} was compiled with other "
                      "constants than the suite checks: X_DOMAIN_LEFT = -5.4, not 0.0;",
                      result.stdout)

    def test_run_sh_builds_constants_once_and_leaves_their_program_beside_its_files(self):
        # variant_far, which the suite's build made as run.sh makes a
        # user's constants: run.sh of them, given in another order, finds
        # it built and compiles nothing; the folder is then drawn with
        # nothing named, against those constants; the clone stays as it was.
        if os.path.realpath(BUILD) != os.path.realpath(os.path.join(TOP, "build")):
            self.skipTest("run.sh builds in the clone's build/, and the suite was built elsewhere")

        def clone_status():
            """Every file of the clone but its builds', with its size and
            time: what git status would see, where the clone is git's or
            not (a copy)."""
            state = []
            for directory, subdirectories, names in os.walk(TOP):
                subdirectories[:] = [d for d in subdirectories if d != ".git" and not (
                    os.path.samefile(directory, TOP) and d.startswith("build"))]
                for name in names:
                    path = os.path.join(directory, name)
                    status = os.lstat(path)
                    state.append((path, status.st_size, status.st_mtime_ns))
            return sorted(state)

        before = clone_status()
        folder = os.path.join(self.root, "a far domain")
        os.mkdir(folder)
        result = subprocess.run([os.path.join(TOP, "run.sh"), "X_DOMAIN_RIGHT=1000012.0",
                                 "X_DOMAIN_LEFT=1e6"], cwd=folder, capture_output=True,
                                text=True, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("Building CXX object", result.stdout)
        self.assertEqual(sorted(os.listdir(folder)),
                         ["density.vtk", "electric_field.vtk", "tarvex_poisson"])
        drawn = subprocess.run([sys.executable, "-B", os.path.join(TOP, "tools", "plot_fields.py")],
                               cwd=folder, capture_output=True, text=True, timeout=300)
        self.assertEqual((drawn.returncode, drawn.stdout, drawn.stderr), (0, "", ""))
        self.assertIn("fields.png", os.listdir(folder))
        sys.path.insert(0, os.path.join(TOP, "tools"))
        import program_constants
        configuration = program_constants.program_configuration(
            os.path.join(folder, "tarvex_poisson"))
        self.assertEqual((configuration.x_left, configuration.x_right), (1e6, 1000012.0))
        self.assertEqual(clone_status(), before)

    def test_the_constants_a_build_is_given(self):
        # -DTARVEX_POISSON_CONSTANTS: written into a copy of the source in
        # the build directory, as given; what cannot be built stops the
        # configuration with one line. Against a stand-in deal.II, which
        # configures but cannot build.
        deal_ii = stand_in_deal_ii(self.root, build_types="DEBUG")
        listed = ("X_DOMAIN_LEFT, X_DOMAIN_RIGHT, V_DOMAIN_LEFT, V_DOMAIN_RIGHT, EPS, WAVE_NR, "
                  "NV, GLOBAL_REFINEMENT, FE_DEGREE")
        for constants, problem in (
                # Written in the shortest form of their values.
                ("WAVE_NR=1;EPS=0.020", None),
                # The source's own values: its own program.
                ("EPS=0.01;FE_DEGREE=3", "default"),
                ("DIMENSION=2", f"DIMENSION is not one of the constants that may be given: {listed}"),
                ("NV=010", "NV=010 is not an unsigned integer (0 to 4294967295, without a leading "
                           "zero)"),
                ("NV=4294967296", "NV=4294967296 is not an unsigned integer"),
                ("EPS=0.02 1", "EPS=0.02 1 is not a double"),
                ("EPS=1e400", "EPS=1e400 is beyond the range of a double: C++ reads it as infinity"),
                ("EPS=1e309", "EPS=1e309 is beyond the range of a double"),
                ("EPS=00.5", "EPS=00.5 is not a double"),
                # No exponent, or the largest one: doubles of their own.
                ("EPS=400;WAVE_NR=1e308;NV=4294967295", "accepted"),
                ("EPS=2e308", "EPS=2e308 is beyond the range of a double: C++ reads it as infinity"),
                ("NV=1;FE_DEGREE=0", "FE_DEGREE=0 is no degree of Lagrange elements"),
                ("V_DOMAIN_RIGHT=-7", "V_DOMAIN_LEFT=-6.0 lies above V_DOMAIN_RIGHT=-7.0"),
                ("GLOBAL_REFINEMENT=40", "GLOBAL_REFINEMENT=40 with FE_DEGREE=3 makes 2^40 cells"),
                ("EPS=0.02;", "'' is not NAME=VALUE"),
                ("EPS=1;NV=2;EPS=3", "EPS is given twice")):
            with self.subTest(constants):
                build = tempfile.mkdtemp(dir=self.root)
                result = cmake("-S", TOP, "-B", build, f"-DDEAL_II_DIR={deal_ii}",
                               f"-DTARVEX_POISSON_CONSTANTS={constants}")
                if problem == "accepted":
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                elif problem == "default":
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertFalse(os.path.exists(os.path.join(build, "program_source")))
                elif problem is None:
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    with open(os.path.join(build, "program_source", "tarvex_poisson.cc")) as f:
                        source = f.read()
                    self.assertIn("const double       EPS = 0.02;", source)
                    self.assertIn("const double       WAVE_NR = 1.0;", source)
                else:
                    self.assertNotEqual(result.returncode, 0, result.stdout)
                    self.assertIn(f"TARVEX_POISSON_CONSTANTS: {problem}",
                                  one_line(result.stderr))

    def test_a_constants_name_within_another_name_is_not_its_definition(self):
        # A source with names that hold a constant's (MY_EPS, EPS_OLD,
        # NV_OLD) before and after its definition: the build writes the
        # value into the constant's own definition alone, and the check of
        # the values reads the constant's own value from it.
        with open(os.path.join(TOP, "1x1v", "tarvex_poisson.cc")) as f:
            lines = f.read().splitlines(keepends=True)
        at = next(i for i, line in enumerate(lines) if re.match(r"const double +EPS += ", line))
        lines[at:at + 1] = ["const double       MY_EPS            = 9.0;\n", lines[at],
                            "const double       EPS_OLD           = 7.0;\n",
                            "const unsigned int NV_OLD            = 7;\n"]
        source = os.path.join(self.root, "source.cc")
        with open(source, "w") as f:
            f.write("".join(lines))
        for given, changed in (("EPS=0.01", ""), ("EPS=9.0", "EPS=9.0\n"),
                               ("EPS=7.0", "EPS=7.0\n"), ("NV=1000", ""), ("NV=7", "NV=7\n")):
            with self.subTest(given):
                checked = subprocess.run(
                    ["awk", "-f", os.path.join(TOP, "scripts", "constants.awk"),
                     "-v", f"source={source}", "-v", "meminfo=/dev/null", given],
                    capture_output=True, text=True, timeout=60)
                self.assertEqual((checked.returncode, checked.stdout), (0, changed))
        script = os.path.join(self.root, "write.cmake")
        with open(script, "w") as f:
            f.write(f"include({os.path.join(TOP, 'cmake', 'program_source.cmake')})\n"
                    f"set(tarvex_poisson_program_source {source})\n"
                    f"tarvex_poisson_source_with(\"EPS=0.02;NV=10\" {self.root} written)\n")
        result = cmake("-P", script)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(os.path.join(self.root, "tarvex_poisson.cc")) as f:
            written = f.read()
        for line in ("const double       MY_EPS            = 9.0;",
                     "const double       EPS = 0.02;", "const double       EPS_OLD           = 7.0;",
                     "const unsigned int NV_OLD            = 7;", "const unsigned int NV = 10;"):
            self.assertIn(f"\n{line}\n", written)

    def test_make_run_runs_the_program_in_the_build_directory(self):
        started = time.time()
        result = subprocess.run(["cmake", "--build", BUILD, "--target", "run"],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in ("density.vtk", "electric_field.vtk"):
            self.assertGreaterEqual(os.stat(os.path.join(BUILD, name)).st_mtime, started - 1,
                                    name)


def linked_deal_ii(build, target):
    """The deal.II library a target of the entry's build links, by its link
    line: the debug one (libdeal_II.g.so, Debian's libdeal.ii.g.so) or the
    release one."""
    with open(os.path.join(build, "CMakeFiles", f"{target}.dir", "link.txt")) as f:
        libraries = [os.path.basename(word) for word in f.read().split()
                     if re.match(r"lib(deal_II|deal\.ii)\b", os.path.basename(word))]
    return ["debug" if re.match(r"lib(deal_II|deal\.ii)\.g\.", name) else "release"
            for name in libraries]


class Entry(unittest.TestCase):
    """The programs' folder built alone, as a code-gallery user builds an
    entry, with the suite's deal.II and compiler."""

    def test_the_entry_builds_both_programs_without_a_warning(self):
        build = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, build)
        result = cmake("-S", os.path.join(TOP, "1x1v"), "-B", build,
                       f"-Ddeal.II_DIR={suites_deal_ii()}",
                       f"-DCMAKE_CXX_COMPILER={suites_cached('CMAKE_CXX_COMPILER')}")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotIn("Warning", result.stderr)
        built = subprocess.run(["cmake", "--build", build, "-j", "2"], capture_output=True,
                               text=True, timeout=600)
        self.assertEqual(built.returncode, 0, built.stdout + built.stderr)
        self.assertNotRegex(built.stdout + built.stderr, r"(?i)warning")
        for program in ("tarvex_poisson", "tarvex_vlasov"):
            self.assertTrue(os.access(os.path.join(build, program), os.X_OK), program)
        self.assertTrue(os.path.exists(os.path.join(build, "tarvex_poisson.o")))
        # make debug and make release switch tarvex_vlasov's library, as the
        # tutorials switch theirs, from the release one where deal.II has
        # one; tarvex_poisson keeps the debug one.
        self.assertEqual(linked_deal_ii(build, "tarvex_poisson"), ["debug"])
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            if "CMAKE_BUILD_TYPE:STRING=Release\n" not in f.read():
                self.skipTest("this deal.II has no release library to switch to")
        self.assertEqual(linked_deal_ii(build, "tarvex_vlasov"), ["release"])
        for library in ("debug", "release"):
            with self.subTest(library):
                switched = subprocess.run(["cmake", "--build", build, "--target", library],
                                          capture_output=True, text=True, timeout=300)
                self.assertEqual(switched.returncode, 0, switched.stdout + switched.stderr)
                self.assertEqual(linked_deal_ii(build, "tarvex_vlasov"), [library])
                self.assertEqual(linked_deal_ii(build, "tarvex_poisson"), ["debug"])

if __name__ == "__main__":
    unittest.main()
