"""The package registries of the publish rehearsal (scripts/publish_rehearsal.sh):
each index written from the release files as the registry writes it when a
package is uploaded, and one HTTP server on 127.0.0.1 that serves them.

    local_registry.py serve ROOT PORT_FILE [PREFIX=DIR...]
        Serves ROOT on 127.0.0.1 at a free port, written into PORT_FILE once
        it listens. A GET under PREFIX/ that ROOT does not hold is answered
        from DIR (a registry that stands in for the rest of a public one); a
        PUT under PREFIX/ writes the file into ROOT (how Maven deploys).
    local_registry.py pypi DIST VERSION OUT
        A PEP 503 simple index of the wheels and the sdist of VERSION:
        OUT/simple/ and the files under OUT/files/.
    local_registry.py go ZIP MODULE VERSION OUT
        The module's archive laid out as the module proxy protocol serves it:
        OUT/MODULE/@v/list, vVERSION.info, .mod and .zip.
    local_registry.py cargo OUT URL CRATE...
        A cargo sparse registry: OUT/index/ (config.json and an entry per
        crate, from the Cargo.toml inside it) and OUT/crates/, downloaded
        from URL/crates/. A CRATE may be a .crate file or a folder holding
        an unpacked crate (Debian's), which is packed first.
"""
import hashlib
import html
import http.server
import io
import json
import os
import re
import shutil
import sys
import tarfile
import tomllib
import zipfile


def read(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def write(path: str, data: bytes) -> None:
    path = os.path.abspath(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.replace(path + ".tmp", path)


# --- the server ---------------------------------------------------------

def serve(root: str, port_file: str, overlays: list) -> None:
    root = os.path.abspath(root)
    fallbacks = {}
    for overlay in overlays:
        prefix, folder = overlay.split("=", 1)
        fallbacks[prefix.strip("/")] = os.path.abspath(folder)

    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def prefixed(self):
            """(prefix, the rest of the path) when the path is under an
            overlaid prefix, else None."""
            path = self.path.split("?", 1)[0].lstrip("/")
            prefix, _, rest = path.partition("/")
            if prefix in fallbacks and rest and ".." not in rest.split("/"):
                return prefix, rest
            return None

        def translate_path(self, path):
            found = super().translate_path(path)
            under = self.prefixed()
            if under and not os.path.exists(found):
                return os.path.join(fallbacks[under[0]], under[1])
            return found

        def do_PUT(self):
            under = self.prefixed()
            length = int(self.headers.get("Content-Length", "-1"))
            if not under or length < 0:
                self.send_error(403 if not under else 411)
                return
            write(os.path.join(root, under[0], under[1]), self.rfile.read(length))
            self.send_response(201)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, format, *args):
            sys.stderr.write("%s\n" % (format % args))

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    write(port_file, b"%d\n" % server.server_address[1])
    server.serve_forever()


# --- pip: a PEP 503 simple index ------------------------------------------

def pypi(dist: str, version: str, out: str) -> None:
    names = sorted(n for n in os.listdir(dist)
                   if (n.startswith(f"maskjpeg-{version}-") and n.endswith(".whl"))
                   or n == f"maskjpeg-{version}.tar.gz")
    if not any(n.endswith(".whl") for n in names) or not any(n.endswith(".tar.gz") for n in names):
        sys.exit(f"local_registry: {dist} lacks the wheels or the sdist of maskjpeg {version}")
    links = []
    for name in names:
        data = read(os.path.join(dist, name))
        write(os.path.join(out, "files", name), data)
        attributes = f'href="../../files/{name}#sha256={hashlib.sha256(data).hexdigest()}"'
        requires = requires_python(data, name)
        if requires:
            attributes += f' data-requires-python="{html.escape(requires)}"'
        links.append(f"<a {attributes}>{name}</a><br>")
    page = "<!DOCTYPE html>\n<html><body>\n{}\n</body></html>\n"
    write(os.path.join(out, "simple", "index.html"),
          page.format('<a href="maskjpeg/">maskjpeg</a><br>').encode())
    write(os.path.join(out, "simple", "maskjpeg", "index.html"), page.format("\n".join(links)).encode())
    print(f"pip index: {len(names)} files of maskjpeg {version}")


def requires_python(data: bytes, name: str) -> str:
    """The Requires-Python of a wheel's METADATA or the sdist's PKG-INFO."""
    if name.endswith(".whl"):
        with zipfile.ZipFile(io.BytesIO(data)) as wheel:
            meta = [n for n in wheel.namelist() if n.endswith(".dist-info/METADATA")]
            text = wheel.read(meta[0]).decode()
    else:
        with tarfile.open(fileobj=io.BytesIO(data)) as sdist:
            info = [m for m in sdist.getmembers() if m.name.count("/") == 1 and m.name.endswith("/PKG-INFO")]
            text = sdist.extractfile(info[0]).read().decode()
    found = re.search(r"^Requires-Python: (.+)$", text, re.M)
    return found.group(1).strip() if found else ""


# --- Go: the module proxy protocol ----------------------------------------

def go(archive: str, module: str, version: str, out: str) -> None:
    tag = "v" + version
    folder = os.path.join(out, module, "@v")
    with zipfile.ZipFile(archive) as z:
        mod = z.read(f"{module}@{tag}/go.mod")
        stamp = max(info.date_time for info in z.infolist())
    write(os.path.join(folder, tag + ".zip"), read(archive))
    write(os.path.join(folder, tag + ".mod"), mod)
    info = {"Version": tag, "Time": "%04d-%02d-%02dT%02d:%02d:%02dZ" % stamp}
    write(os.path.join(folder, tag + ".info"), json.dumps(info).encode())
    write(os.path.join(folder, "list"), (tag + "\n").encode())
    print(f"Go proxy: {module}@{tag}")


# --- cargo: a sparse registry ---------------------------------------------

def index_path(name: str) -> str:
    name = name.lower()
    if len(name) <= 2:
        return f"{len(name)}/{name}"
    if len(name) == 3:
        return f"3/{name[0]}/{name}"
    return f"{name[:2]}/{name[2:4]}/{name}"


def pack_folder(folder: str) -> bytes:
    """An unpacked crate as cargo packs one: NAME-VERSION/ and its files,
    without the checksum file of a directory registry."""
    top = os.path.basename(folder.rstrip("/"))
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz", format=tarfile.PAX_FORMAT) as archive:
        for base, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(base, name)
                relative = os.path.relpath(path, folder)
                if relative == ".cargo-checksum.json":
                    continue
                info = archive.gettarinfo(path, f"{top}/{relative}")
                info.mtime, info.uid, info.gid, info.uname, info.gname = 0, 0, 0, "", ""
                with open(path, "rb") as f:
                    archive.addfile(info, f)
    return buffer.getvalue()


def manifest(data: bytes) -> dict:
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        name = next(m.name for m in archive.getmembers() if m.name.count("/") == 1
                    and m.name.endswith("/Cargo.toml"))
        return tomllib.loads(archive.extractfile(name).read().decode())


def dependencies(toml: dict) -> list:
    """The index's form of every dependency a manifest declares."""
    tables = [(None, toml)] + [(target, table) for target, table in toml.get("target", {}).items()]
    found = []
    for target, table in tables:
        for key, kind in (("dependencies", "normal"), ("build-dependencies", "build"),
                          ("dev-dependencies", "dev")):
            for name, declared in table.get(key, {}).items():
                declared = {"version": declared} if isinstance(declared, str) else declared
                entry = {"name": name, "req": declared.get("version", "*"),
                         "features": declared.get("features", []),
                         "optional": declared.get("optional", False),
                         "default_features": declared.get("default-features",
                                                          declared.get("default_features", True)),
                         "target": target, "kind": kind}
                if "package" in declared:
                    entry["package"] = declared["package"]
                found.append(entry)
    return found


def cargo(out: str, url: str, crates: list) -> None:
    entries = {}
    for crate in crates:
        data = pack_folder(crate) if os.path.isdir(crate) else read(crate)
        toml = manifest(data)
        package = toml["package"]
        name, version = package["name"], package["version"]
        features = toml.get("features", {})
        entry = {"name": name, "vers": version, "deps": dependencies(toml),
                 "cksum": hashlib.sha256(data).hexdigest(), "features": {}, "yanked": False,
                 "links": package.get("links")}
        # Features that name "dep:" or "?/" go where older cargo skips them.
        if any("dep:" in v or "?/" in v for values in features.values() for v in values):
            entry["features2"], entry["v"] = features, 2
        else:
            entry["features"] = features
        if "rust-version" in package:
            entry["rust_version"] = package["rust-version"]
        write(os.path.join(out, "crates", name, f"{name}-{version}.crate"), data)
        entries.setdefault(name, []).append(json.dumps(entry, separators=(",", ":")))
        print(f"cargo registry: {name} {version}")
    for name, lines in entries.items():
        write(os.path.join(out, "index", index_path(name)), ("\n".join(lines) + "\n").encode())
    config = {"dl": url.rstrip("/") + "/crates/{crate}/{crate}-{version}.crate"}
    write(os.path.join(out, "index", "config.json"), json.dumps(config).encode())


def main() -> int:
    command, args = (sys.argv[1], sys.argv[2:]) if len(sys.argv) > 1 else ("", [])
    if command == "serve" and len(args) >= 2:
        serve(args[0], args[1], args[2:])
    elif command == "pypi" and len(args) == 3:
        pypi(*args)
    elif command == "go" and len(args) == 4:
        go(*args)
    elif command == "cargo" and len(args) >= 3:
        cargo(args[0], args[1], args[2:])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main())
