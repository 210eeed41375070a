#!/usr/bin/env python3
"""Runs the code blocks of README.md as a reader would paste them, each in a fresh folder.

Usage: check-readme.py SOURCE_DIR BUILD_DIR

Blocks fenced as sh, c or python run; a c block is compiled and run only when it is a
whole program (a main), and the README's own claim of what it prints is checked. Blocks
fenced as text are output or synopses and never run. Any other block, and a block that
cannot run on its own (a fragment, a line that would build the toolkit again), carries a
comment on the line before its fence:

    <!-- readme-test skip: the reason -->

so that whoever reads the source sees which examples are not tried, and why. A block in
another language without that comment fails the check: a new example is run, or its
author says why not.

Each folder holds a copy of examples/ and a link build -> BUILD_DIR, as the toolkit's own
folder would; the toolkit is installed into a scratch PREFIX, whose bin/ is on the PATH
(the README's programs are called by name there) and whose path is in $PREFIX. A block
passes when it exits with 0 and every file it names as an output (out=, report=,
metrics=, log=, -o, > and .save("...")) exists and is not empty.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

RUNNABLE = {"sh", "c", "python"}
SKIP = re.compile(r"^\s*<!--\s*readme-test skip:\s*(\S.*?)\s*-->\s*$")
FENCE = re.compile(r"^(\s*)```(\S*)\s*$")
TIMEOUT = 300


class Block:
    def __init__(self, line, language, text, skip):
        self.line, self.language, self.text, self.skip = line, language, text, skip

    def __str__(self):
        return f"README.md:{self.line} ({self.language or 'no language'})"


def blocks(readme):
    lines = readme.splitlines()
    found, i = [], 0
    while i < len(lines):
        match = FENCE.match(lines[i])
        if not match:
            i += 1
            continue
        indent, language, start = match.group(1), match.group(2), i
        body = []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i][len(indent):] if lines[i].startswith(indent) else lines[i].lstrip())
            i += 1
        previous = lines[start - 1] if start > 0 else ""
        skip = SKIP.match(previous)
        found.append(Block(start + 1, language, "\n".join(body) + "\n", skip.group(1) if skip else None))
        i += 1
    return found


def outputs(block):
    """The files a block says it writes."""
    text = block.text
    if block.language == "python":
        return re.findall(r"\.save\(\"([^\"]+)\"\)", text)
    code = "\n".join(line.split("#")[0] for line in text.splitlines())
    names = re.findall(r"\b(?:out|report|metrics|log)=([^\s\"']+)", code)
    names += re.findall(r"\s-o\s+([^\s;|&]+)", code)
    names += re.findall(r"[^2&]>\s*([^\s;|&>]+)", code)
    return [n for n in names if n != "-" and not n.startswith("/dev/") and "$" not in n]


def written(folder, name):
    path = os.path.join(folder, name)
    if os.path.isfile(path) and os.path.getsize(path) > 0:
        return True
    # A method that fits one model per output names its files after the outputs (m.y.rss).
    stem, extension = os.path.splitext(path)
    directory = os.path.dirname(path) or "."
    return any(
        f.startswith(os.path.basename(stem) + ".") and f.endswith(extension) for f in os.listdir(directory)
    )


def run(command, folder, env, stdin=None):
    return subprocess.run(command, cwd=folder, env=env, stdin=stdin, capture_output=True, text=True, timeout=TIMEOUT)


def claimed_output(readme):
    """The README's sentence on what the C example prints: `evaluate MODEL ARGS` prints `TEXT`."""
    match = re.search(r"`evaluate (\S+)\s+([^`]*)`\s+prints\s+`([^`]+)`", readme)
    if not match:
        return None
    return match.group(1), match.group(2).split(), match.group(3)


def check_c(block, folder, env, prefix, claim):
    if not re.search(r"\bint\s+main\s*\(", block.text):
        return f"{block} is not a whole program: mark it with a readme-test skip comment and the reason"
    source = os.path.join(folder, "example.c")
    with open(source, "w") as f:
        f.write(block.text)
    program = os.path.join(folder, "example")
    include, lib = os.path.join(prefix, "include"), os.path.join(prefix, "lib")
    compiled = run(["cc", "-std=c99", "-Wall", "-Werror", "-pedantic", "-I" + include, source, "-o", program,
                    "-L" + lib, "-lmodelapi", "-Wl,-rpath," + lib], folder, env)
    if compiled.returncode != 0:
        return f"{block} does not compile:\n{compiled.stderr}"
    if claim is None:
        return None
    model, arguments, expected = claim
    model = model.replace("PREFIX", prefix)
    result = run([program, model] + arguments, folder, env)
    if result.returncode != 0 or result.stdout.strip() != expected:
        return (f"{block}: the README says it prints '{expected}'; it printed '{result.stdout.strip()}' "
                f"and exited with {result.returncode}\n{result.stderr}")
    return None


def check_script(block, folder, env):
    if block.language == "sh":
        script = os.path.join(folder, "example.sh")
        command = ["bash", "-e", "-o", "pipefail", script]
    else:
        script = os.path.join(folder, "example.py")
        command = [sys.executable, script]
    with open(script, "w") as f:
        f.write(block.text)
    try:
        result = run(command, folder, env, stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return f"{block} ran longer than {TIMEOUT} s"
    if result.returncode != 0:
        return f"{block} exited with {result.returncode}:\n{block.text}--- stdout\n{result.stdout}--- stderr\n{result.stderr}"
    missing = [name for name in outputs(block) if not written(folder, name)]
    if missing:
        return f"{block} ran but did not write {', '.join(missing)}:\n{block.text}"
    return None


def main():
    source, build = (os.path.abspath(p) for p in sys.argv[1:3])
    with open(os.path.join(source, "README.md")) as f:
        readme = f.read()
    found = blocks(readme)
    failures = []
    scratch = tempfile.mkdtemp(prefix="readme-")
    try:
        prefix = os.path.join(scratch, "prefix")
        installed = run(["cmake", "--install", build, "--prefix", prefix], scratch, os.environ)
        if installed.returncode != 0:
            sys.exit(f"cmake --install failed:\n{installed.stdout}{installed.stderr}")
        env = dict(os.environ, PREFIX=prefix, PATH=os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"],
                   PYTHONPATH=os.path.join(build, "python"), PYTHONDONTWRITEBYTECODE="1")
        env.pop("PKG_CONFIG_PATH", None)
        claim = claimed_output(readme)
        for number, block in enumerate(found):
            if block.skip:
                print(f"skipped {block}: {block.skip}")
                continue
            if block.language == "text":
                continue
            if block.language not in RUNNABLE:
                failures.append(f"{block} is neither run nor marked: fence it as text, or put a readme-test skip "
                                "comment with the reason on the line before it")
                continue
            folder = os.path.join(scratch, f"block{number:02d}")
            shutil.copytree(os.path.join(source, "examples"), os.path.join(folder, "examples"))
            os.symlink(build, os.path.join(folder, "build"))
            if block.language == "c":
                failure = check_c(block, folder, env, prefix, claim)
            else:
                failure = check_script(block, folder, env)
            print(f"{'FAILED' if failure else 'ran'} {block}", flush=True)
            if failure:
                failures.append(failure)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for failure in failures:
        print(f"\n{failure}", file=sys.stderr)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
