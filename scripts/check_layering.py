#!/usr/bin/env python3
"""Refuses includes that run against the declared module graph.

Every module folder declares its targets in its CMakeLists.txt (zv_module, zv_tests,
zv_program, zv_benchmark, zv_fuzz, target_link_libraries). This check maps each quoted #include
to the target that owns the included file and fails when:

  * the including target does not depend on that target, directly or through its dependencies;
  * a file includes a header under another module's tests/ folder;
  * a file includes a header under another module's internal/ folder (its implementation, which
    only the module's own files and tests may name);
  * a target of one program links a target of the other program, or a shared layer
    (platform/, testing/) links a program's target;
  * code outside platform/, tests/, fuzz/ and bench/ names a Linux-only interface;
  * the declared dependencies close a cycle (CMake links a cycle of static libraries silently);
  * a target is not named after its folder (see TARGET NAMES below);
  * a module folder (one that declares a library, a program or tests) has no README.md, or a
    folder with a CMakeLists.txt or a README.md is missing from the table of the README of the
    nearest folder above it that has one (named in backticks in a table row, by its path from
    that folder);
  * a source file of a module folder is not named in the folder's README.md (see FILE TABLES);
  * the "used by" column of platform/README.md (see USED BY below) names a folder that does not
    link the module, or misses one that does.

FILE TABLES. Every source, header and script of a folder with a README.md, and of the folders
below it that have neither a README.md nor a CMakeLists.txt (testing/, fuzz/, ...), tests/,
fixtures and fuzz corpora aside, is named in backticks in that README: by its name, or by its
stem ("`Clock.h`" names Clock.cpp; "`serviceImpl.h/.cpp`" and "`SystemClock`" name theirs).

USED BY. For each platform module the column names the folders outside the module whose targets
declare the module's library as a direct dependency: "`zuvand`: `src/lib/x`, `tools/y` (tests);
`Zenlith Client Services`: `lib/z`; platform: `plist`; `testing`", each folder by its path below
its program root (or below platform/), "(tests)" when only its tests and fuzz targets link the
module, and `testing` for the shared test library. The users of a module's test-support target
(platform_<module>_testing) follow "its `testing`:" in the same form.

TARGET NAMES. A target's name, lower-cased without underscores, ends with its folder's name
(lower-cased, without underscores or dashes), optionally followed by one of the roles "tests",
"testing" or "fuzzing": platform/dispatch -> platform_dispatch, src/lib/tlmConnection ->
tlm_connection, its tests tlm_connection_tests. Further targets of the folder start with the
name of a library or program of the folder that follows it, and an underscore
(sarvik_log_group), and a program may bear the name of its program root (zuvand). Fuzz targets are named freely.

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
IMPLICIT_DEPS = {"zv_fuzz": {"zv_testing_fuzz"}}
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
    # What other users own is reached only through platform/userfiles.
    (r"(?<![A-Za-z0-9])openat2\b", "openat2"),
    (r"\bRESOLVE_(?:BENEATH|NO_SYMLINKS|NO_MAGICLINKS|NO_XDEV|IN_ROOT|CACHED)\b", "openat2's RESOLVE_ flags"),
    (r"\bsetfs[ug]id\b", "setfsuid/setfsgid"),
    (r"sys/fsuid\.h", "sys/fsuid.h"),
]
LINUX_ONLY_COMPILED = [(re.compile(pattern), name) for pattern, name in LINUX_ONLY]
ANY_LINUX_ONLY = re.compile("|".join(f"(?:{pattern})" for pattern, _ in LINUX_ONLY))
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


def folder_holding(path, name):
    """The folder whose subfolder `name` (tests, internal) holds this file, or None."""
    parts = path.split(os.sep)
    if name not in parts[:-1]:
        return None
    return os.sep.join(parts[:parts.index(name)])


def tests_folder_of(path):
    return folder_holding(path, "tests")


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
            internal_folder = folder_holding(included, "internal")
            if internal_folder is not None and owners.module_folder(path) != owners.module_folder(included):
                faults.append(f"{where} is internal to {internal_folder}")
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
        if not ANY_LINUX_ONLY.search(code):
            continue
        for line_number, line in enumerate(code.splitlines(), 1):
            for pattern, name in LINUX_ONLY_COMPILED:
                if pattern.search(line):
                    faults.append(f"{path}:{line_number}: names {name}, which belongs behind platform/")
    for cycle in dependency_cycles(targets):
        faults.append("a dependency cycle: " + " -> ".join(cycle))
    faults.extend(check_target_names(targets))
    faults.extend(check_map(root, targets))
    faults.extend(check_file_tables(root))
    faults.extend(check_platform_users(root, targets))
    return faults


ROLE_SUFFIXES = ("", "tests", "testing", "fuzzing")
NAMED_FREELY = {"zv_fuzz"}
MODULE_KINDS = {"zv_module", "zv_program", "zv_tests"}
NOT_MAPPED = {"tests", "fixtures"}


def squash(name):
    return re.sub(r"[_\-]", "", name).lower()


def follows_folder(name, folder):
    squashed, last = squash(name), squash(os.path.basename(folder))
    return any(squashed.endswith(last + role) for role in ROLE_SUFFIXES)


def check_target_names(targets):
    faults = []
    by_folder = {}
    for target in targets.values():
        by_folder.setdefault(target.folder, []).append(target)
    for folder, declared in sorted(by_folder.items()):
        bases = [t.name for t in declared if t.kind in ("zv_module", "zv_program")
                 and follows_folder(t.name, folder)]
        for target in declared:
            if target.kind in NAMED_FREELY or follows_folder(target.name, folder):
                continue
            if any(target.name.startswith(base + "_") for base in bases):
                continue
            if target.kind == "zv_program" and target.name in PROGRAM_ROOTS:
                continue
            faults.append(f"{folder}/CMakeLists.txt: {target.name} is not named after its folder "
                          f"({os.path.basename(folder)})")
    return faults


def dependency_cycles(targets):
    """Each cycle of the declared graph once, as the list of its targets in link order."""
    cycles, state, stack = [], {}, []

    def visit(name):
        state[name] = "open"
        stack.append(name)
        for dep in sorted(targets[name].deps):
            if state.get(dep) == "open":
                cycles.append(stack[stack.index(dep):] + [dep])
            elif dep not in state:
                visit(dep)
        stack.pop()
        state[name] = "done"

    for name in sorted(targets):
        if name not in state:
            visit(name)
    return cycles


def table_entries(readme):
    """The backticked names in the table rows of a README, without a trailing slash."""
    entries = set()
    for line in open(readme, errors="replace"):
        if line.lstrip().startswith("|"):
            entries.update(token.rstrip("/") for token in re.findall(r"`([^`]+)`", line))
    return entries


def mapped_folders(root):
    """Folders that belong on the map: every folder with a CMakeLists.txt or a README.md."""
    for folder, files in cmake_folders(root):
        relative = os.path.relpath(folder, root)
        if NOT_MAPPED & set(relative.split(os.sep)):
            continue
        if "CMakeLists.txt" in files or "README.md" in files:
            yield relative, files


def check_map(root, targets):
    faults = []
    declares = {t.folder for t in targets.values() if t.kind in MODULE_KINDS}
    entries = {}
    for folder, files in sorted(mapped_folders(root)):
        if folder in declares and "README.md" not in files:
            faults.append(f"{folder}: a module folder without a README.md")
        parent = os.path.dirname(folder)
        while parent and not os.path.isfile(os.path.join(root, parent, "README.md")):
            parent = os.path.dirname(parent)
        readme = os.path.join(parent, "README.md") if parent else "README.md"
        if not os.path.isfile(os.path.join(root, readme)):
            continue
        if readme not in entries:
            entries[readme] = table_entries(os.path.join(root, readme))
        if os.path.relpath(folder, parent or ".") not in entries[readme]:
            faults.append(f"{readme}: its table does not list {folder}")
    return faults


SOURCE_SUFFIXES = CODE_SUFFIXES + (".sh", ".py", ".in")
UNNAMED_FOLDERS = NOT_MAPPED | {"corpus"}


def stem(name):
    return name.split(".", 1)[0]


def readme_names(readme):
    """The names and stems of the files a README names in backticks, outside code blocks."""
    text = re.sub(r"^```.*?^```", "", open(readme, errors="replace").read(), flags=re.S | re.M)
    names = set()
    for quoted in re.findall(r"`([^`]+)`", text):
        for piece in re.split(r"[\s,/:()<>*{}]+", quoted):
            names.update(name for name in (piece, stem(piece)) if name)
    return names


def folder_files(root, folder):
    """The source files of a folder and of its subfolders that are not folders of their own, by
    their path from the folder."""
    for current, dirs, files in os.walk(os.path.join(root, folder)):
        dirs[:] = sorted(d for d in dirs if not d.startswith(".") and d not in UNNAMED_FOLDERS
                         and not {"README.md", "CMakeLists.txt"} & set(os.listdir(os.path.join(current, d))))
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.relpath(os.path.join(current, name), os.path.join(root, folder))


def check_file_tables(root):
    faults = []
    for folder, files in sorted(mapped_folders(root)):
        if "README.md" not in files:
            continue
        readme = os.path.join(folder, "README.md")
        names = readme_names(os.path.join(root, readme))
        for path in folder_files(root, folder):
            name = os.path.basename(path)
            if name not in names and stem(name) not in names:
                faults.append(f"{readme} does not name {path}")
    return faults


PLATFORM_README = os.path.join("platform", "README.md")
PROGRAM_NAMES = {"zuvand": "zuvand", "Zenlith Client Services": "client-services"}
TEST_KINDS = {"zv_tests", "zv_fuzz"}
USED_BY_TOKEN = re.compile(r"(its `testing`:)|`([^`]+)`:|\b(platform):|`([^`]+)`(\s*\(tests\))?")


def linking_folders(targets, library, module_folder):
    """{folder: whether only tests link it} for the folders outside the module that link library."""
    folders = {}
    for target in targets.values():
        if library not in target.deps:
            continue
        if target.folder == module_folder or target.folder.startswith(module_folder + os.sep):
            continue
        folders[target.folder] = folders.get(target.folder, True) and target.kind in TEST_KINDS
    return folders


def parse_used_by(cell):
    """({"": {folder: tests only}, "testing": {...}}, faults) from a used-by cell; folders by their
    path from the repository root."""
    parts, part, faults = {"": {}, "testing": {}}, "", []
    for segment in cell.split(";"):
        scope = None
        for match in USED_BY_TOKEN.finditer(segment):
            testing, program, platform, item, tests = match.groups()
            if testing:
                part, scope = "testing", None
            elif program:
                scope = PROGRAM_NAMES.get(program)
                if scope is None:
                    faults.append(f"names `{program}`, which is not a program")
            elif platform:
                scope = "platform"
            elif scope is not None or item in SHARED_ROOTS:
                folder = os.path.normpath(os.path.join(scope or "", item.rstrip("/")))
                parts[part][folder] = bool(tests)
    return parts, faults


def table_rows(readme):
    """The header cells and the rows (lists of cells) of the first table of a README."""
    header, rows = None, []
    for line in open(readme, errors="replace"):
        if not line.lstrip().startswith("|"):
            if header is not None:
                break
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if header is None:
            header = [cell.lower() for cell in cells]
        elif not set("".join(cells)) <= set("-: "):
            rows.append(cells)
    return header or [], rows


def describe(folder, tests_only):
    return folder + (" (tests)" if tests_only else "")


def check_platform_users(root, targets):
    readme = os.path.join(root, PLATFORM_README)
    if not os.path.isfile(readme):
        return []
    header, rows = table_rows(readme)
    if "used by" not in header:
        return []
    column = header.index("used by")
    faults = []
    for cells in rows:
        named = re.fullmatch(r"`([^`]+)`", cells[0])
        if not named or column >= len(cells):
            continue
        module = named.group(1)
        folder = os.path.join("platform", module)
        libraries = {("testing" if t.name.endswith("_testing") else ""): t.name
                     for t in targets.values() if t.folder == folder and t.kind == "zv_module"}
        listed, parse_faults = parse_used_by(cells[column])
        where = f"{PLATFORM_README}: `{module}`"
        faults.extend(f"{where}'s used-by column {fault}" for fault in parse_faults)
        for part, library in sorted(libraries.items()):
            whose = where + ("'s testing" if part else "")
            actual, column_says = linking_folders(targets, library, folder), listed[part]
            for user, tests_only in sorted(actual.items()):
                if user not in column_says:
                    faults.append(f"{whose} is linked by {describe(user, tests_only)}, "
                                  f"which the used-by column does not name")
                elif column_says[user] != tests_only:
                    faults.append(f"{whose}: the used-by column names {describe(user, column_says[user])}, "
                                  f"but {describe(user, tests_only)} links {library}")
            for user in sorted(set(column_says) - set(actual)):
                faults.append(f"{whose}: the used-by column names {describe(user, column_says[user])}, "
                              f"which does not link {library}")
    return faults


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    faults = check(root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"check-layering: {len(faults)} faults", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
