# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""What the set-up scripts do on the systems deal.II users have, decided
without touching the machine: run.sh and test.sh run from a copy of the
clone with a PATH of their own, which holds the basic tools and stand-ins
for what the case's system has (cmake, make, g++, mold, apt-get, dpkg-query,
sudo). Installing a package through the stand-in apt-get makes what it
brings appear; fake Python modules shadow the machine's; the stand-in cmake
answers the scripts' probe with the libraries the case has."""

import dataclasses
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# The machine's own tools the scripts use besides what they look for.
BASIC_TOOLS = ("bash", "env", "sed", "grep", "tr", "cat", "cp", "rm", "mkdir", "mktemp",
               "dirname", "basename", "nproc", "sort", "flock", "sleep", "mv", "awk")

DEBIAN_DEAL_II = "/usr/share/cmake/deal.II"

# Each stand-in appends its command line to $LOG. What a package brings is
# made by "provide", into $BIN (commands), $MODULES (Python modules) and
# $LIBRARIES (what CMake finds).
STAND_INS = {
    "provide": """
        case $1 in
          cmake) for name in cmake ctest; do cp "$STAND_INS/$name" "$BIN/$name"; done ;;
          make | g++ | clang++ | mold) cp "$STAND_INS/command" "$BIN/$1" ;;
          util-linux) cp "$STAND_INS/command" "$BIN/flock" ;;
          python3-numpy) : > "$MODULES/numpy.py" ;;
          python3-vtk9) : > "$MODULES/vtk.py" ;;
          python3-matplotlib) : > "$MODULES/matplotlib.py" ;;
          python3-pyelftools) : > "$MODULES/elftools.py" ;;
          python3-scipy) : > "$MODULES/scipy.py" ;;
          *) echo "$1" >> "$LIBRARIES" ;;
        esac
    """,
    "apt-get": """
        echo "apt-get $*" >> "$LOG"
        case " $* " in *" install "*) ;; *) exit 0 ;; esac
        for package in $CONFLICTING; do
          case " $* " in *" $package "*)
            case " $* " in
              *" -s "*) echo "Remv $REMOVED [5.11.0]" ;;
              *) echo "E: Packages need to be removed but remove is disabled." >&2; exit 100 ;;
            esac ;;
          esac
        done
        case " $* " in *" -s "*) exit 0 ;; esac
        for package in "$@"; do
          case $package in -* | install) ;; *) "$STAND_INS/provide" "$package" ;; esac
        done
    """,
    # Debian's packages of the libraries, as dpkg knows them: installed, or
    # known and not installed.
    "dpkg-query": """
        if grep -qx -- "${@: -1}" "$LIBRARIES"; then echo "install ok installed"
        else echo "unknown ok not-installed"; fi
    """,
    "sudo": 'echo "sudo $*" >> "$LOG"; exec "$@"',
    "id": 'echo "$USER_ID"',
    "command": 'echo "$(basename "$0") $*" >> "$LOG"',
    "ctest": 'echo "ctest $*" >> "$LOG"',
    # A mesh beyond the solver's reach fails, as the program does.
    "program": """
        echo tarvex_poisson >> "$LOG"
        case $PWD in *GLOBAL_REFINEMENT=10*)
          echo "Iterative method reported convergence failure in step 1000." >&2; exit 1 ;;
        esac
    """,
    "sbatch": 'echo "sbatch $*" >> "$LOG"; echo "Submitted batch job 7"',
    "python": '[ "$2" != "import vtk" ]',
    # The probe is answered from $LIBRARIES and the deal.II the user names;
    # a build makes the program.
    "cmake": """
        echo "cmake $*" >> "$LOG"
        while [ $# -gt 0 ]; do
          case $1 in
            -S) source=$2; shift ;; -B) build=$2; shift ;; --build) built=$2; shift ;;
            -Ddeal.II_DIR=*) configured=${1#*=} ;;
          esac
          shift
        done
        if [ -n "${built:-}" ]; then
          sleep "${BUILD_SECONDS:-0}"
          mkdir -p "$built"
          cp "$STAND_INS/program" "$built/tarvex_poisson"
          echo "built $built" >> "$LOG"
        fi
        case ${source:-} in */scripts/probe) ;; *) exit 0 ;; esac
        mkdir -p "$build"
        {
          if [ -n "${DEAL_II_DIR:-}" ] && [ ! -d "$DEAL_II_DIR" ]; then
            echo "problem the environment variable DEAL_II_DIR=$DEAL_II_DIR: no deal.II there"
          elif [ -n "${DEAL_II_DIR:-}" ]; then
            echo "deal.II $DEAL_II_DIR"
            echo "linker flags $OWN_LINKER_FLAGS"
          elif [ -d "${configured:-}" ]; then
            echo "deal.II $configured"
            echo "linker flags $OWN_LINKER_FLAGS"
          elif grep -qx libdeal.ii-dev "$LIBRARIES" && [ -n "$DEBIAN_PROBLEM" ]; then
            echo "problem $DEBIAN_PROBLEM"
          elif grep -qx libdeal.ii-dev "$LIBRARIES"; then
            echo "deal.II $DEBIAN_DEAL_II"
            echo "linker flags $DEBIAN_LINKER_FLAGS"
          fi
          grep -qx libgtest-dev "$LIBRARIES" && echo GTest
          grep -qx libbenchmark-dev "$LIBRARIES" && echo benchmark
        } > "$build/found"
        exit 0
    """,
}

EVERY_LIBRARY = ("libdeal.ii-dev", "libgtest-dev", "libbenchmark-dev")
GOLD = "-rdynamic -fuse-ld=gold -Wl,-z,relro -ggdb"
MOLD = "-rdynamic -fuse-ld=mold -Wl,-z,relro -ggdb"
# The Python modules the scripts look for, as imported.
PYTHON_MODULES = ("numpy", "vtk", "matplotlib", "elftools", "scipy")
WITHOUT_VTK = tuple(module for module in PYTHON_MODULES if module != "vtk")


@dataclasses.dataclass
class System:
    """What a user's machine has when a script starts."""
    os_release: str = 'NAME="Debian GNU/Linux"\nID=debian\nVERSION_ID="12"\n'
    apt: bool = True
    sudo: bool = False
    user_id: int = 0
    commands: tuple = ("cmake", "make", "g++")
    modules: tuple = PYTHON_MODULES
    libraries: tuple = EVERY_LIBRARY
    # How Debian's deal.II links, and a deal.II of the user's own: OWN for
    # a directory made for it, or a path.
    debian_linker_flags: str = GOLD
    # What the probe says of a distribution's deal.II the build cannot use.
    debian_problem: str = ""
    deal_ii_dir: str = None
    own_linker_flags: str = GOLD
    conflicting: str = ""
    # Python3_EXECUTABLE: a Python of the user's own, which imports numpy
    # and matplotlib but not vtk.
    own_python: bool = False
    # More of the user's environment.
    environment: dict = dataclasses.field(default_factory=dict)
    # The memory available, as /proc/meminfo says it.
    memory_kb: int = 100_000_000
    # Basic tools the system lacks (GNU's nproc and flock, say).
    without: tuple = ()
    # Slurm's sbatch, as on a cluster's login node.
    slurm: bool = False


NOTHING = dict(commands=(), modules=(), libraries=())
# A deal.II of the user's own: a directory made for it, or one that does
# not exist; else a path.
OWN = "own"
MISSING = "missing"
PROGRAM = ["cmake", "make", "g++"]
PLOT = ["python3-numpy", "python3-vtk9", "python3-matplotlib", "python3-pyelftools"]
# The tests' Python needs SciPy too, for tarvex_vlasov's linear theory.
TESTS_PYTHON = PLOT + ["python3-scipy"]


# Runs a command on a pseudo-terminal, its standard input, output and
# error, answers its question ("... [y/N] ") with the first argument, and
# copies what it writes to standard output, its lines as they come.
ON_A_TERMINAL = (sys.executable, "-c", """
import os, pty, sys
pid, fd = pty.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
seen = b""
while True:
    try:
        data = os.read(fd, 4096)
    except OSError:
        break
    if not data:
        break
    for _ in range(data.count(b"[y/N] ")):
        os.write(fd, sys.argv[1].encode() + b"\\n")
    seen += data
    sys.stdout.buffer.write(data.replace(b"\\r\\n", b"\\n"))
    sys.stdout.flush()
sys.exit(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]))
""")


def configure_line(log):
    """The build's configuration, not the probe's, among the commands."""
    return next(line for line in log
                if line.startswith("cmake -S") and "/scripts/probe " not in line)


class _Scripts(unittest.TestCase):
    """Running the scripts on a system of stand-ins."""

    def run_script(self, script, system, prepare=None, command=(), arguments=(), alongside=()):
        """The script's status, standard error and log on the given system,
        run with the arguments given; prepare(clone) may change the clone
        first. It runs in the clone's parent, where the user's files are
        (self.here); the same script with each of the argument lists
        alongside runs at the same time, each in a folder of its own there,
        its status and standard error in self.alongside."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        # A clone in a path with a space, as in a user's "my codes".
        clone = self.clone = os.path.join(root, "a clone")
        for directory in ("scripts", "tools", "1x1v"):
            os.makedirs(os.path.join(clone, directory))
        for name in ("run.sh", "test.sh", "scan.sh", "scripts/common.sh", "scripts/constants.awk",
                     "scripts/constants.txt", "tools/plot_fields.py", "1x1v/tarvex_poisson.cc"):
            shutil.copy(os.path.join(TOP, name), os.path.join(clone, name))
        os_release = os.path.join(root, "os-release")
        if system.os_release is not None:
            with open(os_release, "w") as f:
                f.write(system.os_release)
        meminfo = os.path.join(root, "meminfo")
        with open(meminfo, "w") as f:
            f.write(f"MemTotal:       {system.memory_kb + 1000} kB\n"
                    f"MemAvailable:   {system.memory_kb} kB\n")
        self.point_at(os.path.join(clone, "scripts", "common.sh"), os_release=os_release,
                      meminfo=meminfo)

        stand_ins, bin_directory, modules = (os.path.join(root, name)
                                             for name in ("stand-ins", "bin", "modules"))
        for directory in (stand_ins, bin_directory, modules):
            os.mkdir(directory)
        for name, text in STAND_INS.items():
            self.write_executable(os.path.join(stand_ins, name), text)
        for tool in set(BASIC_TOOLS) - set(system.without):
            os.symlink(shutil.which(tool), os.path.join(bin_directory, tool))
        present = (["id"] + ["apt-get", "dpkg-query"] * system.apt + ["sudo"] * system.sudo
                   + ["sbatch"] * system.slurm)
        for name in present:
            shutil.copy(os.path.join(stand_ins, name), bin_directory)
        env = dict(PATH=bin_directory, LOG=os.path.join(root, "log"),
                   LIBRARIES=os.path.join(root, "libraries"), STAND_INS=stand_ins,
                   BIN=bin_directory, MODULES=modules, PYTHONPATH=modules,
                   USER_ID=str(system.user_id), CONFLICTING=system.conflicting,
                   REMOVED="python3-paraview", DEBIAN_DEAL_II=DEBIAN_DEAL_II,
                   DEBIAN_LINKER_FLAGS=system.debian_linker_flags,
                   DEBIAN_PROBLEM=system.debian_problem,
                   OWN_LINKER_FLAGS=system.own_linker_flags)
        if system.deal_ii_dir == OWN:
            env["DEAL_II_DIR"] = os.path.join(root, "deal.II")
            os.mkdir(env["DEAL_II_DIR"])
        elif system.deal_ii_dir == MISSING:
            env["DEAL_II_DIR"] = os.path.join(root, "nonexistent")
        elif system.deal_ii_dir:
            env["DEAL_II_DIR"] = system.deal_ii_dir
        self.deal_ii_dir = env.get("DEAL_II_DIR")
        env.update({name: value.format(bin=bin_directory)
                    for name, value in system.environment.items()})
        if system.own_python:
            # In a path with a space, as a user's own may lie.
            env["Python3_EXECUTABLE"] = os.path.join(root, "my python", "python")
            os.mkdir(os.path.dirname(env["Python3_EXECUTABLE"]))
            shutil.copy(os.path.join(stand_ins, "python"), env["Python3_EXECUTABLE"])
        with open(env["LIBRARIES"], "w") as f:
            f.write("".join(library + "\n" for library in system.libraries))
        for tool in system.commands:
            subprocess.run([os.path.join(stand_ins, "provide"), tool], env=env, check=True)
        for module in PYTHON_MODULES:
            with open(os.path.join(modules, module + ".py"), "w") as f:
                if module not in system.modules:
                    f.write("raise ImportError('absent')\n")
        open(env["LOG"], "w").close()
        os.makedirs(os.path.join(clone, "build"))
        if prepare:
            prepare(clone)
        # What the script prints joins the log, in its place among the
        # commands.
        self.here = root
        with open(env["LOG"], "a") as log:
            others = []
            for i, other in enumerate(alongside):
                folder = os.path.join(root, f"folder {i}")
                os.mkdir(folder)
                others.append(subprocess.Popen([*command, os.path.join(clone, script), *other],
                                               cwd=folder, env=env, stdout=log,
                                               stderr=subprocess.PIPE, text=True))
            result = subprocess.run([*command, os.path.join(clone, script), *arguments], cwd=root,
                                    env=env, stdout=log, stderr=subprocess.PIPE, text=True,
                                    timeout=120)
            self.alongside = [(other.wait(timeout=120), other.stderr.read()) for other in others]
        with open(env["LOG"]) as f:
            return result.returncode, result.stderr, f.read().splitlines()

    def point_at(self, common, **files):
        """The scripts read which system this is from os_release, and its
        memory from meminfo."""
        with open(common) as f:
            script = f.read()
        for name, path in files.items():
            lines = [line for line in script.splitlines() if line.startswith(name + "=")]
            self.assertEqual(len(lines), 1, f"common.sh names {name} once")
            script = script.replace(lines[0], f"{name}={path}")
        with open(common, "w") as f:
            f.write(script)

    @staticmethod
    def write_executable(path, script):
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + textwrap.dedent(script))
        os.chmod(path, 0o755)

    @staticmethod
    def installs(log):
        """The packages of each apt-get install that installs."""
        return [[word for word in line.split()[2:] if not word.startswith("-")]
                for line in log if line.startswith("apt-get install") and " -s " not in line]

    def assert_built_and_ran(self, script, status, stderr, log, system=System(), cores=None):
        """Built with the compiler named, with as many compiles, and tested
        with as many tests at once, as the environment asks for or the cores
        (those given, else this process's) and the memory allow; never
        configured afresh where nothing was configured."""
        self.assertEqual((status, stderr), (0, ""), log)
        cores = cores or len(os.sched_getaffinity(0))
        compiles = system.environment.get("CMAKE_BUILD_PARALLEL_LEVEL",
                                          str(max(1, min(cores, system.memory_kb // 1300000))))
        self.assertIn(f" -j {compiles}", next(line for line in log
                                             if line.startswith("cmake --build")) + " ")
        configure = configure_line(log)
        if "CXX" in system.environment:
            self.assertIn(f" -DCMAKE_CXX_COMPILER={system.environment['CXX']}", configure)
        # One line where the memory, not the cores, sets the compiles of
        # the tests' build; the program alone is one compile.
        told = [line for line in log if "compiles at once" in line or "compile at once" in line]
        if (compiles == str(cores) or "CMAKE_BUILD_PARALLEL_LEVEL" in system.environment
                or script == "run.sh"):
            self.assertEqual(told, [])
        else:
            gigabytes = f"{system.memory_kb // 100000 / 10:.1f}"
            self.assertEqual(told, [f"{script}: {compiles} compile{'s' * (compiles != '1')} at "
                                    f"once, not {cores}: {gigabytes} GB of memory available, "
                                    "about 1.3 GB a compile (CMAKE_BUILD_PARALLEL_LEVEL sets "
                                    "another)"])
        cores = str(cores)
        last = {"run.sh": "tarvex_poisson", "test.sh": "ctest "}[script]
        self.assertTrue(log[-1].startswith(last), log)
        if script == "test.sh":
            tests = system.environment.get("CTEST_PARALLEL_LEVEL", cores)
            self.assertTrue(log[-1].endswith(f" -j {tests}"), log[-1])
            # A ctest that finds no tests fails.
            self.assertIn(" --no-tests=error ", log[-1])
        self.assertFalse(any("afresh" in line for line in log), log)

    def folders(self):
        """The folders of a scan's points where the scripts ran."""
        return sorted(name for name in os.listdir(self.here)
                      if os.path.isdir(os.path.join(self.here, name)) and "=" in name)


class Setup(_Scripts):
    def test_what_is_asked_of_apt(self):
        def without_build(clone):
            shutil.rmtree(os.path.join(clone, "build"))

        def without_cache(clone):
            os.mkdir(os.path.join(clone, "build", "CMakeFiles"))

        # (case, the system, the packages asked for; None: apt not asked at
        # all; what differs in the clone)
        cases = [
            ("everything present", System(), None),
            ("a fresh clone without build/", System(), None, without_build),
            ("a build/ without a cache", System(), None, without_cache),
            ("the parallel levels named",
             System(environment=dict(CMAKE_BUILD_PARALLEL_LEVEL="3", CTEST_PARALLEL_LEVEL="5")),
             None),
            ("a command missing", System(commands=("cmake", "make")), [["g++"]]),
            ("a compiler named, g++ absent",
             System(commands=("cmake", "make", "clang++"), environment=dict(CXX="clang++")),
             None),
            # 1.3 GB a compile.
            ("memory just short of 2 compiles", System(memory_kb=2_599_999), None),
            ("memory for 2 compiles", System(memory_kb=2_600_000), None),
            ("memory short of 1 compile", System(memory_kb=1_000_000), None),
            ("memory for as many compiles as cores",
             System(memory_kb=len(os.sched_getaffinity(0)) * 1_300_000), None),
            ("VTK importable, whichever package brought it", System(), None),
            ("VTK not importable", System(modules=WITHOUT_VTK),
             [["python3-vtk9"]]),
            ("own deal.II, Debian's absent",
             System(libraries=("libgtest-dev",), deal_ii_dir=OWN), None),
            ("own deal.II, a compiler missing",
             System(commands=("cmake", "make"), libraries=("libgtest-dev",),
                    deal_ii_dir=OWN), [["g++"]]),
            ("own deal.II that links with mold, mold missing",
             System(deal_ii_dir=OWN, own_linker_flags=MOLD), [["mold"]]),
        ]
        for case, system, asked, *prepare in cases:
            for script in ("run.sh", "test.sh"):
                with self.subTest(case, script=script):
                    status, stderr, log = self.run_script(script, system, *prepare)
                    self.assert_built_and_ran(script, status, stderr, log, system)
                    if asked is None:
                        self.assertFalse(any(line.startswith("apt-get") for line in log), log)
                    else:
                        self.assertEqual(self.installs(log), asked)
                        for line in log:
                            if line.startswith("apt-get install") and " -s " not in line:
                                self.assertIn("--no-remove", line)
                                self.assertNotIn("--allow-downgrades", line)

    def test_asked_before_installing(self):
        # On a terminal, standard input and standard error, one line asks
        # for all that the script would install, and anything but y or yes
        # leaves the system as it was; off it, or with
        # TARVEX_POISSON_INSTALL=yes, it installs as it always did.
        try:
            for descriptor in os.openpty():
                os.close(descriptor)
            no_terminal = None
        except OSError as e:
            no_terminal = f"no terminal to run it on: {e}"
        fresh = dict(NOTHING)
        run_sh = PROGRAM + ["libdeal.ii-dev"] + PLOT
        test_sh = PROGRAM + ["libdeal.ii-dev", "libgtest-dev"] + TESTS_PYTHON
        debian_13 = 'NAME="Debian GNU/Linux"\nID=debian\nVERSION_ID="13"\n'
        stderr_elsewhere = (shutil.which("bash"), "-c", 'exec "$0" "$@" 2>>"$LOG"')
        declined = ("{script}: not installed: {packages}; install them, or run {script} again "
                    "with TARVEX_POISSON_INSTALL=yes")
        # (case, script, the system, the answer, None off a terminal, the
        # packages each question names, what apt installs, the line that
        # ends the script where it stops)
        for case, script, system, answer, asked, installed, *stops in (
                ("a fresh system, y", "run.sh", System(**fresh), "y", [run_sh],
                 [PROGRAM, ["libdeal.ii-dev"], PLOT]),
                ("a fresh system, yes", "test.sh", System(**fresh), "yes", [test_sh],
                 [PROGRAM, ["libdeal.ii-dev", "libgtest-dev"], TESTS_PYTHON]),
                ("a fresh system, n", "run.sh", System(**fresh), "n", [run_sh], [],
                 declined.format(script="run.sh", packages=" ".join(run_sh))),
                ("one missing, the answer empty", "test.sh", System(commands=("cmake", "make")),
                 "", [["g++"]], [], declined.format(script="test.sh", packages="g++")),
                ("one missing, yes with more", "run.sh", System(modules=WITHOUT_VTK),
                 "yes please", [["python3-vtk9"]], [],
                 declined.format(script="run.sh", packages="python3-vtk9")),
                ("an ordinary user, through sudo", "run.sh",
                 System(user_id=1000, sudo=True, modules=WITHOUT_VTK), "Y",
                 [["sudo", "python3-vtk9"]], [["python3-vtk9"]]),
                ("an ordinary user without sudo: told, not asked", "run.sh",
                 System(user_id=1000, commands=("cmake", "make")), "y", [], [],
                 "run.sh: cannot set up: g++ need root to install, and there is no sudo"),
                ("nothing missing", "run.sh", System(), "n", [], []),
                # Known missing before anything is installed.
                ("mold for the deal.II there", "test.sh",
                 System(debian_linker_flags=MOLD, modules=()), "y", [["mold"] + TESTS_PYTHON],
                 [["mold"], TESTS_PYTHON]),
                # Known only once apt has installed deal.II: asked after it.
                ("mold for the deal.II apt installs", "run.sh",
                 System(os_release=debian_13, debian_linker_flags=MOLD, **fresh), "y",
                 [run_sh, ["mold"]], [PROGRAM, ["libdeal.ii-dev"], ["mold"], PLOT]),
                ("run.sh's constants need flock", "run.sh",
                 System(without=("flock",), commands=("cmake", "make")), "y",
                 [["util-linux", "g++"]], [["g++"], ["util-linux"]]),
                # For its points, whose run.sh are on no terminal: asked
                # with the plot's, installed once.
                ("scan.sh's points need flock", "scan.sh", System(without=("flock",), modules=()),
                 "y", [["util-linux"] + PLOT], [PLOT, ["util-linux"]]),
                ("off a terminal", "run.sh", System(**fresh), None, [],
                 [PROGRAM, ["libdeal.ii-dev"], PLOT]),
                ("standard error not a terminal", "run.sh", System(**fresh), "n", [],
                 [PROGRAM, ["libdeal.ii-dev"], PLOT]),
                ("TARVEX_POISSON_INSTALL=yes", "run.sh",
                 System(environment=dict(TARVEX_POISSON_INSTALL="yes"), **fresh), "n", [],
                 [PROGRAM, ["libdeal.ii-dev"], PLOT]),
                ("TARVEX_POISSON_INSTALL=no off a terminal", "test.sh",
                 System(environment=dict(TARVEX_POISSON_INSTALL="no"), **fresh), None, [], [],
                 declined.format(script="test.sh", packages=" ".join(test_sh))),
                ("TARVEX_POISSON_INSTALL=1", "run.sh",
                 System(environment=dict(TARVEX_POISSON_INSTALL="1"), commands=("cmake", "make")),
                 None, [], [], "run.sh: TARVEX_POISSON_INSTALL=1 is neither yes (install what is "
                               "missing without asking) nor no (install nothing)")):
            with self.subTest(case, script=script):
                command = ()
                if answer is not None:
                    if no_terminal:
                        self.skipTest(no_terminal)
                    command = (*ON_A_TERMINAL, answer)
                if case == "standard error not a terminal":
                    command += stderr_elsewhere
                arguments = {"run.sh": ("EPS=0.02",), "scan.sh": ("EPS=0.02,0.03",)}.get(
                    script, ()) if "flock" in case else ()
                status, stderr, log = self.run_script(script, system, command=command,
                                                      arguments=arguments)
                questions = [line.split("[y/N] ")[0] + "[y/N] " for line in log
                             if "[y/N]" in line]
                self.assertEqual(questions, [
                    f"{script}: install {' '.join(p for p in packages if p != 'sudo')} with "
                    f"{'sudo ' * ('sudo' in packages)}apt-get? [y/N] " for packages in asked])
                self.assertEqual(self.installs(log), installed)
                if stops:
                    told = [line for line in stderr.splitlines() + log
                            if line.startswith(f"{script}: ") and "[y/N]" not in line]
                    self.assertEqual(told, stops)
                    self.assertEqual(status, 2 if "neither" in stops[0] else 1)
                    self.assertFalse(any(line.startswith(("cmake --build", "tarvex_poisson"))
                                         for line in log), log)
                    if not installed:
                        self.assertFalse(any(line.startswith(("apt-get", "sudo"))
                                             for line in log), log)
                else:
                    self.assertEqual((status, stderr), (0, ""), log)
                    last = {"test.sh": "ctest "}.get(script, "tarvex_poisson")
                    self.assertTrue(any(line.startswith(last) for line in log), log)

    def test_what_each_release_asks_for(self):
        # Nothing there: apt is asked for the tools, then for the libraries,
        # then for mold where the deal.II installed says it links with it,
        # then for the Python modules; once updated.
        debian = 'NAME="Debian GNU/Linux"\nID=debian\n'
        ubuntu = 'NAME="Ubuntu"\nID=ubuntu\nID_LIKE=debian\n'
        releases = [
            ("Debian 12", debian + 'VERSION_ID="12"\n', GOLD),
            ("Debian 13", debian + 'VERSION_ID="13"\n', MOLD),
            ("sid", debian + 'PRETTY_NAME="Debian GNU/Linux trixie/sid"\n', MOLD),
            ("Ubuntu 24.04", ubuntu + 'VERSION_ID="24.04"\n', GOLD),
            ("Ubuntu 22.04", ubuntu + 'VERSION_ID="22.04"\n', GOLD),
            ("Linux Mint", 'ID=linuxmint\nID_LIKE="ubuntu debian"\nVERSION_ID="22"\n', GOLD),
            ("a derivative of Ubuntu alone", 'ID=pop\nID_LIKE=ubuntu\nVERSION_ID="22.04"\n',
             GOLD),
            ("a derivative of Debian", 'ID=devuan\nID_LIKE=debian\nVERSION_ID="5"\n', GOLD),
        ]
        for release, os_release, flags in releases:
            mold = [["mold"]] if flags == MOLD else []
            for script, asked in (
                    ("run.sh", [PROGRAM, ["libdeal.ii-dev"]] + mold + [PLOT]),
                    ("test.sh", [PROGRAM, ["libdeal.ii-dev", "libgtest-dev"]] + mold
                     + [TESTS_PYTHON])):
                with self.subTest(release, script=script):
                    status, stderr, log = self.run_script(
                        script, System(os_release=os_release, debian_linker_flags=flags,
                                       **NOTHING))
                    self.assert_built_and_ran(script, status, stderr, log)
                    self.assertEqual(self.installs(log), asked)
                    self.assertEqual(log.count("apt-get update"), 1)

    def test_a_system_without_apt(self):
        # No os-release, dpkg, apt or sudo, an ordinary user: with the tools
        # there, the scripts build; without them, one line says what is
        # missing and where the README's by-hand path is.
        for script in ("run.sh", "test.sh"):
            with self.subTest("everything there", script=script):
                status, stderr, log = self.run_script(
                    script, System(os_release=None, apt=False, user_id=1000))
                self.assert_built_and_ran(script, status, stderr, log)

        tools = "with this system's tools"
        own = ", or name your own deal.II's install prefix with DEAL_II_DIR=/path/to/deal.II"
        rocky = 'NAME="Rocky Linux"\nID="rocky"\nID_LIKE="rhel centos fedora"\nVERSION_ID="9.4"\n'
        too_old = "the deal.II in /usr/share/cmake/deal.II is 9.1.0, older than 9.3"
        # (case, the system, the line, what apt installed if not nothing)
        for case, system, message, *installed in (
                ("cmake and make missing",
                 System(os_release=None, apt=False, user_id=1000, commands=("g++",)),
                 f"cmake, make not found; install them {tools}"),
                ("Debian's os-release without apt", System(apt=False, commands=("cmake", "make")),
                 "g++ not found; install it (Debian's g++)"),
                ("apt without a Debian os-release",
                 System(os_release='ID=fedora\nVERSION_ID="41"\n', commands=("cmake", "make")),
                 f"g++ not found; install it {tools}"),
                ("own deal.II that links with mold, mold missing",
                 System(os_release=None, apt=False, deal_ii_dir=OWN, own_linker_flags=MOLD),
                 f"mold not found; install it {tools}"),
                ("deal.II missing, Rocky Linux",
                 System(os_release=rocky, apt=False, libraries=("libgtest-dev",)),
                 f"deal.II not found; install it {tools}{own}"),
                ("deal.II missing, Debian without apt",
                 System(apt=False, libraries=("libgtest-dev",)),
                 f"deal.II not found; install it (Debian's libdeal.ii-dev){own}"),
                ("VTK missing, Rocky Linux", System(os_release=rocky, apt=False,
                                                   modules=WITHOUT_VTK),
                 "/usr/bin/python3 has no vtk: install it for that Python (pip install vtk), or "
                 "name a Python that has them with Python3_EXECUTABLE"),
                ("VTK missing, Debian without apt", System(apt=False, modules=WITHOUT_VTK),
                 "/usr/bin/python3 has no vtk: install it for that Python (Debian's "
                 "python3-vtk9), or name a Python that has them with Python3_EXECUTABLE"),
                ("a compiler named that is not there", System(environment=dict(CXX="clang++")),
                 "the compiler clang++ that CXX names is not there"),
                # On Debian, apt at hand: never asked for what the user names.
                ("a DEAL_II_DIR that does not exist", System(deal_ii_dir=MISSING),
                 "the environment variable DEAL_II_DIR={deal_ii}: no deal.II there"),
                ("Debian's system, but the user's Python without VTK", System(own_python=True),
                 "{python} has no vtk: install it for that Python (pip install vtk), or name a "
                 "Python that has them with Python3_EXECUTABLE"),
                # Ubuntu 20.04's deal.II 9.1, say: found once apt has installed it.
                ("the distribution's deal.II too old",
                 System(libraries=("libgtest-dev",), debian_problem=too_old), too_old,
                 [["libdeal.ii-dev"]])):
            with self.subTest(case):
                status, stderr, log = self.run_script("test.sh", system)
                self.assertEqual(status, 1)
                (line,) = stderr.splitlines()
                # The user's Python quoted as a shell takes it.
                python = line.split(": cannot set up: ", 1)[1].split(" has no ")[0]
                if system.own_python:
                    self.assertEqual(shlex.split(python), [os.path.join(
                        os.path.dirname(self.clone), "my python", "python")])
                self.assertEqual(line, "test.sh: cannot set up: "
                                 + message.format(python=python, deal_ii=self.deal_ii_dir))
                self.assertEqual(self.installs(log), installed[0] if installed else [])
                self.assertFalse(any(line.startswith("cmake --build") for line in log), log)
                if system.deal_ii_dir == MISSING:
                    self.assertFalse(any(line.startswith("apt-get") for line in log), log)

    def test_an_ordinary_user_installs_through_sudo_or_is_told(self):
        status, stderr, log = self.run_script(
            "run.sh", System(user_id=1000, sudo=True, commands=("cmake", "make")))
        self.assert_built_and_ran("run.sh", status, stderr, log)
        # apt's simulation, which asks it what it would remove, needs no root.
        apt_lines = [i for i, line in enumerate(log)
                     if line.startswith("apt-get") and " -s " not in line]
        self.assertEqual(len(apt_lines), 2, log)  # update, install g++
        for i in apt_lines:
            self.assertTrue(log[i - 1].startswith("sudo "), log[i - 1])
        self.assertEqual(self.installs(log), [["g++"]])

        status, stderr, log = self.run_script(
            "run.sh", System(user_id=1000, commands=("cmake", "make")))
        self.assertEqual(status, 1)
        self.assertEqual(stderr.splitlines(),
                         ["run.sh: cannot set up: g++ need root to install, and there is no sudo"])
        self.assertFalse(any(line.startswith(("apt-get", "cmake")) for line in log), log)

    def test_a_package_apt_would_remove_something_for(self):
        # test.sh needs it: one line, nothing installed, nothing built.
        system = System(modules=WITHOUT_VTK, conflicting="python3-vtk9")
        status, stderr, log = self.run_script("test.sh", system)
        self.assertEqual(status, 1)
        self.assertEqual(stderr.splitlines(), [
            "test.sh: cannot set up: python3-vtk9 would remove the installed "
            "python3-paraview; nothing was installed"])
        self.assertEqual(self.installs(log), [])
        self.assertFalse(any(line.startswith(("cmake --build", "ctest")) for line in log), log)

        # run.sh builds and runs the program all the same, and says what the
        # plot lacks.
        status, stderr, log = self.run_script("run.sh", system)
        self.assertEqual(status, 0)
        self.assertEqual(stderr.splitlines(), [
            "run.sh: tools/plot_fields.py will not work: "
            "python3-vtk9 would remove the installed python3-paraview; nothing was installed"])
        self.assertEqual(self.installs(log), [])
        self.assertEqual(log[-1], "tarvex_poisson")

    def test_a_program_with_other_constants(self):
        # run.sh NAME=VALUE ...: configured with them, in their own build
        # directory under build/ named by them in the order of their names,
        # whatever order they are given in; the program run here and left
        # beside its files.
        for arguments in (("EPS=0.02", "WAVE_NR=1e6"), ("WAVE_NR=1e6", "EPS=0.02")):
            with self.subTest(arguments=arguments):
                status, stderr, log = self.run_script("run.sh", System(), arguments=arguments)
                self.assertEqual((status, stderr), (0, ""), log)
                build = os.path.join(self.clone, "build", "constants", "EPS=0.02,WAVE_NR=1e6")
                line = configure_line(log)
                self.assertIn(f" -B {build} ", line + " ")
                self.assertIn(" -DTARVEX_POISSON_CONSTANTS=EPS=0.02;WAVE_NR=1e6", line + " ")
                self.assertIn(f"built {build}", log)
                self.assertEqual(log[-1], "tarvex_poisson")
                self.assertTrue(os.path.isfile(os.path.join(self.here, "tarvex_poisson")))

        # Configured before with another compiler than CXX names: said of
        # its own build directory, and configured afresh.
        def configured_with_clang(clone):
            build = os.path.join(clone, "build", "constants", "EPS=0.02")
            os.makedirs(build)
            with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
                f.write("CMAKE_CXX_COMPILER:STRING=clang++\n")

        status, stderr, log = self.run_script(
            "run.sh", System(commands=("cmake", "make", "g++", "clang++"),
                             environment=dict(CXX="g++")),
            prepare=configured_with_clang, arguments=("EPS=0.02",))
        self.assertEqual((status, stderr), (0, ""), log)
        self.assertIn("run.sh: build/constants/EPS=0.02/ was configured with the compiler "
                      "clang++; configuring it afresh with g++, which CXX names", log)

        # Two at the same time: of the same constants, one builds while the
        # other waits; of others, each builds in its own directory. Both
        # succeed.
        slow = System(environment=dict(BUILD_SECONDS="1"))
        for case, other, builds in (
                ("the same constants", ("WAVE_NR=1e6", "EPS=0.02"), ["EPS=0.02,WAVE_NR=1e6"] * 2),
                ("other constants", ("EPS=0.03",), ["EPS=0.02,WAVE_NR=1e6", "EPS=0.03"])):
            with self.subTest(case):
                status, stderr, log = self.run_script("run.sh", slow,
                                                      arguments=("EPS=0.02", "WAVE_NR=1e6"),
                                                      alongside=[other])
                self.assertEqual([(status, stderr)] + self.alongside, [(0, ""), (0, "")])
                self.assertEqual(sorted(os.path.basename(line[len("built "):]) for line in log
                                        if line.startswith("built ")), sorted(builds))
                # Where the constants are the same, each build ends before
                # the next begins (elsewhere either may come first).
                order = ["begins" if line.startswith("cmake --build") else "ends"
                         for line in log if line.startswith(("cmake --build", "built "))]
                if builds[0] == builds[1]:
                    self.assertEqual(order, ["begins", "ends"] * 2)

    def test_the_program_left_beside_its_files(self):
        # Plain or with constants, the program that wrote the files replaces
        # the one a run before left there.
        def with_a_variants_program(clone):
            with open(os.path.join(os.path.dirname(clone), "tarvex_poisson"), "w") as f:
                f.write("a variant's program")

        for arguments in ((), ("EPS=0.02",)):
            with self.subTest(arguments=arguments):
                status, stderr, log = self.run_script("run.sh", System(),
                                                      prepare=with_a_variants_program,
                                                      arguments=arguments)
                self.assertEqual((status, stderr, log[-1]), (0, "", "tarvex_poisson"), log)
                with open(os.path.join(self.here, "tarvex_poisson")) as f:
                    self.assertTrue(f.read().endswith(textwrap.dedent(STAND_INS["program"])))
                self.assertEqual([n for n in os.listdir(self.here) if n.startswith(".")], [])

    def test_a_system_without_gnus_nproc_and_flock(self):
        # Without nproc, all cores online, or one where getconf is missing
        # too; without flock, where nothing installs it, one line.
        other = 'NAME="Fedora Linux"\nID=fedora\n'
        status, stderr, log = self.run_script("run.sh", System(os_release=other, apt=False,
                                                               without=("nproc", "flock")))
        self.assertEqual((status, stderr), (0, ""), log)
        self.assertIn(" -j 1", next(line for line in log if line.startswith("cmake --build")))
        status, stderr, log = self.run_script("run.sh", System(os_release=other, apt=False,
                                                               without=("nproc", "flock")),
                                              arguments=("EPS=0.02",))
        self.assertEqual((status, stderr), (1, "run.sh: cannot set up: flock not found; install "
                                               "it with this system's tools\n"), log)
        self.assertNotIn("tarvex_poisson", os.listdir(self.here))

    def test_constants_that_cannot_be_built(self):
        # One line and status 2, before anything is asked, set up or built;
        # the files here stay as they were.
        listed = ("X_DOMAIN_LEFT, X_DOMAIN_RIGHT, V_DOMAIN_LEFT, V_DOMAIN_RIGHT, EPS, WAVE_NR, NV, "
                  "GLOBAL_REFINEMENT, FE_DEGREE")
        count = "is not an unsigned integer (0 to 4294967295, without a leading zero)"
        real = "is not a double (such as 0.02, -6, 1e6, without a leading zero)"
        for arguments, message in (
                (("DIMENSION=2",), f"DIMENSION is not one of the constants that may be given: {listed}"),
                (("eps=0.02",), f"eps is not one of the constants that may be given: {listed}"),
                (("NV=-5",), f"NV=-5 {count}"),
                (("FE_DEGREE=2.5",), f"FE_DEGREE=2.5 {count}"),
                (("NV=010",), f"NV=010 {count}"),
                (("NV=4294967296",), f"NV=4294967296 {count}"),
                (("EPS=abc",), f"EPS=abc {real}"),
                (("EPS=",), f"EPS='' {real}"),
                (("EPS=0.02;",), f"EPS=0.02\\; {real}"),
                (("EPS='0.02'",), f"EPS=\\'0.02\\' {real}"),
                (("EPS=0.02 1",), f"EPS=0.02\\ 1 {real}"),
                (("EPS=$(id)",), f"EPS=\\$\\(id\\) {real}"),
                # By the value C++ reads, not the exponent's digits.
                (("EPS=1e400",), "EPS=1e400 is beyond the range of a double: C++ reads it as "
                                 "infinity"),
                (("EPS=2e308",), "EPS=2e308 is beyond the range of a double: C++ reads it as "
                                 "infinity"),
                (("WAVE_NR=1000e306",), "WAVE_NR=1000e306 is beyond the range of a double: C++ "
                                        "reads it as infinity"),
                (("EPS=1e-400",), "EPS=1e-400 is below the range of a double: C++ reads it as 0"),
                (("FE_DEGREE=0",), "FE_DEGREE=0 is no degree of Lagrange elements: FE_Q takes 1 "
                                   "or more"),
                (("V_DOMAIN_LEFT=6", "V_DOMAIN_RIGHT=-6"),
                 "V_DOMAIN_LEFT=6.0 lies above V_DOMAIN_RIGHT=-6.0: the velocity interval runs "
                 "from its left end up"),
                (("V_DOMAIN_LEFT=7",), "V_DOMAIN_LEFT=7.0 lies above V_DOMAIN_RIGHT=6.0: the "
                                       "velocity interval runs from its left end up"),
                (("GLOBAL_REFINEMENT=40",), "GLOBAL_REFINEMENT=40 with FE_DEGREE=3 makes 2^40 "
                                            "cells of degree 3, more degrees of freedom than "
                                            "deal.II's 32-bit indices number"),
                # This system has 102.4 GB: 2^26 cells of degree 3 need more.
                (("GLOBAL_REFINEMENT=26",), "GLOBAL_REFINEMENT=26 with FE_DEGREE=3 needs about "
                                            "113.5 GB for its mesh and matrices, more than the "
                                            "102.4 GB of this machine's memory"),
                (("EPS=00.5",), f"EPS=00.5 {real}"),
                (("XEPS=1",), f"XEPS is not one of the constants that may be given: {listed}"),
                (("NV2=1",), f"NV2 is not one of the constants that may be given: {listed}"),
                (("EPS=0.02", "NV=10", "EPS=0.03"), "EPS is given twice"),
                (("a b",), "a\\ b is not NAME=VALUE"),
                (("EPS",), "EPS is not NAME=VALUE"),
                (("--help",), "--help is not NAME=VALUE")):
            with self.subTest(arguments=arguments):
                def with_files(clone):
                    with open(os.path.join(os.path.dirname(clone), "density.vtk"), "w") as f:
                        f.write("a run's")

                status, stderr, log = self.run_script("run.sh", System(), prepare=with_files,
                                                      arguments=arguments)
                self.assertEqual((status, stderr, log), (2, f"run.sh: {message}\n", []))
                self.assertNotIn("tarvex_poisson", os.listdir(self.here))
                with open(os.path.join(self.here, "density.vtk")) as f:
                    self.assertEqual(f.read(), "a run's")
                self.assertFalse(os.path.exists(os.path.join(self.clone, "build", "constants")))

    def test_a_mesh_refused_where_it_cannot_fit_the_memory(self):
        # 2^25 cells of degree 3 are taken for 2^25 (1500 + 12 * 16) bytes,
        # 55 443 456 kB: just within a machine of that memory in all, just
        # past one of a kB less.
        for total_kb, fits in ((55443456, True), (55443455, False)):
            with self.subTest(total_kb=total_kb):
                status, stderr, log = self.run_script(
                    "run.sh", System(memory_kb=total_kb - 1000),
                    arguments=("GLOBAL_REFINEMENT=25",))
                if fits:
                    self.assertEqual((status, stderr), (0, ""), log)
                else:
                    self.assertEqual((status, log), (2, []))
                    self.assertTrue(stderr.startswith("run.sh: GLOBAL_REFINEMENT=25 with "
                                                      "FE_DEGREE=3 needs about 56.8 GB"), stderr)

    def test_other_constants_built_with_the_clones_choices(self):
        # A clone whose build/ was configured with a deal.II and a compiler
        # of the user's: a first build of other constants takes them, with
        # nothing named again; one configured before keeps its own.
        own = os.path.join(tempfile.mkdtemp(), "deal.II")
        self.addCleanup(shutil.rmtree, os.path.dirname(own))
        os.mkdir(own)

        def configured_with_own(clone):
            with open(os.path.join(clone, "build", "CMakeCache.txt"), "w") as f:
                f.write(f"deal.II_DIR:PATH={own}\nCMAKE_CXX_COMPILER:STRING=clang++\n")

        status, stderr, log = self.run_script(
            "run.sh", System(commands=("cmake", "make", "clang++")), prepare=configured_with_own,
            arguments=("EPS=0.02",))
        self.assertEqual((status, stderr), (0, ""), log)
        line = configure_line(log)
        self.assertIn(os.path.join(self.clone, "build", "constants", "EPS=0.02"), line)
        for argument in (f"-Ddeal.II_DIR={own}", "-DCMAKE_CXX_COMPILER=clang++"):
            self.assertIn(" " + argument + " ", line + " ")
        self.assertFalse(any("afresh" in line for line in log), log)

    def test_one_build_for_each_program(self):
        # Keyed by the values as C++ reads them, in their shortest form; a
        # constant of the source's own value is no constant of the build's.
        for arguments, build in ((("EPS=0.050",), "constants/EPS=0.05"),
                                 # The largest count; an exponent of many digits.
                                 (("NV=4294967295",), "constants/NV=4294967295"),
                                 (("EPS=0.5e0000000000000000001",), "constants/EPS=5.0"),
                                 (("EPS=5e-2", "NV=1000"), "constants/EPS=0.05"),
                                 (("WAVE_NR=1e6", "V_DOMAIN_LEFT=-6"), "constants/WAVE_NR=1e6"),
                                 (("X_DOMAIN_LEFT=-0.0",), "constants/X_DOMAIN_LEFT=-0.0"),
                                 (("EPS=0.01", "FE_DEGREE=3"), "")):
            with self.subTest(arguments=arguments):
                status, stderr, log = self.run_script("run.sh", System(), arguments=arguments)
                self.assertEqual((status, stderr), (0, ""), log)
                line = configure_line(log)
                self.assertIn(f" -B {os.path.join(self.clone, 'build', build)} ".replace("/ ", " "),
                              line + " ")
                value = build.partition("/")[2]
                if value:
                    self.assertIn(f" -DTARVEX_POISSON_CONSTANTS={value} ", line + " ")
                else:
                    self.assertNotIn("TARVEX_POISSON_CONSTANTS", line)

    def test_a_clone_the_user_cannot_write_to(self):
        def read_only(clone):
            os.chmod(os.path.join(clone, "build"), 0o555)
            self.addCleanup(os.chmod, os.path.join(clone, "build"), 0o755)

        # root writes anywhere by its capabilities: run it without any. It
        # stays the owner of the clone, wherever that lies.
        command = ()
        if os.geteuid() == 0:
            command = (shutil.which("setpriv"), "--inh-caps=-all", "--bounding-set=-all")
        # Each script names the commands that do what it does, the paths
        # quoted as a shell takes them.
        # run.sh's constants go into its command.
        for script, arguments, directory, commands in (
                ("run.sh", (), "", [["cmake", "-S", "{clone}", "-B", "DIRECTORY"],
                                    ["cmake", "--build", "DIRECTORY"],
                                    ["make", "-C", "DIRECTORY", "run"]]),
                ("run.sh", ("WAVE_NR=1e6", "EPS=0.02"), "constants/EPS=0.02,WAVE_NR=1e6",
                 [["cmake", "-S", "{clone}", "-B", "DIRECTORY",
                   "-DTARVEX_POISSON_CONSTANTS=EPS=0.02;WAVE_NR=1e6"],
                  ["cmake", "--build", "DIRECTORY"],
                  ["make", "-C", "DIRECTORY", "run"]]),
                ("test.sh", (), "", [["cmake", "-S", "{clone}", "-B", "DIRECTORY",
                                      "-DTARVEX_POISSON_TESTS=ON"],
                                     ["cmake", "--build", "DIRECTORY"],
                                     ["cd", "DIRECTORY", "&&", "ctest"]])):
            with self.subTest(script, arguments=arguments):
                status, stderr, log = self.run_script(script, System(), prepare=read_only,
                                                      command=command, arguments=arguments)
                self.assertEqual(status, 1)
                (line,) = stderr.splitlines()
                head, suggested = line.split("; build elsewhere with ")
                build = os.path.join(self.clone, "build")
                self.assertEqual(shlex.split(head.split(": ", 1)[1]),
                                 ["cannot", "build", "in", os.path.join(build, directory)
                                  .rstrip("/") + ":", build, "is", "not", "writable", "by",
                                  "you"])
                suggested = suggested.split(", as doc/setup.md says")[0]
                listed = [shlex.split(part) for part in
                          suggested.replace(" and ", ", ").split(", ")]
                self.assertEqual(listed, [[word.format(clone=self.clone) for word in c]
                                          for c in commands])
                self.assertEqual(log, [])

    def test_the_users_choices_carried_through(self):
        # A build/ configured before, run again in a new shell with nothing
        # named: its deal.II and compiler are kept, and nothing is
        # configured afresh. Another deal.II named: afresh, the compiler
        # kept. Another compiler named: afresh. The cores this process may
        # use (taskset), not the machine's. run.sh asks the plot's own
        # Python, not the tests'.
        own = os.path.join(tempfile.mkdtemp(), "deal.II")
        self.addCleanup(shutil.rmtree, os.path.dirname(own))
        os.mkdir(own)

        def configured_with(compiler):
            def prepare(clone):
                with open(os.path.join(clone, "build", "CMakeCache.txt"), "w") as f:
                    f.write(f"deal.II_DIR:PATH={own}\nCMAKE_CXX_COMPILER:STRING={compiler}\n")
            return prepare

        with_clang = ("cmake", "make", "clang++")
        for case, system, prepare, configure, afresh in (
                ("nothing named", System(commands=with_clang, libraries=("libgtest-dev",)),
                 configured_with("clang++"), [f"-Ddeal.II_DIR={own}", "-DCMAKE_CXX_COMPILER=clang++"],
                 None),
                ("another deal.II named", System(commands=with_clang, deal_ii_dir=OWN),
                 configured_with("clang++"), ["-DCMAKE_CXX_COMPILER=clang++"],
                 f"build/ was configured with the deal.II in {own}; configuring it afresh "
                 "with the one in {deal_ii}"),
                ("the compiler the cache holds named by its full path",
                 System(commands=with_clang, libraries=("libgtest-dev",),
                        environment=dict(CXX="{bin}/clang++")),
                 configured_with("clang++"), [f"-Ddeal.II_DIR={own}", "-DCMAKE_CXX_COMPILER=clang++"],
                 None),
                ("another compiler named",
                 System(commands=("cmake", "make", "g++", "clang++"),
                        libraries=("libgtest-dev",), environment=dict(CXX="g++")),
                 configured_with("clang++"), [f"-Ddeal.II_DIR={own}", "-DCMAKE_CXX_COMPILER=g++"],
                 "build/ was configured with the compiler clang++; configuring it afresh with "
                 "g++, which CXX names")):
            for script in ("run.sh", "test.sh"):
                with self.subTest(case, script=script):
                    status, stderr, log = self.run_script(script, system, prepare)
                    self.assertEqual((status, stderr), (0, ""), log)
                    self.assertFalse(any(line.startswith("apt-get") for line in log), log)
                    line = configure_line(log)
                    for argument in configure:
                        self.assertIn(" " + argument.format(deal_ii=self.deal_ii_dir), line)
                    told = [line for line in log if "afresh" in line]
                    self.assertEqual(told, [f"{script}: " + afresh.format(deal_ii=self.deal_ii_dir)]
                                     if afresh else [])

        cpus = sorted(os.sched_getaffinity(0))[:2]
        if len(cpus) == 2:
            taskset = (shutil.which("taskset"), "-c", ",".join(map(str, cpus)))
            for script in ("run.sh", "test.sh"):
                with self.subTest("taskset", script=script):
                    status, stderr, log = self.run_script(script, System(), command=taskset)
                    self.assert_built_and_ran(script, status, stderr, log, cores=2)

        status, stderr, log = self.run_script("run.sh", System(own_python=True))
        self.assert_built_and_ran("run.sh", status, stderr, log)



class Scan(_Scripts):
    """scan.sh: the points of a scan built side by side, here or as a Slurm job array."""

    def test_a_scan_of_every_combination(self):
        # A folder a point, named by its constants, with its program beside
        # its files and run.sh's output; when the output is not a terminal,
        # the closing line alone.
        status, stderr, log = self.run_script(
            "scan.sh", System(), arguments=("EPS=0.01,0.020", "WAVE_NR=0.5,1e6"))
        self.assertEqual((status, stderr), (0, ""), log)
        points = ["EPS=0.01,WAVE_NR=0.5", "EPS=0.01,WAVE_NR=1e6", "EPS=0.02,WAVE_NR=0.5",
                  "EPS=0.02,WAVE_NR=1e6"]
        self.assertEqual(self.folders(), points)
        for point in points:
            self.assertEqual(sorted(os.listdir(os.path.join(self.here, point))),
                             ["run.log", "tarvex_poisson"])
        told = [line for line in log if line.startswith("scan.sh:")]
        self.assertEqual(len(told), 1, log)
        self.assertRegex(told[0], r"^scan\.sh: 4 points in [0-9]+ s: 0 built, 4 reused; 0 failed$")
        # Each point built once, in run.sh's build directory: the source's
        # own values in build/ itself.
        builds = sorted(line.split("--build ")[1].split(" -j")[0] for line in log
                        if line.startswith("cmake --build"))
        self.assertEqual([os.path.relpath(b, os.path.join(self.clone, "build")) for b in builds],
                         [".", "constants/EPS=0.02", "constants/EPS=0.02,WAVE_NR=1e6",
                          "constants/WAVE_NR=1e6"])

    def test_a_scan_refused_before_anything_is_built(self):
        real = "is not a double (such as 0.02, -6, 1e6, without a leading zero)"
        for arguments, message in (
                (("EPS=0.01,,0.02",), "EPS=0.01,,0.02 has an empty value"),
                (("EPS=0.01,",), "EPS=0.01, has an empty value"),
                (("EPS=0.05,0.050",), "EPS=0.05,0.050 gives the value 0.05 twice"),
                (("EPS=0.02,abc",), f"EPS=abc {real}"),
                (("NV=1,2", "NV=3"), "NV is given twice"),
                # A point's constants together.
                (("V_DOMAIN_LEFT=0,7",), "V_DOMAIN_LEFT=7.0 lies above V_DOMAIN_RIGHT=6.0: the "
                                         "velocity interval runs from its left end up"),
                ((), "name the values to scan: NAME=VALUE,VALUE... (scan.sh EPS=0.01,0.02)")):
            with self.subTest(arguments=arguments):
                status, stderr, log = self.run_script("scan.sh", System(), arguments=arguments)
                self.assertEqual((status, stderr, log), (2, f"scan.sh: {message}\n", []))
                self.assertEqual(self.folders(), [])

    def test_one_points_failure_is_that_points(self):
        status, stderr, log = self.run_script("scan.sh", System(),
                                              arguments=("GLOBAL_REFINEMENT=7,10,9",))
        self.assertEqual((status, stderr), (1, ""), log)
        told = [line for line in log if line.startswith("scan.sh:")]
        self.assertEqual(len(told), 2, told)
        self.assertRegex(told[0], r"^scan\.sh: \[2/3\] GLOBAL_REFINEMENT=10: reused, [0-9]+ s, "
                                  r"status 1 \(its output: GLOBAL_REFINEMENT=10/run\.log\)$")
        self.assertRegex(told[1], r"^scan\.sh: 3 points in [0-9]+ s: 0 built, 3 reused; 1 failed: "
                                  r"GLOBAL_REFINEMENT=10$")
        with open(os.path.join(self.here, "GLOBAL_REFINEMENT=10", "run.log")) as f:
            self.assertIn("Iterative method reported convergence failure", f.read())
        self.assertIn("tarvex_poisson", os.listdir(os.path.join(self.here, "GLOBAL_REFINEMENT=9")))

    def test_a_scan_builds_side_by_side_within_the_memory(self):
        # 2.7 GB: two compiles of 1.3 GB at a time, never more, on any
        # number of cores; each point's build one compile.
        status, stderr, log = self.run_script(
            "scan.sh", System(memory_kb=2_700_000, environment=dict(BUILD_SECONDS="1")),
            arguments=("EPS=0.02,0.03,0.04,0.05",))
        self.assertEqual((status, stderr), (0, ""), log)
        running = most = 0
        for line in log:
            if line.startswith("cmake --build"):
                self.assertIn(" -j 1 ", line + " ")
                running += 1
            elif line.startswith("built "):
                running -= 1
            most = max(most, running)
        self.assertEqual(most, 2)

    def test_a_scan_on_a_terminal_tells_each_point(self):
        try:
            for descriptor in os.openpty():
                os.close(descriptor)
        except OSError as e:
            self.skipTest(f"no terminal to run it on: {e}")
        spawn = (sys.executable, "-c",
                 "import os, pty, sys; sys.exit(os.waitstatus_to_exitcode(pty.spawn(sys.argv[1:])))")
        status, stderr, log = self.run_script("scan.sh", System(), command=spawn,
                                              arguments=("EPS=0.02,0.03",))
        self.assertEqual(status, 0, log)
        told = [line.rstrip("\r") for line in log if line.startswith("scan.sh:")]
        self.assertEqual(told[0], "scan.sh: 2 points, 2 at a time")
        self.assertEqual(sorted(re.sub(r"[0-9]+ s", "N s", line) for line in told[1:3]),
                         ["scan.sh: [1/2] EPS=0.02: reused, N s, status 0",
                          "scan.sh: [2/2] EPS=0.03: reused, N s, status 0"])
        self.assertRegex(told[3], r"^scan\.sh: 2 points in")

    def test_a_scan_as_a_slurm_job_array(self):
        # The array written, one task a point with one core and a compile's
        # memory, and submitted where sbatch is; each task runs its point.
        for slurm in (True, False):
            with self.subTest(slurm=slurm):
                status, stderr, log = self.run_script(
                    "scan.sh", System(slurm=slurm),
                    arguments=("--slurm", "EPS=0.02,0.03", "WAVE_NR=0.5,1.0,2.0"))
                array = os.path.join(self.here, "tarvex_poisson_scan.sbatch")
                with open(array) as f:
                    script = f.read()
                for line in ("#SBATCH --array=1-6", "#SBATCH --cpus-per-task=1",
                             "#SBATCH --mem=1500M", f"cd {shlex.quote(self.here)}"):
                    self.assertIn(line + "\n", script)
                self.assertIn("/scan.sh --point \"$SLURM_ARRAY_TASK_ID\" EPS=0.02\\,0.03 "
                              "WAVE_NR=0.5\\,1.0\\,2.0\n", script.replace("'", ""))
                if slurm:
                    self.assertEqual((status, stderr), (0, ""), log)
                    self.assertEqual(log, ["sbatch tarvex_poisson_scan.sbatch",
                                           "Submitted batch job 7"])
                else:
                    self.assertEqual((status, stderr), (1, "scan.sh: sbatch not found: "
                                     "tarvex_poisson_scan.sbatch is written; submit it on the "
                                     "cluster with sbatch tarvex_poisson_scan.sbatch\n"))
                self.assertEqual(self.folders(), [])
        status, stderr, log = self.run_script(
            "scan.sh", System(), arguments=("--point", "5", "EPS=0.02,0.03", "WAVE_NR=0.5,1.0,2.0"))
        self.assertEqual((status, stderr), (0, ""), log)
        self.assertEqual(self.folders(), ["EPS=0.03,WAVE_NR=1.0"])
        self.assertRegex(log[-1], r"^\[5/6\] EPS=0.03,WAVE_NR=1.0: reused, [0-9]+ s, status 0$")


if __name__ == "__main__":
    unittest.main()
