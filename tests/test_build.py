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


class Build(unittest.TestCase):
    def test_a_deal_ii_without_its_debug_library_stops_the_configuration(self):
        # A deal.II configuration as an installation built Release only
        # reports itself, with whatever its macros need to configure.
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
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
        env = dict(os.environ)
        env.pop("DEAL_II_DIR", None)
        result = subprocess.run(["cmake", "-S", TOP, "-B", os.path.join(root, "build"),
                                 "-DDEAL_II_DIR=" + deal_ii],
                                env=env, capture_output=True, text=True, timeout=300)
        self.assertNotEqual(result.returncode, 0, result.stdout)
        message = " ".join(result.stderr.split())
        self.assertIn(f"*** deal.II 9.6.0 in {deal_ii} has no debug library "
                      "(it was built as Release). ***", message)
        self.assertIn("needs deal.II's debug library", message)
        self.assertIn("-DCMAKE_BUILD_TYPE=DebugRelease", message)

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
