#!/usr/bin/env python3
"""Refuses includes that run against the declared module graph.

Every module folder declares its targets in its CMakeLists.txt (zv_module, zv_tests,
zv_program, zv_benchmark, zv_fuzz, target_link_libraries). This check maps each quoted #include
to the target that owns the included file and fails when:

  * the including target does not depend on that target, directly or through its dependencies;
  * a file includes a header under another module's tests/ folder;
  * a target of one program links a target of the other program, or a shared layer
    (platform/, testing/) links a program's target;
  * code outside platform/, tests/, fuzz/ and bench/ names a Linux-only interface.

The compiler already refuses most wrong-way includes (each target sees only its own folder and
its dependencies'); this check covers what it cannot see: folders nested in another module's
folder, tests/ folders, and calls that belong behind platform/.

    check_layering.py [repository root]
"""

import os
import re
import sys

PROGRAM_ROOTS = ("zuvand", "client-services")
SHARED_ROOTS = ("platform", "testing")
CODE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc")
TARGET_CALLS = ("zv_module", "zv_tests", "zv_program", "zv_benchmark", "zv_fuzz",
                "target_link_libraries", "add_dependencies")
KEYWORDS = {"SOURCES", "DEPS", "PRIVATE_DEPS", "LABELS", "TIMEOUT", "NAMESPACE", "PUBLIC",
            "PRIVATE", "INTERFACE", "CORPUS"}
# What zv_fuzz links into every fuzz target besides its DEPS.
IMPLICIT_DEPS = {"zv_fuzz": {"zv_fuzz_support"}}
LINUX_ONLY = [
    (r"\bepoll\w*", "epoll"),
    (r"\binotify\w*", "inotify"),
    (r"\bsignalfd\w*", "signalfd"),
    (r"\btimerfd\w*", "timerfd"),
    (r"\bstatx\b", "statx"),
    (r"\"/proc[/\"]", "/proc"),
    (r"\bSO_PEERCRED\b", "SO_PEERCRED"),
    (r"\bSO_PEERPIDFD\b", "SO_PEERPIDFD"),
    (r"\bucred\b", "ucred"),
    (r"\bpidfd\w*", "pidfd"),
    (r"\baccept4\b", "accept4"),
    (r"\bSOCK_CLOEXEC\b", "SOCK_CLOEXEC"),
    (r"\bSOCK_NONBLOCK\b", "SOCK_NONBLOCK"),
    (r"\bMSG_NOSIGNAL\b", "MSG_NOSIGNAL"),
    (r"sys/statfs\.h", "sys/statfs.h"),
]
EXEMPT_SEGMENTS = {"tests", "testing", "fuzz", "bench"}


class Target:
    def __init__(self, name, kind, folder):
        self.name = name
        self.kind = kind
        self.folder = folder
        self.sources = []
        self.deps = set()


def strip_cmake_comments(text):
    return "\n".join(line.split("#", 1)[0] for line in text.splitlines())


def cmake_calls(text):
    """Yields (command, [arguments]) for the calls this check understands."""
    pattern = re.compile(r"\b(" + "|".join(TARGET_CALLS) + r")\s*\(", re.S)
    for match in pattern.finditer(text):
        depth, index = 1, match.end()
        while index < len(text) and depth:
            depth += {"(": 1, ")": -1}.get(text[index], 0)
            index += 1
        yield match.group(1), text[match.end():index - 1].split()


def cmake_folders(root):
    for top in PROGRAM_ROOTS + SHARED_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            yield folder, files


def read_targets(root):
    targets = {}
    for folder, files in cmake_folders(root):
        if "CMakeLists.txt" not in files:
            continue
        relative_folder = os.path.relpath(folder, root)
        text = strip_cmake_comments(open(os.path.join(folder, "CMakeLists.txt")).read())
        for command, args in cmake_calls(text):
            if not args or "$" in args[0]:
                continue
            name = args[0]
            if command in ("target_link_libraries", "add_dependencies"):
                if name in targets and command == "target_link_libraries":
                    targets[name].deps.update(a for a in args[1:] if a not in KEYWORDS)
                continue
            target = targets.setdefault(name, Target(name, command, relative_folder))
            target.deps.update(IMPLICIT_DEPS.get(command, ()))
            section = None
            for arg in args[1:]:
                if arg in KEYWORDS:
                    section = arg
                elif section == "SOURCES":
                    target.sources.append(os.path.normpath(os.path.join(relative_folder, arg)))
                elif section in ("DEPS", "PRIVATE_DEPS"):
                    target.deps.add(arg)
    for target in targets.values():
        target.deps = {d for d in target.deps if d in targets}
    return targets


def closure(targets, name):
    seen, stack = set(), [name]
    while stack:
        for dep in targets[stack.pop()].deps:
            if dep not in seen:
                seen.add(dep)
                stack.append(dep)
    return seen


class Owners:
    """Maps a file of the tree to the target that owns it."""

    def __init__(self, targets):
        self.by_folder = {}
        self.by_source = {}
        self.by_stem = {}
        for target in targets.values():
            self.by_folder.setdefault(target.folder, []).append(target)
            for source in target.sources:
                self.by_source.setdefault(source, target)
                stem = os.path.splitext(os.path.basename(source))[0]
                self.by_stem.setdefault(stem, set()).add(target)

    def module_folder(self, path):
        folder = os.path.dirname(path)
        while True:
            if folder in self.by_folder:
                return folder
            if not folder:
                return None
            folder = os.path.dirname(folder)

    def owner(self, path):
        target = self.folder_owner(path)
        if target is not None and target.kind == "zv_module" and not target.sources:
            # A header-only folder of public headers is owned by the library that implements them.
            implementers = self.by_stem.get(os.path.splitext(os.path.basename(path))[0], set())
            libraries = [t for t in implementers if t.kind == "zv_module"]
            if len(libraries) == 1:
                return libraries[0]
        return target

    def folder_owner(self, path):
        if path in self.by_source:
            return self.by_source[path]
        folder = self.module_folder(path)
        if folder is None:
            return None
        candidates = self.by_folder[folder]
        stem, directory = os.path.splitext(path)[0], os.path.dirname(path)
        for target in candidates:
            if any(os.path.splitext(s)[0] == stem for s in target.sources):
                return target
        in_tests = "tests" in os.path.relpath(path, folder).split(os.sep)
        ordered = sorted(candidates, key=lambda t: (t.kind != ("zv_tests" if in_tests else "zv_module")))
        for target in ordered:
            if any(os.path.dirname(s) == directory for s in target.sources):
                return target
        return ordered[0]


def program_of(path):
    top = path.split(os.sep, 1)[0]
    return top if top in PROGRAM_ROOTS else None


def tests_folder_of(path):
    """The folder whose tests/ holds this file, or None."""
    parts = path.split(os.sep)
    if "tests" not in parts[:-1]:
        return None
    return os.sep.join(parts[:parts.index("tests")])


def strip_code_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def code_files(root):
    for top in PROGRAM_ROOTS + SHARED_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = [d for d in dirs if not d.startswith(".")]
            for name in files:
                if name.endswith(CODE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root)


def resolve(root, including, spelled):
    candidates = [os.path.join(os.path.dirname(including), spelled)]
    program = program_of(including)
    if program:
        candidates.append(os.path.join(program, spelled))
    candidates.append(spelled)
    for candidate in candidates:
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def check(root):
    targets = read_targets(root)
    owners = Owners(targets)
    deps = {name: closure(targets, name) for name in targets}
    faults = []

    for target in targets.values():
        home = program_of(target.folder)
        for dep in sorted(target.deps):
            dep_home = program_of(targets[dep].folder)
            if dep_home and dep_home != home:
                faults.append(f"{target.folder}/CMakeLists.txt: {target.name} links {dep} of {dep_home}")

    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
    for path in sorted(code_files(root)):
        text = open(os.path.join(root, path), errors="replace").read()
        code = strip_code_comments(text)
        owner = owners.owner(path)
        for match in include.finditer(code):
            line = code.count("\n", 0, match.start()) + 1
            spelled = match.group(1)
            included = resolve(root, path, spelled)
            if included is None:
                continue
            where = f"{path}:{line}: \"{spelled}\""
            tests_folder = tests_folder_of(included)
            if tests_folder is not None:
                if owners.module_folder(path) != owners.module_folder(included):
                    faults.append(f"{where} is a header of {tests_folder}'s tests")
                continue
            included_owner = owners.owner(included)
            if owner is None or included_owner is None or included_owner is owner:
                continue
            if included_owner.name not in deps[owner.name]:
                faults.append(f"{where} belongs to {included_owner.name}, "
                              f"which {owner.name} does not depend on")
        segments = set(path.split(os.sep)[:-1])
        if path.split(os.sep)[0] == "platform" or segments & EXEMPT_SEGMENTS:
            continue
        for line_number, line in enumerate(code.splitlines(), 1):
            for pattern, name in LINUX_ONLY:
                if re.search(pattern, line):
                    faults.append(f"{path}:{line_number}: names {name}, which belongs behind platform/")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layering: {len(faults)} wrong-way dependencies", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
