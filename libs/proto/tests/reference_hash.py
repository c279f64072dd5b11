#!/usr/bin/env python3
"""An independent encoder of workflow canonical bytes.

Runs the dump program, re-encodes every workflow it prints from the byte layout alone and
fails on the first content hash that differs.
"""
import hashlib
import json
import struct
import subprocess
import sys


def u32(n):
    return struct.pack(">I", n)


def u64(n):
    return struct.pack(">Q", n)


def s(text):
    raw = text.encode("utf-8")
    return u32(len(raw)) + raw


def opt(v, enc):
    return b"\x00" if v is None else b"\x01" + enc(v)


def f64bits(h):
    return bytes.fromhex(h)


def key(text):
    return text.encode("utf-8")


def value(v):
    tag = v[0]
    if tag == "null":
        return b"\x00"
    if tag == "bool":
        return b"\x01" + (b"\x01" if v[1] else b"\x00")
    if tag in ("u64", "i64"):
        n = int(v[1])
        if -(2**63) <= n < 2**63:
            return b"\x02\x00" + struct.pack(">q", n)
        return b"\x02\x01" + u64(n)
    if tag == "f64":
        return b"\x02\x02" + f64bits(v[1])
    if tag == "str":
        return b"\x03" + s(v[1])
    if tag == "arr":
        return b"\x04" + u32(len(v[1])) + b"".join(value(e) for e in v[1])
    if tag == "obj":
        members = sorted(v[1], key=lambda m: key(m[0]))
        return b"\x05" + u32(len(members)) + b"".join(s(k) + value(x) for k, x in members)
    raise ValueError(tag)


def path(p):
    return u32(len(p)) + b"".join(s(k) for k in p)


def operand(o):
    if o[0] == "literal":
        return b"\x00" + value(o[1])
    return b"\x01" + path(o[1])


def condition(c):
    return operand(c["left"]) + bytes([c["op"]]) + operand(c["right"])


def selector(x):
    return s(x["primary"]) + opt(x["fallback_xpath"], s) + opt(x["semantic_anchor"], s)


def sorted_map(entries):
    entries = sorted(entries, key=lambda m: key(m[0]))
    return u32(len(entries)) + b"".join(s(k) + value(v) for k, v in entries)


def config(tag, c):
    num = lambda t: u64(int(t))
    if tag in (0, 9):
        return b""
    if tag == 1:
        return s(c["url"]) + opt(c["wait_until"], s)
    if tag == 2:
        return (selector(c["selector"]) + bytes([c["click_type"], c["mouse_button"]])
                + opt(c["wait_before_ms"], num) + opt(c["wait_after_ms"], num))
    if tag == 3:
        return (s(c["text"]) + opt(c["selector"], selector) + opt(c["delay_ms"], num)
                + opt(c["clear_before_typing"], lambda b: b"\x01" if b else b"\x00"))
    if tag == 4:
        return bytes([c["mode"]]) + num(c["ms"])
    if tag == 5:
        return condition(c["condition"])
    if tag == 6:
        mode = c["mode"]
        if mode == 0:
            return b"\x00" + num(c["max_iterations"])
        if mode == 1:
            return b"\x01" + condition(c["condition"]) + num(c["max_iterations"])
        return b"\x02" + path(c["collection"]) + s(c["item_variable"])
    if tag == 7:
        def clip(r):
            return (f64bits(r["x"]) + f64bits(r["y"]) + f64bits(r["width"]) + f64bits(r["height"])
                    + opt(r["scale"], f64bits))
        return bytes([c["mode"]]) + opt(c["clip"], clip) + bytes([c["format"]])
    if tag == 8:
        return s(c["expression"]) + opt(c["return_variable"], path)
    if tag == 10:
        return selector(c["selector"])
    if tag == 11:
        return opt(c["relative_x"], f64bits) + opt(c["relative_y"], f64bits)
    if tag == 12:
        return s(c["workflow_id"]) + opt(c["content_hash"], s) + sorted_map(c["input_parameters"])
    raise ValueError(tag)


def canonical(w):
    out = u32(w["schema_version"]) + s(w["id"])
    params = sorted(w["parameters"], key=lambda p: key(p["name"]))  # stable
    out += u32(len(params))
    for p in params:
        out += (s(p["name"]) + s(p["type"]) + s(p["label"]) + opt(p["default_value"], value)
                + (b"\x01" if p["required"] else b"\x00"))
    out += sorted_map(w["variables"])
    nodes = sorted(w["nodes"], key=lambda n: key(n["id"]))
    out += u32(len(nodes))
    for n in nodes:
        out += (s(n["id"]) + opt(n["timeout_ms"], lambda t: u64(int(t)))
                + opt(n["max_retries"], lambda t: u32(int(t)))
                + (b"\x01" if n["continue_on_error"] else b"\x00")
                + bytes([n["tag"]]) + config(n["tag"], n["config"]))
    edges = sorted(w["edges"], key=lambda e: (key(e["source"]), key(e["target"]), e["condition"], key(e["id"])))
    out += u32(len(edges))
    for e in edges:
        out += s(e["id"]) + s(e["source"]) + s(e["target"]) + bytes([e["condition"]])
    return out


def main():
    dump, seed, count = sys.argv[1], sys.argv[2], sys.argv[3]
    lines = subprocess.run([dump, seed, count], check=True, capture_output=True).stdout.splitlines()
    if len(lines) != int(count):
        print(f"expected {count} workflows, got {len(lines)}")
        return 1
    for i, line in enumerate(lines):
        item = json.loads(line)
        want = "sha256:" + hashlib.sha256(canonical(item["workflow"])).hexdigest()
        if item["hash"] != want:
            print(f"workflow {i}: library {item['hash']} reference {want}")
            print(line.decode("utf-8", "replace")[:2000])
            return 1
    print(f"{count} workflows agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
