#!/usr/bin/env python3
"""Writes stubs of WebView2.h's COM interfaces for the tests' engine double: for each interface named, a class
`<Interface>Stub` whose every method (its bases' too, IUnknown aside) answers E_NOTIMPL. A double derives from
the stub, implements IUnknown and overrides only what a test needs, and still matches the SDK's header of
whichever version the build restored.
    generate_stubs.py WebView2.h out.h Interface...
"""
import re
import sys


def interfaces(header):
    """name -> (base, [(return type, method name, parameters)]) for every C++ interface in the header."""
    text = re.sub(r"/\*.*?\*/", "", header, flags=re.S)
    found = {}
    for match in re.finditer(r"^    (\w+) : public (\w+)\s*\{\s*public:(.*?)^    \};", text, flags=re.S | re.M):
        name, base, body = match.groups()
        methods = [
            (" ".join(ret.split()), method, " ".join(params.split()))
            for ret, method, params in re.findall(r"virtual\s+(.*?)\s+STDMETHODCALLTYPE\s+(\w+)\((.*?)\)\s*=\s*0;",
                                                 body, flags=re.S)
        ]
        found[name] = (base, methods)
    return found


def stub(name, known):
    chain, methods = [], []
    current = name
    while current != "IUnknown":
        if current not in known:
            sys.exit(f"no interface {current} in the header")
        chain.append(current)
        current = known[current][0]
    for interface in reversed(chain):
        methods += known[interface][1]
    lines = [f"class {name}Stub : public {name} {{", "  public:"]
    for ret, method, params in methods:
        lines.append(f"    {ret} STDMETHODCALLTYPE {method}({params}) override {{ return E_NOTIMPL; }}")
    lines.append("};")
    return "\n".join(lines)


def main():
    header_path, out_path, *names = sys.argv[1:]
    with open(header_path, encoding="utf-8") as header:
        known = interfaces(header.read())
    parts = [
        "// Made by generate_stubs.py from the SDK's WebView2.h: do not edit.",
        "#pragma once",
        "#include <windows.h>",
        "#include <WebView2.h>",
        "#pragma GCC diagnostic push",
        '#pragma GCC diagnostic ignored "-Wunused-parameter"',
    ]
    parts += [stub(name, known) for name in names]
    parts.append("#pragma GCC diagnostic pop")
    with open(out_path, "w", encoding="utf-8") as out:
        out.write("\n\n".join(parts) + "\n")


if __name__ == "__main__":
    main()
