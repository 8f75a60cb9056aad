"""Runs one golden end-to-end case of tallowmere (a directory under tests/cases/).

A case directory holds:
  cmd              the arguments after the program name, one per line
  cwd              optional: the working directory (default {WORK})
  work/            optional: copied into the fresh work directory first
  expected_exit    the exit status
  expected_stdout  standard output, exactly
  expected_stderr  standard error, exactly
  expected_files/  files the run must leave under {WORK}, compared exactly;
                   in a *_report.json the timestamp is masked as <TIMESTAMP>;
                   NAME.xlsx_rows holds the cells of the workbook at NAME
  absent           optional: paths under {WORK} that must not exist

Placeholders in cmd, cwd and every expected text: {WORK} (the fresh work
directory), {CASE} (the case directory), {FIXTURES} (tests/fixtures) and
{REPO} (the source tree). Time zone, locale, terminal width and home
directory are pinned.

With --update the expected texts and files (those already present under
expected_files/) are rewritten from the run; review the result before
committing it.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMESTAMP = re.compile(r'^(  "timestamp": )"([^"]*)"', re.MULTILINE)
TIMESTAMP_FORM = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?$")


def read_text(path):
    with open(path, encoding="utf-8", newline="") as f:
        return f.read()


def write_text(path, text):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(text)


class Case:
    def __init__(self, case_dir, repo, work):
        self.dir = os.path.realpath(case_dir)
        self.repo = os.path.realpath(repo)
        self.work = work
        self.places = [
            ("{WORK}", work),
            ("{CASE}", self.dir),
            ("{FIXTURES}", os.path.join(self.repo, "tests", "fixtures")),
            ("{REPO}", self.repo),
        ]

    def fill(self, text):
        for name, value in self.places:
            text = text.replace(name, value)
        return text

    def unfill(self, text):
        # Longest paths first: the case and fixture directories lie in the repo.
        for name, value in sorted(self.places, key=lambda p: -len(p[1])):
            text = text.replace(value, name)
        return text

    def path(self, name):
        return os.path.join(self.dir, name)


def workbook_rows(path):
    """The active sheet of a workbook, one JSON line per row of cells."""
    import io

    import openpyxl

    # Read from memory: openpyxl refuses a workbook named .csv.
    with open(path, "rb") as f:
        wb = openpyxl.load_workbook(io.BytesIO(f.read()))
    ws = wb.active
    lines = ["sheet: " + json.dumps(ws.title)]
    for row in ws.iter_rows():
        lines.append(json.dumps([[c.value, c.data_type, c.number_format] for c in row], ensure_ascii=False))
    return "\n".join(lines) + "\n"


def mask_timestamp(text, problems, name):
    match = TIMESTAMP.search(text)
    if not match:
        problems.append(f"{name}: no timestamp member")
        return text
    if not TIMESTAMP_FORM.match(match.group(2)):
        problems.append(f"{name}: timestamp {match.group(2)!r} is not YYYY-MM-DDTHH:MM:SS[.ffffff]")
    return TIMESTAMP.sub(r'\1"<TIMESTAMP>"', text, count=1)


def compare(name, expected, actual, problems):
    if expected != actual:
        diff = difflib.unified_diff(
            expected.splitlines(keepends=True), actual.splitlines(keepends=True), "expected " + name, "actual " + name)
        problems.append("".join(diff) or f"{name}: differs ({expected!r} vs {actual!r})")


def run(case, binary):
    args = read_text(case.path("cmd")).split("\n")
    if args and args[-1] == "":
        args.pop()
    args = [case.fill(a) for a in args]
    cwd = case.fill(read_text(case.path("cwd")).strip()) if os.path.exists(case.path("cwd")) else case.work
    env = dict(os.environ)
    # Without XDG_CACHE_HOME, the run's caches go under the pinned home.
    for name in ("PYTHONPATH", "PYTHONHOME", "PYTHONSTARTUP", "TALLOWMERE_BIND_HOST", "XDG_CACHE_HOME"):
        env.pop(name, None)
    env.update({
        "TZ": "UTC", "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8", "COLUMNS": "80",
        "HOME": os.path.join(case.work, "home"), "PYTHONDONTWRITEBYTECODE": "1",
    })
    return subprocess.run([binary] + args, cwd=cwd, env=env, capture_output=True, timeout=600)


def check(case, result, update):
    problems = []
    out = result.stdout.decode("utf-8", errors="replace")
    err = result.stderr.decode("utf-8", errors="replace")
    actual = {
        "expected_exit": f"{result.returncode}\n",
        "expected_stdout": case.unfill(out),
        "expected_stderr": case.unfill(err),
    }
    for name, text in actual.items():
        if update:
            write_text(case.path(name), text)
        else:
            compare(name, read_text(case.path(name)), text, problems)

    files_dir = case.path("expected_files")
    for root, _, names in os.walk(files_dir):
        for name in sorted(names):
            expected_path = os.path.join(root, name)
            rel = os.path.relpath(expected_path, files_dir)
            if rel.endswith(".xlsx_rows"):
                target = os.path.join(case.work, rel[: -len(".xlsx_rows")])
            else:
                target = os.path.join(case.work, rel)
            if not os.path.exists(target):
                problems.append(f"{rel}: the run left no file at {target}")
                continue
            if rel.endswith(".xlsx_rows"):
                text = workbook_rows(target)
            else:
                text = read_text(target)
                if rel.endswith("_report.json"):
                    text = mask_timestamp(text, problems, rel)
            text = case.unfill(text)
            if update:
                write_text(expected_path, text)
            else:
                compare(rel, read_text(expected_path), text, problems)

    if os.path.exists(case.path("absent")):
        for rel in read_text(case.path("absent")).split("\n"):
            if rel and os.path.lexists(os.path.join(case.work, rel)):
                problems.append(f"{rel}: must not exist after the run")
    return problems


def main():
    parser = argparse.ArgumentParser(description="Run one golden case of tallowmere.")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--repo", required=True)
    parser.add_argument("--update", action="store_true", help="rewrite the expected outputs from this run")
    parser.add_argument("case_dir")
    options = parser.parse_args()

    work = os.path.realpath(tempfile.mkdtemp(prefix="tm_case_"))
    try:
        case = Case(options.case_dir, options.repo, work)
        source_work = case.path("work")
        if os.path.isdir(source_work):
            shutil.copytree(source_work, work, dirs_exist_ok=True)
        os.makedirs(os.path.join(work, "home"), exist_ok=True)
        result = run(case, os.path.realpath(options.binary))
        problems = check(case, result, options.update)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        print(f"case {os.path.basename(case.dir)} failed:", file=sys.stderr)
        for p in problems:
            print(p, file=sys.stderr)
        return 1
    print(f"case {os.path.basename(case.dir)}: ok" + (" (updated)" if options.update else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
