"""Writes a C++ include with a Python module's source and its compiled code.

Usage: embed_python.py SOURCE.py OUTPUT.inc PREFIX NAME

The code is marshalled by the python3 that builds, together with the magic
number of its bytecode; the program uses it only when its own interpreter has
the same magic number, and compiles the source otherwise.
"""
import importlib.util
import marshal
import sys

source_path, output_path, prefix, name = sys.argv[1:]
with open(source_path, encoding="utf-8") as f:
    source = f.read()
code = marshal.dumps(compile(source, name, "exec", dont_inherit=True, optimize=0))
magic = int.from_bytes(importlib.util.MAGIC_NUMBER, "little")
if ")PY\"" in source:
    sys.exit(f"{source_path}: the source may not hold the raw string's end")
lines = [
    f"// Made from {source_path.rsplit('/', 1)[-1]} by embed_python.py; do not edit.",
    f"constexpr const char* {prefix}_NAME = \"{name}\";",
    f"constexpr const char* {prefix}_SOURCE = R\"PY({source})PY\";",
    f"constexpr long {prefix}_MAGIC = {magic};",
    f"constexpr unsigned char {prefix}_CODE[] = {{",
]
for i in range(0, len(code), 20):
    lines.append("    " + ", ".join(str(b) for b in code[i:i + 20]) + ",")
lines.append("};")
with open(output_path, "w", encoding="utf-8") as f:
    f.write("\n".join(lines) + "\n")
