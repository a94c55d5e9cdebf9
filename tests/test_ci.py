# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""The checks by which CI's lanes make sure they test what they say
(.ci/checks.sh), run on stand-ins for what each lane meets: a compiler
script that prints a version, a configuration's log, a folder with or
without the host's builds, sbatch's output, a mount table. Each must pass
what its lane should see, and refuse the rest with its status and one line
on standard error."""

import os
import re
import subprocess
import tempfile
import shutil
import unittest

TOP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
CHECKS = os.path.join(TOP, ".ci", "checks.sh")
# The tests' build, whose tests ctest finds.
BUILD = os.environ["TARVEX_POISSON_BUILD"]

# A configuration's log as CMake and the project's deal.II line write it, in
# the clang lane's tree, whose path names clang whichever compiler ran.
CONFIGURE_LOG = """\
-- The CXX compiler identification is {name} {version}
-- Detecting CXX compiler ABI info - done
-- Check for working CXX compiler: {compiler} - skipped
-- deal.II 9.4.1 in /usr/share/cmake/deal.II, linked through its debug library (deal_II.g), \
compiled with {name} {version} ({compiler})
-- Configuring done
-- Generating done
-- Build files have been written to: /work/tarvex_poisson/build-clang/build
"""


class Checks(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, self.root)

    def file(self, name, text="", mode=0o644):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def assert_checks(self, cases):
        """Each case: (case, the check, its arguments, its standard input,
        what it prints on a pass, or on standard error on a refusal, with
        True for a pass)."""
        for case, check, arguments, given, passes, told in cases:
            with self.subTest(case):
                result = subprocess.run(["bash", "-c", '. "$0" && "$@"', CHECKS, check,
                                         *arguments], input=given, capture_output=True,
                                        text=True, timeout=300)
                if passes:
                    self.assertEqual((result.returncode, result.stderr), (0, ""))
                    if told is not None:
                        self.assertEqual(result.stdout, told)
                else:
                    self.assertEqual((result.returncode, result.stdout, result.stderr),
                                     (1, "", told + "\n"))

    def test_which_compiler_ran(self):
        def log(name, version, compiler, deal_ii_line=True):
            text = CONFIGURE_LOG.format(name=name, version=version, compiler=compiler)
            if not deal_ii_line:
                text = "".join(line for line in text.splitlines(True)
                               if not line.startswith("-- deal.II "))
            return self.file(f"{name}-{deal_ii_line}.log", text)

        def compiler(name, version_line):
            return self.file(name, f'#!/bin/sh\n[ "$1" = --version ] && echo "{version_line}"\n',
                             0o755)

        not_clangs = ("the clang lane's build is not clang's: its configuration names no Clang "
                      "in its deal.II line")
        debian_11 = "g++ (Debian 10.2.1-6) 10.2.1 20210110"
        cases = [
            ("clang's build", "clang_configured",
             [log("Clang", "14.0.6", "/usr/bin/clang++")], None, True, ""),
            ("g++'s build in the clang lane's tree", "clang_configured",
             [log("GNU", "12.2.0", "/usr/bin/c++")], None, False, not_clangs),
            # Clang named by CMake alone: the project's line is what the
            # lane reads.
            ("no deal.II line", "clang_configured",
             [log("Clang", "14.0.6", "/usr/bin/clang++", deal_ii_line=False)], None, False,
             not_clangs),
        ]
        for case, name, version_line, passes in (
                ("Debian 11's g++", "g++", debian_11, True),
                ("Debian 11's g++ as c++", "c++", "c++ (Debian 10.2.1-6) 10.2.1 20210110", True),
                ("Debian 11's g++ 9", "g++-9", "g++-9 (Debian 9.3.0-22) 9.3.0", False),
                ("Debian 12's g++", "g++-12", "g++ (Debian 12.2.0-14) 12.2.0", False),
                ("another g++ 10", "g++-10", "g++ (Ubuntu 10.5.0-1ubuntu1~22.04) 10.5.0", False),
                ("Debian 11's clang", "clang++", "Debian clang version 11.0.1-2", False)):
            path = compiler(name, version_line)
            cases.append((case, "debian_11_compiler", [path], None, passes,
                          "" if passes else f"the Debian 11 lane compiles with {path} "
                          f"({version_line}), not Debian 11's g++ 10"))
        missing = os.path.join(self.root, "nowhere", "g++")
        cases.append(("no compiler there", "debian_11_compiler", [missing], None, False,
                      f"the Debian 11 lane compiles with {missing} (no version), not Debian "
                      "11's g++ 10"))
        self.assert_checks(cases)

    def test_the_debian_11_lanes_own_checks(self):
        # The host's builds as the host and clang lanes leave them, each
        # with the list of its programs; without one, or with a program
        # not built.
        def source(*builds, unbuilt=()):
            tree = tempfile.mkdtemp(dir=self.root)
            for build in builds:
                programs = [os.path.join(tree, build, name) for name in ("tarvex_poisson",
                                                                          "variant")]
                self.file(os.path.join(tree, build, "tests", "plot_fields_environment"),
                          f"TARVEX_POISSON={programs[0]}\nTARVEX_POISSON_VARIANT={programs[1]}\n")
                for program in programs:
                    if os.path.basename(program) not in unbuilt:
                        self.file(program, mode=0o755)
            return tree

        host_builds = ["build", "build-clang/build"]
        first = "run the host and clang lanes first"
        unbuilt = source(*host_builds, unbuilt=("variant",))
        no_tests, one_test, broken = (tempfile.mkdtemp(dir=self.root) for _ in range(3))
        with open(os.path.join(one_test, "CTestTestfile.cmake"), "w") as f:
            f.write("add_test(passes /bin/true)\n")
        with open(os.path.join(broken, "CTestTestfile.cmake"), "w") as f:
            f.write("add_test(passes /bin/true\n")
        plot = os.path.join(self.root, "vlasov_run", "vlasov.png")
        empty = self.file("empty/vlasov.png")
        self.assert_checks([
            ("both builds", "host_builds_present", [source(*host_builds), *host_builds], None,
             True, ""),
            ("no clang build", "host_builds_present", [source("build"), *host_builds], None,
             False, "the Debian 11 lane draws the host's builds, and build-clang/build has "
                    f"none: {first}"),
            ("no host build", "host_builds_present",
             [source("build-clang/build"), *host_builds], None, False,
             f"the Debian 11 lane draws the host's builds, and build has none: {first}"),
            ("a program not built", "host_builds_present", [unbuilt, *host_builds], None,
             False, "the Debian 11 lane draws the host's builds, and build has no "
                    f"TARVEX_POISSON_VARIANT ({os.path.join(unbuilt, 'build', 'variant')}): "
                    f"{first}"),
            ("no plot", "plot_written", [plot], None, False, f"the plot wrote no {plot}"),
            ("an empty plot", "plot_written", [empty], None, False,
             f"the plot wrote an empty {empty}"),
            ("a plot", "plot_written", [self.file("drawn/vlasov.png", "\x89PNG")], None, True,
             ""),
            ("the tests' build", "tests_configured", [BUILD], None, True, None),
            ("no tests configured", "tests_configured", [no_tests], None, False,
             f"ctest finds no tests configured in {no_tests}"),
            ("a ctest without tests", "ctest_without_tests_fails", [no_tests], None, True,
             "a ctest without tests fails, as it should\n"),
            ("a ctest with a test", "ctest_without_tests_fails", [one_test], None, False,
             "a ctest without tests passed"),
        ])
        # Failed otherwise: its output, then the line.
        result = subprocess.run(["bash", "-c", '. "$0" && ctest_without_tests_fails "$1"',
                                 CHECKS, broken], capture_output=True, text=True, timeout=300)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.endswith(
            "\na ctest without tests failed otherwise than for want of tests\n"), result.stderr)

    def test_the_slurm_lanes_job_and_the_roots_mounts(self):
        # sbatch's line names the job; the root is removed only where
        # nothing is mounted inside it.
        root = "/var/cache/tarvex_poisson-ci/bullseye"
        mounts = self.file("mounts", "".join(
            f"{device} {point} {kind} rw 0 0\n" for device, point, kind in (
                ("/dev/sda1", "/", "ext4"), ("proc", "/proc", "proc"),
                ("proc", "/var/cache/tarvex_poisson-ci/trixie/proc", "proc"),
                ("udev", "/var/cache/tarvex_poisson-ci/bullseye-old/dev", "devtmpfs"))))
        mounted = self.file("mounted", f"udev {root}/dev devtmpfs rw 0 0\n")
        not_submitted = "the scan was not submitted"
        self.assert_checks([
            ("submitted", "submitted_job", [], "Submitted batch job 7\n", True, "7\n"),
            ("nothing said", "submitted_job", [], "", False, not_submitted),
            ("refused", "submitted_job", [],
             "sbatch: error: Batch job submission failed: Invalid partition name specified\n",
             False, not_submitted),
            ("no number", "submitted_job", [], "Submitted batch job \n", False, not_submitted),
            ("other roots mounted", "nothing_mounted_under", [root, mounts], None, True, ""),
            ("its /dev bound", "nothing_mounted_under", [root, mounted], None, False,
             f"file systems are still mounted under {root} ({root}/dev); unmount them first"),
        ])

    def test_every_check_is_made_by_a_lane(self):
        # A check that .ci/run no longer calls checks nothing.
        with open(CHECKS) as f:
            checks = re.findall(r"^([a-z0-9_]+)\(\) \{$", f.read(), re.MULTILINE)
        with open(os.path.join(TOP, ".ci", "run")) as f:
            lanes = "".join(line for line in f if not line.lstrip().startswith("#"))
        self.assertGreater(len(checks), 1)
        for check in checks:
            with self.subTest(check):
                self.assertRegex(lanes, rf"(^|[\s|(]){check}(\s|\)|$)")


if __name__ == "__main__":
    unittest.main()
