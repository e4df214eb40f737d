#!/usr/bin/python3
"""Checks that a shared library's dynamic symbols are its public face only.

A symbol passes when its demangled name lies in one of the library's own C++ namespaces (as the
name itself or as the typeinfo, vtable, VTT or thunk of such a name) or is a C function matching
one of the library's globs. Anything else (an instantiation of the standard library's or Boost's
templates, another library's C functions) is a symbol the library should not export. A symbol of
one of the classes named --internal (a member, or the class's typeinfo, vtable, VTT or thunk)
fails as well, and so does a function named --internal (any of its overloads): those live in the
library's namespaces but are not part of its face.

Usage: scripts/check-exports.py [--nm NM] LIBRARY [--namespace NS]... [--c-symbols GLOB]...
                                [--internal CLASS_OR_FUNCTION]...
Prints the number of symbols and every foreign or internal one; exits 1 when there is one, 2 when
nm fails or the library exports nothing.
"""

import argparse
import fnmatch
import subprocess
import sys

# The forms a C++ name of a namespace takes in the symbol table besides the name itself, as
# nm -C prints them (the export list in cmake/exports.map.in allows the same).
SPECIAL_PREFIXES = ("typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
                    "non-virtual thunk to ", "virtual thunk to ")


def defined_dynamic_symbols(nm, library):
    result = subprocess.run([nm, "-D", "-C", "--defined-only", library],
                            capture_output=True, text=True, check=False)
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        return None
    names = []
    for line in result.stdout.splitlines():
        # "<address> <type> <name>"; the name may contain spaces.
        fields = line.split(None, 2)
        if len(fields) == 3:
            names.append(fields[2])
    return names


def bare_name(name):
    for prefix in SPECIAL_PREFIXES:
        if name.startswith(prefix):
            return name[len(prefix):]
    return name


def is_own(name, namespaces, c_globs):
    bare = bare_name(name)
    if any(bare.startswith(ns + "::") for ns in namespaces):
        return True
    return name == bare and any(fnmatch.fnmatchcase(name, glob) for glob in c_globs)


def is_internal(name, internal_names):
    """True for a member of one of the classes, the class's own typeinfo, vtable or VTT, or one of
    the functions (a name followed by its parameter list)."""
    bare = bare_name(name)
    return any(bare == internal or bare.startswith((internal + "::", internal + "("))
               for internal in internal_names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("library")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("--namespace", action="append", default=[], dest="namespaces")
    parser.add_argument("--c-symbols", action="append", default=[], dest="c_globs")
    parser.add_argument("--internal", action="append", default=[], dest="internal_classes")
    args = parser.parse_args()

    names = defined_dynamic_symbols(args.nm, args.library)
    if not names:
        print(f"{args.library}: no defined dynamic symbols could be read")
        return 2
    foreign = [name for name in names if not is_own(name, args.namespaces, args.c_globs)]
    internal = [name for name in names if is_internal(name, args.internal_classes)]
    print(f"{args.library}: {len(names)} dynamic symbols, {len(foreign)} outside its face, "
          f"{len(internal)} of its internal classes and functions")
    for name in foreign:
        print(f"  {name}")
    for name in internal:
        print(f"  internal: {name}")
    return 1 if foreign or internal else 0


if __name__ == "__main__":
    sys.exit(main())
