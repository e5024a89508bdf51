"""The include checker, run on small trees made for each case."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

CHECKER = os.environ.get("BC_CHECK_INCLUDES") or os.path.join(
    os.path.dirname(__file__), "..", "..", "tools", "check_includes.py")


_spec = importlib.util.spec_from_file_location("check_includes", CHECKER)
check_includes = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(check_includes)


def make_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_checker(files):
    """The checker as `make test` runs it: exit status and what it prints."""
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        done = subprocess.run([sys.executable, CHECKER, root], capture_output=True, text=True)
        return done.returncode, done.stdout


def problems_in(files):
    with tempfile.TemporaryDirectory() as root:
        make_tree(root, files)
        return check_includes.check(root)


class CheckIncludes(unittest.TestCase):
    def assert_passes_or_fails_once(self, path, text, passes, prefix):
        """A tree of the one file `path`: no problem, or exactly one that starts with `prefix`."""
        problems = problems_in({path: text})
        if passes:
            self.assertEqual(problems, [])
        else:
            self.assertEqual(len(problems), 1, problems)
            self.assertTrue(problems[0].startswith(prefix), problems)

    def test_rules_table(self):
        cases = [
            # (file, include, passes)
            ("vault_engine/unlock_folder.cpp", "vault_store/library_catalog.h", True),
            ("vault_engine/unlock_folder.cpp", "vault_management/library_catalog.h", False),
            ("vault_store/vault_settings.cpp", "vault_engine/sealed_blob.h", False),
            ("vault_management/lock_commands.cpp", "platform/fs.h", True),  # through the layers
            ("folder_icons/ico_apply.cpp", "icon_images/image_codec.h", True),
            ("icon_images/uploads.cpp", "folder_icons/icon_cache.h", False),
            ("folder_icons/output_folder.cpp", "background_removal/output_paths.h", False),
            ("cursor_schemes/cursor_files.h", "background_removal/matting.h", False),
            ("core/logs.cpp", "vault_engine/vault_events.h", False),
            # Events go through core; no feature reaches into another feature for them.
            ("background_removal/matting_events.cpp", "vault_engine/vault_events.h", False),
            ("background_removal/matting_events.cpp", "core/events.h", True),
            # The composition root binds every feature; core, below the features, binds none.
            ("program/program_commands.cpp", "vault_management/commands.h", True),
            ("program/run.cpp", "web_ui/app_context.h", True),
            ("core/program/program_commands.cpp", "vault_management/commands.h", False),
            ("core/startup.cpp", "web_ui/app_context.h", False),
            ("core/headless_modes.cpp", "folder_icons/icon_restore.h", False),
            ("platform/fs.cpp", "app_shell/ipc.h", False),
            ("explorer_menu/menu_commands.cpp", "core/dispatcher.h", False),
            ("tests/vault_engine/lock_unlock_test.cpp", "vault_store/vault_profiles.h", True),
            ("tests/vault_engine/lock_unlock_test.cpp", "vault_management/commands.h", False),
            ("tests/background_removal/ai_path_test.cpp", "tools/model_service/model_service.h", True),
            ("background_removal/matting.cpp", "tools/model_service/model_service.h", False),
            ("folder_icons/desktop_ini.cpp", "../core/logs.h", False),
            ("folder_icons/desktop_ini.cpp", "onnxruntime_c_api.h", True),  # not one of ours
            ("tests/vault_engine/lock_unlock_test.cpp", "test_support/fake_app.h", True),
            ("bench/vault_lock_bench.cpp", "test_support/test_machine.h", True),
            ("app_shell/ipc.h", "test_support/fake_app.h", False),
            ("program/run.cpp", "test_support/test_machine.h", False),
        ]
        for path, target, passes in cases:
            with self.subTest(path=path, include=target):
                self.assert_passes_or_fails_once(
                    path, f'#include "{target}"\n#include <vector>\n', passes, f"{path}:1:")

    def test_host_headers_only_in_the_host_layers(self):
        cases = [
            # (file, system header, passes)
            ("background_removal/onnx_runtime.cpp", "dlfcn.h", False),
            ("core/logs.cpp", "execinfo.h", False),
            ("core/logs.cpp", "cxxabi.h", False),
            ("core/startup.cpp", "pthread.h", False),
            ("icon_images/uploads.cpp", "glib.h", False),
            ("vault_engine/lock_folder.cpp", "sys/stat.h", False),
            ("folder_icons/explorer_refresh.h", "unistd.h", False),
            ("program/run.cpp", "gtk/gtk.h", False),
            ("platform/thread.cpp", "pthread.h", True),
            ("platform/module.cpp", "dlfcn.h", True),
            ("app_shell/gtk/application.cpp", "gtk/gtk.h", True),
            ("app_shell/single_instance.cpp", "sys/socket.h", True),
            ("tests/core/startup_test.cpp", "pthread.h", True),  # tests may look at the host
            ("tools/explorer_host/explorer_host.cpp", "dlfcn.h", True),
            ("bench/folder_icons_batch.cpp", "fcntl.h", True),
            ("core/logs.cpp", "cstdlib", True),
            ("vault_engine/lock_folder.cpp", "openssl/evp.h", True),
            ("background_removal/matting.cpp", "vips/vips.h", True),
        ]
        for path, header, passes in cases:
            with self.subTest(path=path, header=header):
                self.assert_passes_or_fails_once(
                    path, f'#include <vector>\n#  include <{header}>\n', passes,
                    f"{path}:2: <{header}>")

    def test_namespaces_follow_the_folders(self):
        cases = [
            # (file, text, passes)
            ("icon_images/uploads.h", "namespace icon_images {\nint f();\n}\n", True),
            ("icon_images/uploads.h", "namespace folder_icons {\nint f();\n}\n", False),
            ("vault_store/strict_json.h", "namespace vault_store::strict_json {\nint f();\n}\n", True),
            ("vault_store/strict_json.h", "namespace vault_management::strict_json {\n}\n", False),
            ("vault_store/a.h", "namespace vault_store_extra {\n}\n", False),
            ("program/run.cpp", "namespace program {\nvoid run();\n}\n", True),
            ("program/run.cpp", "namespace core {\nvoid run();\n}\n", False),
            # Anything may nest inside the folder's own namespace; anonymous ones are fine.
            ("core/dispatcher.h", "namespace core {\nnamespace json_read {\n}\n}\n", True),
            ("core/a.cpp", "namespace {\nint x;\n}\nnamespace core {\n}\n", True),
            ("platform/a.cpp", "namespace fs = std::filesystem;\nnamespace platform {\n}\n", True),
            # Another library's namespace: forward declarations of its types and nothing else.
            ("background_removal/matting.h",
             "namespace app_shell {\nclass EventEmitter;\nstruct Window;\n}\n", True),
            ("vault_engine/a.h", "namespace platform::detail { class File; }\n", True),
            ("background_removal/matting.h",
             "namespace app_shell {\nclass EventEmitter;\nvoid emit(EventEmitter&);\n}\n", False),
            ("vault_engine/a.h", "namespace platform {\nclass File { int fd; };\n}\n", False),
            # std: hash specialisations only.
            ("vault_engine/a.h",
             "namespace vault_engine { struct Key {}; }\nnamespace std {\ntemplate <>\n"
             "struct hash<vault_engine::Key> {\n  size_t operator()(const vault_engine::Key&) const {"
             " return 0; }\n};\n}\n", True),
            ("vault_engine/a.h", "namespace std {\nusing string = int;\n}\n", False),
            # Braces in comments, literals and preprocessor lines do not hide a namespace.
            ("icon_images/a.cpp",
             "namespace icon_images {\nconst char* open = \"{\";  // {\nchar c = '}';\n"
             "int n = 1'000;\n/* } */\n#define X {\n#define Y \\\n  }\nconst char* r = R\"x(})x\";\n}\n"
             "namespace folder_icons {\n}\n", False),
            # Tests and tools are not libraries.
            ("tests/icon_images/a_test.cpp", "namespace folder_icons {\n}\n", True),
            ("tools/explorer_host/a.cpp", "namespace explorer_host {\n}\n", True),
        ]
        for path, text, passes in cases:
            with self.subTest(path=path, text=text):
                self.assert_passes_or_fails_once(path, text, passes, f"{path}:")

    def test_a_wrong_namespace_is_named_with_its_line(self):
        rc, out = run_checker({
            "icon_images/a.cpp": '#include "icon_images/a.h"\n\nnamespace folder_icons {\n}\n',
        })
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("icon_images/a.cpp:3: namespace folder_icons:"), out)
        self.assertIn("1 namespace(s) do not match their folder", out)

    def test_a_host_header_fails_the_run(self):
        rc, out = run_checker({
            "core/logs.cpp": '#include "platform/stack_trace.h"\n#include <execinfo.h>\n',
            "platform/stack_trace.cpp": '#include <execinfo.h>\n',
        })
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("core/logs.cpp:2: <execinfo.h>"), out)
        self.assertIn("1 include(s) break the layering", out)

    def test_every_wrong_include_is_named_and_the_rest_pass(self):
        rc, out = run_checker({
            "vault_engine/a.cpp": '#include "vault_engine/a.h"\n#include "vault_management/x.h"\n',
            "vault_engine/a.h": '#pragma once\n#include "platform/path.h"\n',
            "folder_icons/b.cpp": '// #include "vault_engine/a.h" in a comment is not an include\n'
                                  '  #  include "cursor_schemes/c.h"\n',
            "web_ui/node_modules/x/y.h": '#include "vault_management/x.h"\n',
        })
        self.assertEqual(rc, 1)
        lines = out.strip().splitlines()
        self.assertEqual(len(lines), 3, out)
        self.assertTrue(lines[0].startswith('folder_icons/b.cpp:2: "cursor_schemes/c.h"'), out)
        self.assertTrue(lines[1].startswith('vault_engine/a.cpp:2: "vault_management/x.h"'), out)
        self.assertIn("2 include(s) break the layering", lines[2])

    def test_a_clean_tree_passes(self):
        rc, out = run_checker({"platform/fs.cpp": '#include "platform/fs.h"\n'})
        self.assertEqual((rc, out), (0, ""))


if __name__ == "__main__":
    unittest.main()
