#!/usr/bin/env python3
"""Every --json output of vq2 on a few images, validated against the schema.

Usage: json_schema_test.py VQ2 SCHEMA

The images are made with vq2 itself in a temporary folder: a clean one with
files, a directory and deleted members; one whose names hold bytes no text
shows; one damaged in its MAT, DAT and a directory entry; one of zeros,
which is no volume; a pair of images that differ in every way diff tells;
and a folder of images for scan. Each output must parse as JSON (scan's one
object a line), carry "schema": 1 first in its top-level objects and
validate against the schema; the command's exit status is checked too,
since a --json command exits as it does without.
"""

import json
import os
import struct
import subprocess
import sys
import tempfile

import jsonschema

SECTOR = 512
MAT, DAT, ROOT_DATA = 1, 2, 9
RDT = 8
NAME_OFFSET = 64
FREE_COUNT_OFFSET = 20
SERIAL_OFFSET = 28
ATTRIBUTES_OFFSET = 37
MODIFIED_OFFSET = 56


def main():
    vq2, schema_path = sys.argv[1], sys.argv[2]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    failures = []
    checked = 0

    with tempfile.TemporaryDirectory(prefix="vq2-json-") as top:
        def path(name):
            return os.path.join(top, name)

        def run(*args, status=0):
            done = subprocess.run([vq2, *args], capture_output=True, env={
                **os.environ, "SOURCE_DATE_EPOCH": "1798000000"})
            if done.returncode != status:
                raise AssertionError(
                    f"vq2 {' '.join(args)}: status {done.returncode}, not "
                    f"{status}\n{done.stderr.decode(errors='replace')}")
            return done

        def patch(image, offset, data):
            with open(image, "r+b") as f:
                f.seek(offset)
                f.write(data)

        # (definition, args, status) of every output to validate; a
        # definition of None is an output of one object a line, each
        # line validated as the whole schema takes it.
        cases = []

        clean = path("clean.img")
        host = path("host.txt")
        with open(host, "wb") as f:
            f.write(b"x" * 1500)
        run("mkfs", clean, "--label", "CLEAN")
        run("mkdir", clean, "/DOCS")
        run("put", clean, host, "/A.TXT")
        run("put", clean, host, "/DOCS/B.TXT")
        run("put", clean, host, "/GONE.TXT")
        run("mkdir", clean, "/OLD")
        run("put", clean, host, "/OLD/X")
        run("rm", clean, "/GONE.TXT")
        run("rm", "-r", clean, "/OLD")
        cases += [
            ("info", ["info", "--json", clean], 0),
            ("members", ["ls", "--json", clean], 0),
            ("members", ["ls", "-R", "--json", clean], 0),
            ("members", ["find", "--json", clean, "/*.TXT"], 0),
            ("members", ["find", "-r", "--json", clean, "/*"], 0),
            ("members", ["find", "--json", clean, "/NONE*"], 1),
            ("deleted_list", ["ls", "--deleted", "--json", clean], 0),
            ("check", ["check", "-n", "--json", clean], 0),
            ("rescue", ["rescue", "--json", clean, path("copy.img"),
                        "--map", path("copy.map")], 0),
            ("check", ["check", "-n", "--json", "--bad-map", path("copy.map"),
                       path("copy.img")], 0),
            ("error", ["ls", "--json", clean, "/NONE"], 1),
        ]

        # A name holding ESC and a byte Windows-1252 leaves undefined.
        odd = path("odd.img")
        run("mkfs", odd)
        run("put", odd, host, "/AB.TXT")
        listed = json.loads(run("ls", "--json", odd).stdout)
        patch(odd, listed[0]["address"] * SECTOR + NAME_OFFSET + 1, b"\x1b\x81")
        run("put", odd, host, "/GONE")
        gone = json.loads(run("ls", "--json", odd, "/GONE").stdout)[0]
        run("rm", odd, "/GONE")
        patch(odd, gone["address"] * SECTOR + NAME_OFFSET, b"\x07")
        cases += [
            ("members", ["ls", "--json", odd], 0),
            ("members", ["find", "--json", odd, "/A*"], 0),
            ("deleted_list", ["ls", "--deleted", "--json", odd], 0),
            ("check", ["check", "-n", "--json", odd], 0),
        ]

        # A MAT free count, a sector in use that nothing holds and an entry
        # past the volume's end.
        damaged = path("damaged.img")
        run("mkfs", damaged)
        run("put", damaged, host, "/A.TXT")
        run("put", damaged, host, "/B.TXT")
        patch(damaged, MAT * SECTOR + FREE_COUNT_OFFSET, struct.pack("<I", 5))
        patch(damaged, DAT * SECTOR + 2000, b"\x0f")
        patch(damaged, ROOT_DATA * SECTOR + 4, struct.pack("<I", 5000))
        cases += [
            ("check", ["check", "-n", "--json", damaged], 4),
            ("info", ["info", "--json", damaged], 0),
            ("check", ["check", "-y", "--json", damaged], 1),
            ("check", ["check", "--json", damaged], 0),
        ]

        zeros = path("zeros.img")
        with open(zeros, "wb") as f:
            f.write(bytes(2880 * SECTOR))
        cases += [
            ("error", ["info", "--json", zeros], 1),
            ("error", ["ls", "--json", zeros], 1),
            ("check", ["check", "--json", zeros], 8),
            ("error", ["check", "--json", path("missing.img")], 8),
            ("error", ["info", "--json", path("missing.img")], 1),
        ]

        # A pair of images: the second the first changed in every way diff
        # tells, each member's difference on a member of its own.
        first, second = path("first.img"), path("second.img")
        run("mkfs", first)
        run("mkdir", first, "/F")
        for name in ("/MOVED", "/RENAMED", "/CONTENT", "/MODE", "/REMOVED"):
            run("put", first, host, name)
        with open(first, "rb") as f, open(second, "wb") as g:
            g.write(f.read())
        run("startup", second, "set", host, "BOOT.COM")
        # Added first: recorded where /REMOVED was, in the same second, it
        # would be taken for it.
        run("put", second, host, "/ADDED")
        run("rm", second, "/REMOVED")
        run("mv", second, "/MOVED", "/F/MOVED")
        run("mv", second, "/RENAMED", "/NEW")
        listed = {m["path"]: m for m in json.loads(
            run("ls", "--json", second).stdout)}
        patch(second, (listed["/CONTENT"]["address"] + 1) * SECTOR, b"y")
        patch(second, listed["/MODE"]["address"] * SECTOR + ATTRIBUTES_OFFSET,
              b"\x07")
        patch(second, listed["/F"]["address"] * SECTOR + MODIFIED_OFFSET,
              bytes([0x20, 0x27, 1, 2, 3, 4, 5, 0]))
        patch(second, RDT * SECTOR + NAME_OFFSET, b"B\x1bCKUP\0")
        patch(second, RDT * SECTOR + SERIAL_OFFSET,
              struct.pack("<I", 0x12345678))
        told = json.loads(run("diff", "--json", first, second,
                              status=1).stdout)
        kinds = {d["kind"] for d in told["differences"]}
        every = {"label", "serial", "startup", "added", "removed", "moved",
                 "renamed", "content", "attributes", "dates"}
        if kinds != every:
            failures.append(f"diff tells {sorted(kinds)}, not {sorted(every)}")
        cases += [
            ("diff", ["diff", "--json", first, second], 1),
            ("diff", ["diff", "--json", "--sectors", first, second], 1),
            ("diff", ["diff", "--json", "--sectors", clean, clean], 0),
            ("diff", ["diff", "--json", "--sectors", odd, damaged], 1),
            ("error", ["diff", "--json", clean, path("missing.img")], 2),
            ("error", ["diff", "--json", zeros, clean], 2),
        ]

        # A folder of images for scan: clean, damaged, no VQ2 volume, a
        # name no text shows, and a file that is no image.
        folder = path("scan")
        os.makedirs(os.path.join(folder, "deeper"))
        for name, source in (("clean.img", clean), ("damaged.img", damaged),
                             ("deeper/zeros.img", zeros),
                             ("deeper/odd.img", odd)):
            with open(source, "rb") as f, \
                    open(os.path.join(folder, name), "wb") as g:
                g.write(f.read())
        with open(os.path.join(folder, "notes.txt"), "wb") as f:
            f.write(b"not an image")
        cases += [
            (None, ["scan", "--json", folder], 4),
            (None, ["scan", "--json", "--hash", "sha256", folder], 4),
            (None, ["scan", "--json", "--jobs", "2", clean], 0),
            (None, ["scan", "--json", path("missing"), clean], 8),
        ]

        for definition, args, status in cases:
            label = "vq2 " + " ".join(a.replace(top, "T") for a in args)
            try:
                out = run(*args, status=status).stdout.decode("utf-8")
                if definition is None:
                    lines = out.splitlines()
                    values = [json.loads(line) for line in lines]
                    if not values:
                        raise AssertionError("no line")
                    # Each image a line, the summary last and only there.
                    wanted = ["scan_image"] * (len(values) - 1) + [
                        "scan_summary"]
                else:
                    values = [json.loads(out)]
                    wanted = [definition]
                for value, want in zip(values, wanted):
                    objects = value if isinstance(value, list) else [value]
                    for item in objects:
                        if item.get("schema") != 1:
                            raise AssertionError(
                                "an object without \"schema\": 1")
                        if list(item)[0] != "schema":
                            raise AssertionError(
                                "\"schema\" is not the first member")
                    # The whole schema takes it, and the definition it is
                    # meant to be.
                    jsonschema.validate(value, schema)
                    jsonschema.validate(value, {
                        "$ref": "#/$defs/" + want, "$defs": schema["$defs"]})
                checked += 1
            except (AssertionError, ValueError,
                    jsonschema.ValidationError) as problem:
                failures.append(
                    f"{label}: {getattr(problem, 'message', problem)}")

    for failure in failures:
        print("FAILED", failure, file=sys.stderr)
    print(f"{checked} outputs valid, {len(failures)} not")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
