"""What the set-up scripts ask of apt, decided without touching the machine:
run.sh and test.sh run from a copy of the clone, with stand-ins for
dpkg-query, apt-get, sudo and the build tools first on PATH, and fake Python
modules on PYTHONPATH in place of what the machine has."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")

# Each stand-in appends its command line to $LOG. dpkg-query knows the
# packages in $INSTALLED; apt-get would remove $REMOVED to install $CONFLICTING.
STAND_INS = {
    "dpkg-query": """
        echo "dpkg-query $*" >> "$LOG"
        for package in $INSTALLED; do
          [ "$package" = "${@: -1}" ] && { printf 'install ok installed'; exit 0; }
        done
        exit 1
    """,
    "apt-get": """
        echo "apt-get $*" >> "$LOG"
        case " $* " in *" install "*)
          for package in $CONFLICTING; do
            case " $* " in *" $package "*)
              case " $* " in
                *" -s "*) echo "Remv $REMOVED [5.11.0]" ;;
                *" --no-remove "*) echo "E: Packages need to be removed but remove is disabled." >&2
                                   exit 100 ;;
                *) echo "Removing $REMOVED" >> "$LOG" ;;
              esac ;;
            esac
          done ;;
        esac
        exit 0
    """,
    "sudo": 'echo "sudo $*" >> "$LOG"; exec "$@"',
    "cmake": 'echo "cmake $*" >> "$LOG"',
    "ctest": 'echo "ctest $*" >> "$LOG"',
}

EVERYTHING = ("cmake g++ make libdeal.ii-dev mold python3-numpy python3-vtk9 "
              "python3-matplotlib googletest libgtest-dev libbenchmark-dev")


class Setup(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)
        clone = os.path.join(self.root, "clone")
        os.makedirs(os.path.join(clone, "scripts"))
        os.makedirs(os.path.join(clone, "build"))
        for name in ("run.sh", "test.sh", "scripts/common.sh"):
            shutil.copy(os.path.join(TOP, name), os.path.join(clone, name))
        self.clone = clone
        self.log = os.path.join(self.root, "log")
        open(self.log, "w").close()

        bin_directory = os.path.join(self.root, "bin")
        os.mkdir(bin_directory)
        for name, script in STAND_INS.items():
            self.stand_in(os.path.join(bin_directory, name), script)
        self.stand_in(os.path.join(clone, "build", "tarvex_poisson"),
                      'echo tarvex_poisson >> "$LOG"')
        self.path = bin_directory + ":" + os.environ["PATH"]

    def release(self, os_release):
        """The scripts read which release this is from os_release."""
        common = os.path.join(self.clone, "scripts", "common.sh")
        with open(common) as f:
            script = f.read()
        lines = [line for line in script.splitlines() if line.startswith("os_release=")]
        self.assertEqual(len(lines), 1, "common.sh names os-release once")
        with open(common, "w") as f:
            f.write(script.replace(lines[0], "os_release=" + os_release))

    @staticmethod
    def stand_in(path, script):
        with open(path, "w") as f:
            f.write("#!/bin/bash\n" + textwrap.dedent(script))
        os.chmod(path, 0o755)

    def python_modules(self, importable, broken=()):
        """A directory of modules for PYTHONPATH: the importable ones import,
        the broken ones fail to, as a missing module does."""
        directory = os.path.join(self.root, "python")
        os.makedirs(directory, exist_ok=True)
        for name in importable:
            open(os.path.join(directory, name + ".py"), "w").close()
        for name in broken:
            with open(os.path.join(directory, name + ".py"), "w") as f:
                f.write("raise ImportError('absent')\n")
        return directory

    def run_script(self, script, installed=EVERYTHING, broken_modules=(),
                   conflicting="", deal_ii_dir=None):
        modules = {"vtk", "numpy", "matplotlib"} - set(broken_modules)
        env = dict(os.environ, PATH=self.path, LOG=self.log, INSTALLED=installed,
                   CONFLICTING=conflicting, REMOVED="python3-paraview",
                   PYTHONPATH=self.python_modules(modules, broken_modules))
        env.pop("DEAL_II_DIR", None)
        if deal_ii_dir:
            env["DEAL_II_DIR"] = deal_ii_dir
        result = subprocess.run([os.path.join(self.clone, script)], cwd=self.root, env=env,
                                capture_output=True, text=True, timeout=120)
        with open(self.log) as f:
            return result, f.read().splitlines()

    @staticmethod
    def installs(log):
        return [line.split() for line in log
                if line.startswith("apt-get install") and " -s " not in line]

    def test_what_is_asked_of_apt(self):
        # (case, missing packages, broken Python modules, DEAL_II_DIR, packages asked for)
        cases = [
            ("everything present", "", (), None, None),
            ("a package missing", "g++", (), None, ["g++"]),
            ("VTK importable, python3-vtk9 not installed", "python3-vtk9", (), None, None),
            ("VTK not importable", "python3-vtk9", ("vtk",), None, ["python3-vtk9"]),
            ("own deal.II, Debian's absent", "libdeal.ii-dev mold", (), "/opt/deal.II", None),
            ("own deal.II, a compiler missing", "libdeal.ii-dev mold g++", (), "/opt/deal.II",
             ["g++"]),
        ]
        for case, missing, broken, deal_ii_dir, asked in cases:
            for script in ("run.sh", "test.sh"):
                with self.subTest(case, script=script):
                    open(self.log, "w").close()
                    installed = " ".join(p for p in EVERYTHING.split() if p not in missing.split())
                    result, log = self.run_script(script, installed, broken,
                                                  deal_ii_dir=deal_ii_dir)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stderr, "")
                    installs = self.installs(log)
                    if asked is None:
                        self.assertFalse(any(line.startswith("apt-get") for line in log), log)
                    else:
                        self.assertEqual(len(installs), 1, log)
                        self.assertIn("--no-remove", installs[0])
                        self.assertNotIn("--allow-downgrades", installs[0])
                        self.assertEqual([p for p in installs[0] if not p.startswith("-")],
                                         ["apt-get", "install"] + asked)
                    self.assertTrue(any(line.startswith("cmake --build") for line in log))

    def test_what_each_release_asks_for(self):
        # Nothing installed: everything is asked for, mold exactly where
        # Debian's deal.II is 9.6 or newer (Debian 13 on, and sid).
        program = ["cmake", "g++", "make", "libdeal.ii-dev"]
        plot = ["python3-numpy", "python3-vtk9", "python3-matplotlib"]
        tests = ["googletest", "libgtest-dev", "libbenchmark-dev"]
        releases = {
            "Debian 12": ('VERSION_ID="12"\nVERSION_CODENAME=bookworm\n', program),
            "Debian 13": ('VERSION_ID="13"\nVERSION_CODENAME=trixie\n', program + ["mold"]),
            "sid": ('PRETTY_NAME="Debian GNU/Linux trixie/sid"\nVERSION_CODENAME=trixie\n',
                    program + ["mold"]),
        }
        for release, (os_release, needed) in releases.items():
            path = os.path.join(self.root, "os-release")
            with open(path, "w") as f:
                f.write('NAME="Debian GNU/Linux"\nID=debian\n' + os_release)
            self.release(path)
            for script, asked in (("run.sh", [needed, plot]),
                                  ("test.sh", [needed + plot + tests])):
                with self.subTest(release, script=script):
                    open(self.log, "w").close()
                    result, log = self.run_script(script, installed="",
                                                  broken_modules=("vtk", "numpy", "matplotlib"))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual([[p for p in line if not p.startswith("-")][2:]
                                      for line in self.installs(log)], asked)

    def test_a_package_apt_would_remove_something_for(self):
        # test.sh needs it: one line, nothing installed, nothing built.
        result, log = self.run_script("test.sh", broken_modules=("vtk",),
                                      conflicting="python3-vtk9")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.splitlines(), [
            "test.sh: cannot set up: python3-vtk9 would remove the installed "
            "python3-paraview; nothing was installed"])
        self.assertEqual(self.installs(log), [])
        self.assertFalse(any(line.startswith(("cmake", "ctest", "Removing")) for line in log),
                         log)

        # run.sh builds and runs the program all the same, and says what the
        # plot lacks.
        open(self.log, "w").close()
        result, log = self.run_script("run.sh", broken_modules=("vtk",),
                                      conflicting="python3-vtk9")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr.splitlines(), [
            "run.sh: tools/plot_fields.py will not work until python3-vtk9 is installed: "
            "python3-vtk9 would remove the installed python3-paraview; nothing was installed"])
        self.assertEqual(self.installs(log), [])
        self.assertFalse(any(line.startswith("Removing") for line in log), log)
        self.assertTrue(any(line.startswith("cmake --build") for line in log))
        self.assertEqual(log[-1], "tarvex_poisson")


if __name__ == "__main__":
    unittest.main()
