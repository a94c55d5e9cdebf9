"""The build as a deal.II user meets it: what it asks of the deal.II it
finds, and make run."""

import os
import shutil
import subprocess
import tempfile
import textwrap
import time
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
BUILD = os.environ["TARVEX_POISSON_BUILD"]


def release_only_deal_ii(root):
    """A deal.II configuration as an installation built Release only
    reports itself, with whatever its macros need to configure."""
    deal_ii = os.path.join(root, "deal.II")
    os.mkdir(deal_ii)
    with open(os.path.join(deal_ii, "deal.IIConfigVersion.cmake"), "w") as f:
        f.write('set(PACKAGE_VERSION "9.6.0")\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n')
    with open(os.path.join(deal_ii, "deal.IIConfig.cmake"), "w") as f:
        f.write(textwrap.dedent(f"""\
            set(DEAL_II_VERSION "9.6.0")
            set(DEAL_II_PATH "{deal_ii}")
            set(DEAL_II_BUILD_TYPE "Release")
            set(DEAL_II_BUILD_TYPES "RELEASE")
            macro(deal_ii_initialize_cached_variables)
            endmacro()
            macro(deal_ii_setup_target target)
            endmacro()
            """))
    return deal_ii


def assert_refused_for_no_debug_library(test, stderr, deal_ii):
    message = " ".join(stderr.split())
    test.assertIn(f"*** deal.II 9.6.0 in {deal_ii} has no debug library "
                  "(it was built as Release). ***", message)
    test.assertIn("needs deal.II's debug library", message)
    test.assertIn("-DCMAKE_BUILD_TYPE=DebugRelease", message)


class Build(unittest.TestCase):
    def test_a_deal_ii_without_its_debug_library_stops_the_configuration(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        deal_ii = release_only_deal_ii(root)
        env = dict(os.environ)
        env.pop("DEAL_II_DIR", None)
        result = subprocess.run(["cmake", "-S", TOP, "-B", os.path.join(root, "build"),
                                 "-DDEAL_II_DIR=" + deal_ii],
                                env=env, capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        assert_refused_for_no_debug_library(self, result.stderr, deal_ii)

    def test_run_sh_uses_the_deal_ii_named_over_the_one_build_was_configured_with(self):
        # A copy of the clone whose build/ is configured with this machine's
        # deal.II; then DEAL_II_DIR names another, which refuses to be
        # built against: the refusal shows that it is the one configured.
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        clone = os.path.join(root, "clone")
        shutil.copytree(TOP, clone, ignore=shutil.ignore_patterns(".git", "build", "build-*"))
        env = dict(os.environ)
        env.pop("DEAL_II_DIR", None)
        subprocess.run(["cmake", "-S", clone, "-B", os.path.join(clone, "build")], env=env,
                       check=True, capture_output=True, timeout=300)
        deal_ii = release_only_deal_ii(root)
        result = subprocess.run([os.path.join(clone, "run.sh")], cwd=root,
                                env=dict(env, DEAL_II_DIR=deal_ii),
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 1, result.stdout)
        self.assertIn(f"run.sh: build/ was configured with the deal.II in ", result.stdout)
        self.assertIn(f"; configuring it afresh with the one in {deal_ii}\n", result.stdout)
        assert_refused_for_no_debug_library(self, result.stderr, deal_ii)
        self.assertNotIn("density.vtk", os.listdir(root))

    def test_make_run_runs_the_program_in_the_build_directory(self):
        started = time.time()
        result = subprocess.run(["cmake", "--build", BUILD, "--target", "run"],
                                capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in ("density.vtk", "electric_field.vtk"):
            self.assertGreaterEqual(os.stat(os.path.join(BUILD, name)).st_mtime, started - 1,
                                    name)


if __name__ == "__main__":
    unittest.main()
