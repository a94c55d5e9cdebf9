# SPDX-License-Identifier: LGPL-2.1-or-later
# Copyright (C) 2026 - 2027 by the tarvex_poisson authors

"""What lets others take the program: every source file under the licence
it states, the licence's text and the citation beside them, and documents
that name only files and modules that exist."""

import importlib
import importlib.util
import os
import re
import shutil
import subprocess
import unittest

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
# The code-gallery entry: the programs, their build and their page.
ENTRY = os.path.join(TOP, "1x1v")
SPDX = "SPDX-License-Identifier: LGPL-2.1-or-later"
COPYRIGHT = re.compile(r"Copyright \(C\) [0-9]{4}( - [0-9]{4})? by the tarvex_poisson authors")
# The languages of the sources: C++, CMake, shell and Python, by name or by
# the interpreter their #! line names.
SOURCE_NAME = re.compile(r"(\.(cc|h|cmake|sh|py)|^CMakeLists\.txt)$")
SOURCE_INTERPRETER = re.compile(rb"^#!.*\b(ba)?sh|^#!.*python")


def tracked_files():
    """The clone's files as git tracks them; every file but the builds'
    where the work tree is not git's (a copy, an archive)."""
    if shutil.which("git") and os.path.isdir(os.path.join(TOP, ".git")):
        listed = subprocess.run(["git", "-c", "safe.directory=*", "-C", TOP, "ls-files", "-z"],
                                capture_output=True, check=True)
        return [name for name in listed.stdout.decode().split("\0") if name]
    files = []
    for directory, subdirectories, names in os.walk(TOP):
        subdirectories[:] = [d for d in subdirectories
                             if d != ".git" and not (directory == TOP and d.startswith("build"))]
        files += [os.path.relpath(os.path.join(directory, n), TOP) for n in names]
    return files


def is_source(name):
    if SOURCE_NAME.search(os.path.basename(name)):
        return True
    with open(os.path.join(TOP, name), "rb") as f:
        return bool(SOURCE_INTERPRETER.match(f.readline()))


# A path of the clone as the documents name it, not inside another path
# (lib/cmake/deal.II is deal.II's).
CLONE_PATH = re.compile(r"(?<![\w/.-])(?:tools|tests|doc|scripts|cmake|1x1v|\.ci)/[\w./-]*")
MARKDOWN_LINK = re.compile(r"\]\(([^)\s]+)\)")
DOTTED = re.compile(r"`([A-Za-z_]\w*)\.([A-Za-z_]\w*)`")
# The ends of a file's name, where a dotted name is a file rather than a
# module's member: the clone's sources, the run's files, the picture's formats.
FILE_ENDINGS = {"py", "sh", "cc", "h", "md", "txt", "cmake", "cff", "o", "vtk", "png", "pdf", "log",
                "sbatch", "out", "vtu", "pvd", "json", "prm",
                "svg"}
SOURCE_DIRECTORIES = ("", "tools", "tests", "scripts", "1x1v")


def missing_names(text, directory, root=TOP):
    """What a document in the directory names that the clone and the tests'
    Python do not have: files and directories of the clone (of the root
    the document is read from: the entry's page is read from the entry,
    which the gallery takes alone), the targets of its links, its own
    sources named alone, and modules with a member."""
    missing = []
    for path in CLONE_PATH.findall(text):
        path = path.rstrip(".,;:")
        if not os.path.exists(os.path.join(root, path)):
            missing.append(path)
    for target in MARKDOWN_LINK.findall(text):
        if re.match(r"[a-z]+:", target) or target.startswith("#"):
            continue
        if not os.path.exists(os.path.join(directory, target.split("#")[0])):
            missing.append(target)
    for module, member in DOTTED.findall(text):
        if member in FILE_ENDINGS:
            if member in ("py", "sh", "cc") and not any(
                    os.path.exists(os.path.join(TOP, d, f"{module}.{member}"))
                    for d in SOURCE_DIRECTORIES):
                missing.append(f"{module}.{member}")
        elif not has_member(module, member):
            missing.append(f"{module}.{member}")
    return missing


def has_member(module, member):
    """Whether one of the clone's Python modules defines the member at its
    top, or the tests' Python has it: a module of that name, or a member of
    the module."""
    for directory in ("tools", "tests"):
        path = os.path.join(TOP, directory, module + ".py")
        if os.path.exists(path):
            with open(path) as f:
                return bool(re.search(rf"^(def|class) {member}\b|^{member}\b\s*=", f.read(),
                                      re.MULTILINE))
    try:
        if hasattr(importlib.import_module(module), member):
            return True
        return importlib.util.find_spec(f"{module}.{member}") is not None
    except ImportError:
        return False


def licence_faults(head):
    """What the first lines of a source file lack of its licence and its
    holders."""
    return ([] if SPDX in head else ["no SPDX line"]) + \
        ([] if COPYRIGHT.search(head) else ["no copyright line"])


class Licence(unittest.TestCase):
    def test_every_source_file_states_the_licence_and_its_holders(self):
        sources = [name for name in tracked_files() if is_source(name)]
        self.assertIn("1x1v/tarvex_poisson.cc", sources)
        self.assertIn(".ci/run", sources)
        self.assertIn("cmake/program_source.cmake", sources)
        for name in sources:
            with self.subTest(name):
                with open(os.path.join(TOP, name)) as f:
                    head = "".join(f.readline() for _ in range(8))
                self.assertEqual(licence_faults(head), [])

    def test_what_a_source_file_may_lack(self):
        spdx = f"# {SPDX}\n"
        copyright = "# Copyright (C) 2026 - 2027 by the tarvex_poisson authors\n"
        for case, name, head, faults in (
                ("a complete head", "tools/x.py", spdx + copyright, []),
                ("no copyright line", "tools/x.py", spdx, ["no copyright line"]),
                ("a CMake file without its header", "cmake/x.cmake", "set(x 1)\n",
                 ["no SPDX line", "no copyright line"]),
                ("another holder", "run.sh", spdx + "# Copyright (C) 2026 by someone\n",
                 ["no copyright line"])):
            with self.subTest(case):
                self.assertTrue(SOURCE_NAME.search(os.path.basename(name)))
                self.assertEqual(licence_faults(head), faults)

    def test_the_licence_and_the_citation_beside_them(self):
        with open(os.path.join(TOP, "LICENSE")) as f:
            licence = f.read()
        self.assertRegex(licence, r"^\s*GNU LESSER GENERAL PUBLIC LICENSE\s+"
                                  r"Version 2\.1, February 1999")
        self.assertIn("That's all there is to it!", licence)
        # The citation names the version the build gives the project.
        with open(os.path.join(TOP, "CITATION.cff")) as f:
            citation = f.read()
        with open(os.path.join(TOP, "CMakeLists.txt")) as f:
            (version,) = re.findall(r"^project\(tarvex_poisson VERSION (\S+)", f.read(),
                                    re.MULTILINE)
        self.assertRegex(citation, rf"(?m)^version: {re.escape(version)}$")
        self.assertRegex(citation, r"(?m)^license: LGPL-2\.1-or-later$")
        self.assertIn("10.1016/j.camwa.2020.02.022", citation)


# The code gallery's description files, each with its form: one line where
# the gallery asks for one, the deal.II tutorial programs it builds on, and
# the DEAL_II_WITH_* flags the programs need, one a line (none: an empty
# file).
ONE_LINE = re.compile(r"[^\n]+\n")
GALLERY_FILES = {
    "author": re.compile(r"[^\n]*\bAUTHORS\b[^\n]*issue tracker[^\n]*\n"),
    "builds-on": re.compile(r"step-[0-9]+( step-[0-9]+)*\n"),
    "dependencies": re.compile(r"(DEAL_II_WITH_[A-Z0-9_]+\n)*"),
    # A few words.
    "entry-name": re.compile(r"[^\n:]{1,60}\n"),
    "tooltip": ONE_LINE,
}
# What else the entry may hold: its page, its build, the programs'
# translation units and the page's pictures.
ENTRY_FILE = re.compile(r"README\.md|CMakeLists\.txt|[a-z_]+\.cc|doc/[a-z_]+\.png")
# A link of the entry's page into the entry's own files: written ./..., since
# the gallery's page generator rewrites those links alone.
README_LINK = re.compile(r"\]\(([^)\s]+)\)")
# The lines of the page the gallery makes of each file: the Markdown and
# the C++ are pasted in, the rest only listed.
PASTED = re.compile(r".*\.(md|cc)$")


def gallery_faults(files, readme):
    """What keeps the entry from the gallery's form: each description file
    missing or not of its form, and each link of its page that does not
    start with ./ or is an in-page anchor, which the gallery's page does
    not keep."""
    faults = []
    for name, form in GALLERY_FILES.items():
        if name not in files:
            faults.append(f"doc/{name} missing")
        elif not form.fullmatch(files[name]):
            faults.append(f"doc/{name}: {files[name]!r}")
    for target in README_LINK.findall(readme):
        if not re.match(r"[a-z]+:", target) and not target.startswith("./"):
            faults.append(target)
    return faults


def entry_faults(lines, readme):
    """What the entry holds that the gallery's page would carry and is not
    the programs', their build, page or pictures, given each of its files'
    lines by name; a picture the page does not show; and a page on which
    the programs are not most of the lines."""
    faults = [name for name in lines
              if name not in (f"doc/{n}" for n in GALLERY_FILES)
              and not ENTRY_FILE.fullmatch(name)]
    faults += [f"{name} not shown" for name in lines
               if name.endswith(".png") and f"](./{name})" not in readme]
    pasted = {name: n for name, n in lines.items() if PASTED.match(name)}
    programs = sum(n for name, n in pasted.items() if name.endswith(".cc"))
    if 2 * programs <= sum(pasted.values()):
        faults.append(f"the programs are {programs} of the page's {sum(pasted.values())} lines")
    return faults


def entry_lines():
    """The entry's files as git tracks them, each with its number of lines
    (0 for a picture)."""
    lines = {}
    for name in tracked_files():
        if name.startswith("1x1v/"):
            with open(os.path.join(TOP, name), "rb") as f:
                lines[name[len("1x1v/"):]] = 0 if name.endswith(".png") else f.read().count(b"\n")
    return lines


class Documents(unittest.TestCase):
    def test_the_code_gallery_entry_in_its_form(self):
        files = {}
        for name in GALLERY_FILES:
            with open(os.path.join(ENTRY, "doc", name)) as f:
                files[name] = f.read()
        with open(os.path.join(ENTRY, "README.md")) as f:
            readme = f.read()
        self.assertEqual(gallery_faults(files, readme), [])
        self.assertTrue(os.path.exists(os.path.join(TOP, "AUTHORS")))
        # Each rule, on what it must catch.
        good = dict(files)
        for case, changed, link, faults in (
                ("the entry as it is", {}, "", []),
                ("two lines of author", {"author": files["author"] * 2}, "",
                 [f"doc/author: {files['author'] * 2!r}"]),
                ("an author without the tracker", {"author": "The authors (AUTHORS)\n"}, "",
                 ["doc/author: 'The authors (AUTHORS)\\n'"]),
                ("Python named as a dependency", {"dependencies": "python3-numpy\n"}, "",
                 ["doc/dependencies: 'python3-numpy\\n'"]),
                ("a flag a line", {"dependencies": "DEAL_II_WITH_MPI\nDEAL_II_WITH_P4EST\n"}, "",
                 []),
                ("a title of an entry name", {"entry-name": "tarvex_poisson: the initial field\n"},
                 "", ["doc/entry-name: 'tarvex_poisson: the initial field\\n'"]),
                ("builds on no step", {"builds-on": "deal.II\n"}, "",
                 ["doc/builds-on: 'deal.II\\n'"]),
                ("no tooltip", {"tooltip": None}, "", ["doc/tooltip missing"]),
                ("links", {}, "[a](doc/setup.md) ![b](doc/fields.png) [c](#results) "
                 "[d](./doc/plot.md) [e](https://dealii.org)",
                 ["doc/setup.md", "doc/fields.png", "#results"])):
            with self.subTest(case):
                changed_files = {name: text for name, text in {**good, **changed}.items()
                                 if text is not None}
                self.assertEqual(gallery_faults(changed_files, link), faults)

    def test_the_entry_holds_the_programs_and_what_their_page_needs(self):
        lines = entry_lines()
        with open(os.path.join(ENTRY, "README.md")) as f:
            readme = f.read()
        self.assertIn("tarvex_poisson.cc", lines)
        self.assertIn("tarvex_vlasov.cc", lines)
        self.assertEqual(entry_faults(lines, readme), [])
        shown = "![a](./doc/a.png)"
        for case, changed, faults in (
                ("a script", {"run.sh": 10}, ["run.sh"]),
                ("a tool and a test", {"plot.py": 10, "tests/test.py": 10},
                 ["plot.py", "tests/test.py"]),
                ("a document of the project's", {"doc/setup.md": 10}, ["doc/setup.md"]),
                ("a picture the page does not show", {"doc/b.png": 0}, ["doc/b.png not shown"]),
                ("a page as long as the programs", {"README.md": 100},
                 ["the programs are 100 of the page's 200 lines"]),
                ("a page just shorter", {"README.md": 99}, [])):
            with self.subTest(case):
                entry = {"README.md": 50, "CMakeLists.txt": 500, "a.cc": 60, "b.cc": 40,
                         "doc/author": 1, "doc/a.png": 0, **changed}
                self.assertEqual(entry_faults(entry, shown), faults)

    def test_the_entrys_page_names_only_what_the_entry_has(self):
        with open(os.path.join(ENTRY, "README.md")) as f:
            text = f.read()
        self.assertEqual(missing_names(text, ENTRY, root=ENTRY), [])
        # A project's path is not the entry's.
        self.assertEqual(missing_names("`tools/plot_fields.py`, `doc/fields.png`", ENTRY,
                                       root=ENTRY), ["tools/plot_fields.py"])

    def test_the_documents_name_only_what_exists(self):
        documents = ["README.md"] + [os.path.join("doc", n)
                                     for n in sorted(os.listdir(os.path.join(TOP, "doc")))
                                     if n.endswith(".md")]
        for name in documents:
            with self.subTest(name):
                with open(os.path.join(TOP, name)) as f:
                    text = f.read()
                self.assertEqual(missing_names(text, os.path.dirname(os.path.join(TOP, name))),
                                 [])

    def test_what_a_document_may_name_wrongly(self):
        doc = os.path.join(TOP, "doc")
        for text, missing in (
                ("`tools/fields.py` (`fields.read`) reads them", ["tools/fields.py",
                                                                  "fields.read"]),
                ("as `result_files.reads` does, or `math.fsums`", ["result_files.reads",
                                                                  "math.fsums"]),
                ("the plot, `fields.py`, and `run.sh`", ["fields.py"]),
                ("[the setup](setup.md), [gone](gone.md#part)", ["gone.md#part"]),
                ("in tests/reference/, and scripts/probes.", ["scripts/probes"]),
                ("CI's .ci/run and .ci/runner", [".ci/runner"]),
                # What exists, and what is not the clone's.
                ("`tools/solutions.py` (`solutions.discrete_solution`), "
                 "`vtkmodules.vtkIOLegacy`, `math.fsum`, its lib/cmake/deal.II, `density.vtk`, "
                 "[deal.II](https://dealii.org)", [])):
            with self.subTest(text):
                self.assertEqual(missing_names(text, doc), missing)


if __name__ == "__main__":
    unittest.main()
