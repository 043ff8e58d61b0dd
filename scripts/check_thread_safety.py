#!/usr/bin/env python3
"""Runs clang's lock analysis over the files that carry the lock marks of platform/thread/Mutex.h.

The tree builds with g++, which reads GUARDED_BY and REQUIRES as nothing; clang's -Wthread-safety
checks them. A full clang build is slow, so this takes the translation units that carry marks
(a mark in the file, or an include of a header that carries one) from the build's
compile_commands.json and runs clang on each with -fsyntax-only, the build's own include folders
and definitions, and only the lock warnings, as errors.

    check_thread_safety.py <build folder> [jobs]
"""

import json
import os
import re
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

MARK = re.compile(r"\b(GUARDED_BY|PT_GUARDED_BY|REQUIRES|EXCLUDES|ACQUIRE|RELEASE|TRY_ACQUIRE|SCOPED_CAPABILITY|CAPABILITY)\(")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
# Flags of the build that clang either reads otherwise or does not need for a syntax pass.
DROPPED_PREFIXES = ("-W", "-O", "-g", "-fsanitize", "-fno-sanitize", "-fno-omit-frame-pointer")


def read(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def marked_headers(root):
    found = set()
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith("build") and not d.startswith(".")]
        for name in files:
            if name.endswith(".h"):
                path = os.path.join(folder, name)
                if MARK.search(read(path)):
                    found.add(os.path.relpath(path, root))
    return found


def carries_marks(source, headers):
    text = read(source)
    if MARK.search(text):
        return True
    # An include is written from its program's root ("MacOSNative/...") or the repository's
    # ("platform/..."): a marked header matches by the end of its path.
    return any(any(header.endswith(include) for header in headers) for include in INCLUDE.findall(text))


def syntax_command(entry):
    arguments = entry.get("arguments") or shlex.split(entry["command"])
    command = ["clang++" if not entry["file"].endswith(".c") else "clang"]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument == "-o":
            skip = True
            continue
        if argument == "-c" or argument.startswith(DROPPED_PREFIXES):
            continue
        command.append(argument)
    return command + ["-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    jobs = int(sys.argv[2]) if len(sys.argv) > 2 else os.cpu_count() or 1
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(build, "compile_commands.json")) as f:
        entries = json.load(f)
    headers = marked_headers(root)
    chosen = [e for e in entries if carries_marks(e["file"], headers)]
    if not chosen:
        print("check-thread-safety: no file carries a lock mark; is the build folder right?", file=sys.stderr)
        return 1

    def run(entry):
        done = subprocess.run(syntax_command(entry), cwd=entry["directory"], capture_output=True, text=True)
        return entry["file"], done.returncode, done.stderr

    failed = 0
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        for path, status, errors in pool.map(run, chosen):
            if status != 0:
                failed += 1
                sys.stderr.write(errors)
    print(f"check-thread-safety: {len(chosen)} files, {failed} refused")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
