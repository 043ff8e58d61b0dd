#!/usr/bin/env python3
"""The layering check against small trees: a sound one passes, and each kind of wrong-way
dependency, cycle, misnamed target, gap in the map, unnamed file and wrong platform user planted
in it is refused with the file and line that holds it."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "check_layering.py")

SOUND_TREE = {
    "platform/files/CMakeLists.txt": "zv_module(platform_files SOURCES Files.cpp)\n",
    "platform/files/Files.h": "#pragma once\n#include <sys/statfs.h>\n",
    "platform/files/Files.cpp": '#include "platform/files/Files.h"\n#include "platform/files/internal/Stat.h"\n'
                                'int f() { return statx(0); }\n',
    "platform/files/internal/Stat.h": "#pragma once\n",
    "platform/files/tests/FilesTest.cpp": '#include "platform/files/internal/Stat.h"\n',
    "zuvand/base/CMakeLists.txt":
        "zv_module(base SOURCES Base.cpp DEPS platform_files)\n"
        "zv_tests(base_tests SOURCES tests/BaseTest.cpp DEPS base)\n",
    "zuvand/base/Base.h": "#pragma once\n",
    "zuvand/base/Base.cpp": '#include "base/Base.h"\n#include "platform/files/Files.h"\n',
    "zuvand/base/tests/Helper.h": "#pragma once\n",
    "zuvand/base/tests/BaseTest.cpp":
        '#include "base/Base.h"\n#include "base/tests/Helper.h"\n// epoll in a test is fine\n'
        'int t() { return epoll_create1(0); }\n',
    "zuvand/top/CMakeLists.txt": "zv_module(top SOURCES Top.cpp DEPS base)\n",
    "zuvand/top/Top.cpp": '#include "top/Top.h"\n#include "base/Base.h"\n'
                          '// a comment may say /proc and epoll\n',
    "zuvand/top/Top.h": "#pragma once\n",
    "client-services/lib/CMakeLists.txt": "zv_module(cs_lib SOURCES lib.cpp)\n",
    "client-services/lib/lib.cpp": '#include "lib/lib.h"\n',
    "client-services/lib/lib.h": "#pragma once\n",
    "README.md": "| folder | what |\n|---|---|\n| `platform/` | stand-ins |\n| `zuvand/` | one |\n"
                 "| `client-services/lib` | the other |\n",
    "platform/README.md": "| module | what | used by |\n|---|---|---|\n"
                          "| `files` | file facts | `zuvand`: `base` |\n",
    "platform/files/README.md": "`Files.h`: file facts; `internal/Stat.h` behind them.\n",
    "zuvand/README.md": "| folder | what |\n|---|---|\n| `base/`, `top` | the layers |\n",
    "zuvand/base/README.md": "| file | what |\n|---|---|\n| `Base.h`/`.cpp` | the base |\n",
    "zuvand/top/README.md": "`Top.h` and `tests/`.\n",
    "client-services/lib/README.md": "`lib.h`, `lib.cpp`.\n",
}

PLANTED = [
    ("an include of a module the target does not depend on",
     {"zuvand/base/Base.cpp": '#include "base/Base.h"\n#include "top/Top.h"\n'},
     "zuvand/base/Base.cpp:2: \"top/Top.h\" belongs to top, which base does not depend on"),
    ("an include of another module's tests",
     {"zuvand/top/Top.cpp": '#include "top/Top.h"\n#include "base/tests/Helper.h"\n'},
     "zuvand/top/Top.cpp:2: \"base/tests/Helper.h\" is a header of zuvand/base's tests"),
    ("an include of another module's internal header",
     {"zuvand/base/Base.cpp": '#include "base/Base.h"\n#include "platform/files/internal/Stat.h"\n'},
     "zuvand/base/Base.cpp:2: \"platform/files/internal/Stat.h\" is internal to platform/files"),
    ("a Linux-only call above the platform layer",
     {"zuvand/top/Top.cpp": '#include "top/Top.h"\nint g() { return accept4(0, 0, 0, 0); }\n'},
     "zuvand/top/Top.cpp:2: names accept4, which belongs behind platform/"),
    ("a Linux path above the platform layer",
     {"client-services/lib/lib.cpp": 'const char* p = "/proc/self/statm";\n'},
     "client-services/lib/lib.cpp:1: names /proc, which belongs behind platform/"),
    ("a hand-written road to another user's files",
     {"client-services/lib/lib.cpp": '#include "lib/lib.h"\nlong o() { return syscall(SYS_openat2, 0, "x", 0, 0); }\n'},
     "client-services/lib/lib.cpp:2: names openat2, which belongs behind platform/"),
    ("a thread's file-system identity set above the platform layer",
     {"zuvand/top/Top.cpp": '#include "top/Top.h"\nint h() { return setfsuid(65534); }\n'},
     "zuvand/top/Top.cpp:2: names setfsuid/setfsgid, which belongs behind platform/"),
    ("a link from one program to the other",
     {"zuvand/top/CMakeLists.txt": "zv_module(top SOURCES Top.cpp DEPS base cs_lib)\n"},
     "zuvand/top/CMakeLists.txt: top links cs_lib of client-services"),
    ("a cycle of declared dependencies",
     {"zuvand/base/CMakeLists.txt":
          "zv_module(base SOURCES Base.cpp DEPS platform_files top)\n"
          "zv_tests(base_tests SOURCES tests/BaseTest.cpp DEPS base)\n"},
     "a dependency cycle: base -> top -> base"),
    ("a target not named after its folder",
     {"zuvand/top/CMakeLists.txt": "zv_module(summit SOURCES Top.cpp DEPS base)\n"},
     "zuvand/top/CMakeLists.txt: summit is not named after its folder (top)"),
    ("a module folder without a README",
     {"zuvand/top/README.md": None},
     "zuvand/top: a module folder without a README.md"),
    ("a folder missing from its parent's table",
     {"zuvand/README.md": "| folder | what |\n|---|---|\n| `base/` | the base |\nAlso `top`.\n"},
     "zuvand/README.md: its table does not list zuvand/top"),
    ("a source file its folder's README does not name",
     {"zuvand/top/TopParts.h": "#pragma once\n"},
     "zuvand/top/README.md does not name TopParts.h"),
    ("a file of a module's own subfolder its README does not name",
     {"zuvand/base/testing/FakeBase.h": "#pragma once\n"},
     "zuvand/base/README.md does not name testing/FakeBase.h"),
    ("a platform user missing from the used-by column",
     {"platform/README.md": "| module | what | used by |\n|---|---|---|\n| `files` | file facts | - |\n"},
     "platform/README.md: `files` is linked by zuvand/base, which the used-by column does not name"),
    ("a used-by column naming a folder that does not link the module",
     {"platform/README.md": "| module | what | used by |\n|---|---|---|\n"
                            "| `files` | file facts | `zuvand`: `base`, `top` |\n"},
     "platform/README.md: `files`: the used-by column names zuvand/top, which does not link platform_files"),
    ("a used-by column calling a library's link a test's",
     {"platform/README.md": "| module | what | used by |\n|---|---|---|\n"
                            "| `files` | file facts | `zuvand`: `base` (tests) |\n"},
     "platform/README.md: `files`: the used-by column names zuvand/base (tests), "
     "but zuvand/base links platform_files"),
]


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            if text is None:
                continue
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as handle:
                handle.write(text)
        result = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class CheckLayeringTest(unittest.TestCase):
    def test_a_sound_tree_passes(self):
        status, output = run_check(SOUND_TREE)
        self.assertEqual((status, output), (0, ""))

    def test_each_planted_fault_is_refused_where_it_stands(self):
        for what, change, expected in PLANTED:
            with self.subTest(what):
                status, output = run_check({**SOUND_TREE, **change})
                self.assertEqual(status, 1)
                self.assertEqual(output.splitlines(), [expected])


if __name__ == "__main__":
    unittest.main()
