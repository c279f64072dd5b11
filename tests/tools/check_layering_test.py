#!/usr/bin/env python3
"""The layering check on small trees: each case is one file and what the check must say of it."""
import contextlib
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).parent))
import check_layering  # noqa: E402

# (path under libs/, or from the root for apps/, content, a text the report must hold, or None
# for a clean tree)
CASES = [
    ("apps/desktop/services/a.cpp", '#include "desktop/commands/x.hpp"',
     "desktop/services may not include desktop/commands/"),
    ("apps/desktop/commands/a.cpp", '#include "desktop/services/x.hpp"', None),
    ("apps/desktop/startup.cpp", '#include "desktop/window/x.hpp"', None),
    ("apps/desktop/ipc/a.cpp", '#include "desktop/cli.hpp"', "desktop/ipc may not include desktop/"),
    ("apps/desktop/shell/a.cpp", '#include "desktop/embedded/x.hpp"', "desktop/shell may not include desktop/embedded/"),
    ("apps/desktop/dto/a.cpp", '#include "storage/x.hpp"', None),
    ("apps/desktop/ipc/a.cpp", '#include "desktop/errors/x.hpp"', None),
    ("apps/desktop/errors/a.hpp", '#include "desktop/ipc/x.hpp"', "desktop/errors may not include desktop/ipc/"),
    ("apps/desktop/gadgets/a.cpp", "", "apps/desktop/gadgets/ is not a part of desktop"),
    ("apps/desktop/window/tests/a_test.cpp", '#include "desktop/tests/fixture.hpp"', None),
    ("apps/desktop/window/tests/a_test.cpp", '#include "desktop/startup.hpp"', "desktop/window may not include desktop/"),
    ("storage/a.cpp", '#include "desktop/dto/x.hpp"', "storage may not include desktop/dto/"),
    ("apps/desktop/tray/CMakeLists.txt", "bc_add_tests(desktop_tray DIR x DEPS bc_desktop)", None),
    ("apps/desktop/auth/CMakeLists.txt", "bc_add_library(bc_desktop_auth DIR x DEPS bc_desktop)",
     "desktop/auth may not link bc_desktop"),
    ("core/json/a.cpp", '#include "core/log/log.hpp"', "core/json may not include core/log/"),
    ("core/log/a.cpp", '#include "core/json/value.hpp"', None),
    ("core/a.cpp", '#include "core/json/value.hpp"', "core may not include core/json/"),
    ("core/json/tests/a_test.cpp", '#include "core/async/task.hpp"', "core/json may not include core/async/"),
    ("app/tests/a_test.cpp", '#include "app/agent/x.hpp"', None),
    ("app/llm/a.cpp", '#include "app/agent/x.hpp"', "app/llm may not include app/agent/"),
    ("browser/cdp/a.cpp", '#include "browser/launch/x.hpp"', "browser/cdp may not include browser/launch/"),
    ("browser/guard/tests/a.cpp", '#include "browser/cdp/tests/fake.hpp"', None),
    ("browser/proxy/a.cpp", '#include "browser/error.hpp"', None),
    ("storage/a.cpp", '#include "browser/cdp/x.hpp"', "storage may not include browser/cdp/"),
    ("storage/cas/a.cpp", '#include "proto/codec/x.hpp"', None),
    ("engine/a.cpp", '#include "storage/x.hpp"', "engine may not include storage/"),
    ("engine/a.cpp", '#include "core/json/x.hpp"', None),
    ("platform/posix/a.cpp", '#include "platform/x.hpp"', None),
    ("core/text/a.cpp", "", "libs/core/text/ is not a part of core"),
    ("widgets/a.cpp", "", "libs/widgets/ is not a library"),
    ("core/json/CMakeLists.txt", "bc_add_library(bc_core_json DIR x DEPS bc_core\n  bc_core_log)",
     "core/json may not link bc_core_log"),
    ("browser/proxy/CMakeLists.txt", "target_link_libraries(bc_browser_proxy PUBLIC bc_browser_launch)",
     "browser/proxy may not link bc_browser_launch"),
    ("browser/guard/CMakeLists.txt",
     "bc_add_tests(browser_guard DIR x DEPS bc_browser_guard bc_browser_cdp bc_test_support)\n# bc_app",
     None),
    ("browser/guard/CMakeLists.txt", "bc_add_tests(browser_guard DIR x DEPS bc_browser_cdp_test_support)", None),
    ("browser/cdp/CMakeLists.txt", "bc_add_tests(browser_cdp DIR x DEPS bc_browser_guard_test_support)",
     "browser/cdp may not link bc_browser_guard_test_support"),
    ("storage/CMakeLists.txt", "bc_add_tests(storage DIR x DEPS bc_storage bc_storage_cas)",
     "storage may not link bc_storage_cas"),
    ("browser/cdp/CMakeLists.txt", "bc_add_library(bc_browser_cdp DIR x DEPS bc_browser_error)", None),
    ("core/CMakeLists.txt", "target_link_libraries(bc_core INTERFACE bc_core_${part})",
     "names a library through a variable"),
    ("app/CMakeLists.txt", "target_link_libraries(bc_app PRIVATE bc_widgets)", "bc_widgets is not a library of the table"),
    # The rooms of the desktop's services.
    ("apps/desktop/services/macros/a.cpp", '#include "desktop/services/profiles/x.hpp"', None),
    ("apps/desktop/services/profiles/a.cpp", '#include "desktop/services/agent/x.hpp"',
     "desktop/services/profiles may not include desktop/services/agent/"),
    ("apps/desktop/services/agent/a.cpp", '#include "desktop/services/runs/x.hpp"',
     "desktop/services/agent may not include desktop/services/runs/"),
    ("apps/desktop/services/agent/a.cpp", '#include "desktop/services/x.hpp"', None),
    ("apps/desktop/services/a.cpp", '#include "desktop/services/agent/x.hpp"',
     "desktop/services may not include desktop/services/agent/"),
    ("apps/desktop/services/tests/a_test.cpp", '#include "desktop/services/agent/x.hpp"', None),
    ("apps/desktop/services/agent/a.cpp", '#include "desktop/commands/x.hpp"',
     "desktop/services/agent may not include desktop/commands/"),
    ("apps/desktop/services/agent/a.cpp", '#include "desktop/ipc/x.hpp"', None),
    ("apps/desktop/commands/a.cpp", '#include "desktop/services/agent/x.hpp"', None),
    ("apps/desktop/services/widgets/a.cpp", "", "apps/desktop/services/widgets/ is not a room of desktop/services"),
]


class CheckLayering(unittest.TestCase):
    def test_cases(self):
        for rel, content, expected in CASES:
            with self.subTest(file=rel, content=content), tempfile.TemporaryDirectory() as tmp:
                root = pathlib.Path(tmp)
                path = root / rel if rel.startswith("apps/") else root / "libs" / rel
                path.parent.mkdir(parents=True)
                path.write_text(content + "\n")
                report = check_layering.check_tree(root)
                if expected is None:
                    self.assertEqual(report, [])
                else:
                    self.assertEqual(len(report), 1, report)
                    self.assertIn(expected, report[0])

    def test_room_table_stays_true(self):
        # A use the table grants but no file makes, and a known exception whose include is gone,
        # are reported where the tree has the rooms or the file; rooms the tree lacks are not.
        rooms = {("desktop", "services"): {"system": {"macros", "agent"}, "macros": set(), "agent": set()}}
        known = {("apps/desktop/services/macros/b.cpp", "desktop/services/system/x.hpp")}
        with table(ROOMS=rooms, KNOWN_EXCEPTIONS=known), tempfile.TemporaryDirectory() as tmp:
            root = pathlib.Path(tmp)
            for rel in ("apps/desktop/services/system/a.cpp", "apps/desktop/services/macros/b.cpp"):
                (root / rel).parent.mkdir(parents=True)
                (root / rel).write_text("\n")
            report = check_layering.check_tree(root)
        self.assertEqual(len(report), 2, report)
        self.assertIn("desktop/services/system may use desktop/services/macros", report[0])
        self.assertIn("no longer includes desktop/services/system/x.hpp", report[1])

    def test_rooms_in_a_circle_are_refused(self):
        rooms = {("desktop", "services"): {"agent": {"runs"}, "runs": {"macros"}, "macros": {"agent"}, "proxies": set()}}
        with table(ROOMS=rooms):
            report = check_layering.room_circles()
        self.assertEqual(len(report), 3, report)
        self.assertIn("desktop/services/agent reaches itself", report[0])


@contextlib.contextmanager
def table(**entries):
    """The check with some of its tables replaced."""
    original = {name: getattr(check_layering, name) for name in entries}
    for name, value in entries.items():
        setattr(check_layering, name, value)
    try:
        yield
    finally:
        for name, value in original.items():
            setattr(check_layering, name, value)

if __name__ == "__main__":
    unittest.main()
