"""A staged installation of tallowmere, used the way a user would use it.

Installs the build into a temporary DESTDIR (cmake --install, prefix
/usr/local), then, with the staged bin/ on PATH and a fresh working directory
elsewhere, runs `tallowmere --help`, a parse of the bundled statements with a
registry in that directory (the default `parser_registry`), and a
verify-statement; the same through a symbolic link to the front door; a copy
of the front door alone, which must say which file it misses; and finally
`make uninstall`, which must leave nothing of the installation behind.

Usage: python3 tests/install_check.py --cmake CMAKE --build BUILD_DIR --repo SOURCE_DIR
"""

import argparse
import filecmp
import os
import shutil
import subprocess
import sys
import tempfile

PREFIX = "/usr/local"
failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(f"{what}\n{detail}".rstrip())


def run(argv, cwd, env=None):
    return subprocess.run(argv, cwd=cwd, env=env, capture_output=True, text=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--repo", required=True)
    args = parser.parse_args()
    repo = os.path.realpath(args.repo)

    with tempfile.TemporaryDirectory(prefix="tallowmere_install_") as tmp:
        stage = os.path.join(tmp, "stage")
        installed = run([args.cmake, "--install", args.build, "--prefix", PREFIX], cwd=tmp,
                        env=dict(os.environ, DESTDIR=stage))
        check(installed.returncode == 0, "cmake --install failed", installed.stdout + installed.stderr)
        root = stage + PREFIX
        lib = os.path.join(root, "lib", "tallowmere")
        for path in ("bin/tallowmere", "lib/tallowmere/tallowmere-run"):
            check(os.access(os.path.join(root, path), os.X_OK), f"{path} is not installed as an executable")
        check(os.path.isfile(os.path.join(lib, "README.md"))
              and filecmp.cmp(os.path.join(lib, "README.md"), os.path.join(repo, "README.md"), shallow=False),
              "README.md is not installed beside tallowmere-run")
        docs = filecmp.dircmp(os.path.join(repo, "docs"), os.path.join(lib, "docs"))
        check(not (docs.left_only or docs.right_only or docs.diff_files), "docs/ is not installed as it stands",
              f"{docs.left_only} {docs.right_only} {docs.diff_files}")
        if os.path.isdir(os.path.join(repo, "web")):
            check(os.path.isdir(os.path.join(lib, "web")), "web/ is not installed beside tallowmere-run")

        # A user's directory elsewhere, with the bundled plug-ins as the default registry.
        work = os.path.join(tmp, "work")
        shutil.copytree(os.path.join(repo, "parser_registry"), os.path.join(work, "parser_registry"),
                        ignore=shutil.ignore_patterns("__pycache__"))
        links = os.path.join(tmp, "links")
        os.makedirs(links)
        os.symlink(os.path.join(root, "bin", "tallowmere"), os.path.join(links, "tallowmere"))
        statements = os.path.join(repo, "examples", "statements")
        for bin_dir in (os.path.join(root, "bin"), links):
            env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
            where = f"(PATH starting with {bin_dir})"
            result = run(["tallowmere", "--help"], cwd=work, env=env)
            check(result.returncode == 0 and result.stdout.startswith("usage: tallowmere"),
                  f"tallowmere --help {where}", result.stdout + result.stderr)
            result = run(["tallowmere", "parse", statements, "-o", "ledger.csv"], cwd=work, env=env)
            check(result.returncode == 0 and "Total files: 7\nMatched: 6 | Unmatched: 1\n" in result.stdout
                  and os.path.isfile(os.path.join(work, "ledger.csv")),
                  f"tallowmere parse {where}", result.stdout + result.stderr)
            result = run(["tallowmere", "verify-statement", os.path.join(statements, "checking_2026_01.pdf"),
                          os.path.join(repo, "examples", "answers", "checking_2026_01.csv")], cwd=work, env=env)
            check(result.returncode == 0 and "all 35 rows match" in result.stdout,
                  f"tallowmere verify-statement {where}", result.stdout + result.stderr)

        # The front door copied without its companion.
        alone = os.path.join(tmp, "alone")
        os.makedirs(os.path.join(alone, "bin"))
        front_door = os.path.join(alone, "bin", "tallowmere")
        shutil.copy2(os.path.join(root, "bin", "tallowmere"), front_door)
        result = run([front_door, "parse", statements], cwd=work)
        expected = ("Cannot start tallowmere: the full program tallowmere-run is missing (looked for "
                    f"{alone}/bin/tallowmere-run and {alone}/lib/tallowmere/tallowmere-run)\n")
        check(result.returncode == 1 and result.stdout == "" and result.stderr == expected,
              "a front door without tallowmere-run", f"exit {result.returncode}\n{result.stderr}")
        result = run([front_door, "--help"], cwd=work)
        check(result.returncode == 0, "--help of a front door without tallowmere-run", result.stderr)

        result = run(["make", "-s", "-C", repo, "uninstall", f"PREFIX={PREFIX}", f"DESTDIR={stage}"], cwd=tmp)
        check(result.returncode == 0, "make uninstall failed", result.stdout + result.stderr)
        left = [os.path.join(d, f) for d, _, files in os.walk(stage) for f in files]
        left += [d for d, subdirs, files in os.walk(stage) if d.endswith("/lib/tallowmere")]
        check(not left, "make uninstall left files behind", "\n".join(left))

    for failure in failures:
        print("FAILED:", failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
