"""Writes the checksums and the bill of materials of a release folder, from
what is in it, or checks them.

    release_manifest.py DIST_DIR            writes DIST_DIR/SHA256SUMS and
                                            DIST_DIR/maskjpeg-VERSION.spdx.json
    release_manifest.py --check DIST_DIR    exit 1 unless both name every
                                            artefact with its right checksum

Every regular file of DIST_DIR is an artefact, but the two it writes and
hidden or temporary files. The bill of materials is an SPDX 2.3 document:
the library (its version from its header, its licence), each artefact with
its SHA-256, and the liblzo2 each binary artefact holds, with the version
the artefact itself records (a wheel's METADATA says which liblzo2 its
library was linked with) and its licence. A Debian package links the
system's liblzo2 instead; its Depends names it. The document's time is
SOURCE_DATE_EPOCH (the last commit's time), so that the same artefacts give
the same bytes.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import tarfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
from make_wheel import header_version  # noqa: E402  (the version in include/maskjpeg.h)

LICENSE = "GPL-2.0-or-later"
LZO_LICENSE = "GPL-2.0-or-later"


def source_date_epoch() -> int:
    if os.environ.get("SOURCE_DATE_EPOCH"):
        return int(os.environ["SOURCE_DATE_EPOCH"])
    try:
        return int(subprocess.run(["git", "-C", ROOT, "log", "-1", "--format=%ct"],
                                  capture_output=True, text=True, check=True).stdout)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return 0


def own_files(version: str) -> set:
    return {"SHA256SUMS", f"maskjpeg-{version}.spdx.json"}


def artefacts(dist: str, version: str) -> list:
    return sorted(name for name in os.listdir(dist)
                  if os.path.isfile(os.path.join(dist, name)) and not name.startswith(".")
                  and not name.endswith(".tmp") and name not in own_files(version))


def sha256(path: str) -> str:
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def embedded_lzo(path: str) -> str:
    """The liblzo2 version an artefact records as linked into it, or ''."""
    if path.endswith(".tgz"):  # the npm package: its package.json says
        with tarfile.open(path) as package:
            try:
                manifest = json.load(package.extractfile("package/package.json"))
            except KeyError:
                return ""
        return manifest.get("maskjpeg", {}).get("liblzo2", "")
    # Where each zip-based package says it: a wheel's METADATA, the NuGet
    # package's nuspec, the jar's manifest.
    says = {".whl": ".dist-info/METADATA", ".nupkg": ".nuspec", ".jar": "META-INF/MANIFEST.MF"}
    kind = os.path.splitext(path)[1]
    if kind in says:
        with zipfile.ZipFile(path) as package:
            for name in package.namelist():
                if name.endswith(says[kind]):
                    found = re.search(r"liblzo2 ([\d.]+) is linked into it", package.read(name).decode())
                    return found.group(1) if found else ""
    if path.endswith(".crate"):  # the -sys crate's minilzo, for its bundled build
        with tarfile.open(path) as crate:
            for member in crate.getmembers():
                if member.name.endswith("/native/lzo/VERSION"):
                    text = crate.extractfile(member).read().decode()
                    found = re.search(r"liblzo2 ([\d.]+) is linked into it", text)
                    return found.group(1) if found else ""
    return ""


def deb_depends(path: str) -> str:
    if not path.endswith(".deb"):
        return ""
    try:
        return subprocess.run(["dpkg-deb", "-f", path, "Depends"], capture_output=True, text=True,
                              check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return ""


def purpose(name: str) -> str:
    if name.endswith((".tar.gz", ".tgz", ".zip", ".crate")):
        return "SOURCE" if re.fullmatch(r"maskjpeg-[\d.]+\.tar\.gz", name) else "ARCHIVE"
    return "INSTALL"


def spdx_id(text: str) -> str:
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", text)


def document(dist: str, version: str, sums: dict) -> dict:
    created = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(source_date_epoch()))
    library = {"SPDXID": "SPDXRef-maskjpeg", "name": "maskjpeg", "versionInfo": version,
               "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
               "licenseConcluded": LICENSE, "licenseDeclared": LICENSE,
               "copyrightText": "NOASSERTION", "primaryPackagePurpose": "LIBRARY"}
    packages, relationships, lzo_packages = [library], [], {}
    for name in sorted(sums):
        path = os.path.join(dist, name)
        artefact = {"SPDXID": spdx_id("artefact-" + name), "name": name, "versionInfo": version,
                    "packageFileName": name, "downloadLocation": "NOASSERTION",
                    "filesAnalyzed": False,
                    "checksums": [{"algorithm": "SHA256", "checksumValue": sums[name]}],
                    "licenseConcluded": LICENSE, "licenseDeclared": LICENSE,
                    "copyrightText": "NOASSERTION", "primaryPackagePurpose": purpose(name)}
        depends = deb_depends(path)
        if depends:
            artefact["comment"] = f"Debian package; Depends: {depends}"
        packages.append(artefact)
        relationships.append({"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                              "relatedSpdxElement": artefact["SPDXID"]})
        relationships.append({"spdxElementId": artefact["SPDXID"], "relationshipType": "CONTAINS",
                              "relatedSpdxElement": "SPDXRef-maskjpeg"})
        lzo = embedded_lzo(path)
        if lzo:
            if lzo not in lzo_packages:
                lzo_packages[lzo] = {
                    "SPDXID": spdx_id("liblzo2-" + lzo), "name": "liblzo2", "versionInfo": lzo,
                    "downloadLocation": "NOASSERTION", "filesAnalyzed": False,
                    "licenseConcluded": LZO_LICENSE, "licenseDeclared": LZO_LICENSE,
                    "copyrightText": "NOASSERTION", "primaryPackagePurpose": "LIBRARY",
                    "comment": "Built from Debian's lzo2 source package, or Debian's liblzo2.a, "
                               "and linked statically into the maskjpeg library or module"}
            relationships.append({"spdxElementId": artefact["SPDXID"],
                                  "relationshipType": "CONTAINS",
                                  "relatedSpdxElement": lzo_packages[lzo]["SPDXID"]})
    for lzo in sorted(lzo_packages):
        packages.append(lzo_packages[lzo])
        relationships.append({"spdxElementId": "SPDXRef-maskjpeg", "relationshipType": "STATIC_LINK",
                              "relatedSpdxElement": lzo_packages[lzo]["SPDXID"]})
    # A namespace unique to these artefacts, and the same for the same ones.
    fingerprint = hashlib.sha256("".join(f"{sums[n]}  {n}\n" for n in sorted(sums)).encode())
    return {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"maskjpeg-{version}",
        "documentNamespace": f"https://maskjpeg.invalid/spdx/maskjpeg-{version}-"
                             f"{fingerprint.hexdigest()[:16]}",
        "creationInfo": {"created": created, "creators": ["Tool: maskjpeg release_manifest.py"]},
        "packages": packages,
        "relationships": relationships,
    }


def write_atomically(path: str, text: str) -> None:
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def write(dist: str) -> int:
    version = header_version()
    sums = {name: sha256(os.path.join(dist, name)) for name in artefacts(dist, version)}
    sbom = f"maskjpeg-{version}.spdx.json"
    write_atomically(os.path.join(dist, sbom),
                     json.dumps(document(dist, version, sums), indent=2, sort_keys=True) + "\n")
    sums[sbom] = sha256(os.path.join(dist, sbom))
    write_atomically(os.path.join(dist, "SHA256SUMS"),
                     "".join(f"{sums[n]}  {n}\n" for n in sorted(sums)))
    print(f"{dist}/SHA256SUMS and {dist}/{sbom}: {len(sums) - 1} artefacts")
    return 0


def check(dist: str) -> int:
    version = header_version()
    problems = []
    names = artefacts(dist, version)
    with open(os.path.join(dist, "SHA256SUMS")) as f:
        listed = dict(reversed(line.rstrip("\n").split("  ", 1)) for line in f if line.strip())
    with open(os.path.join(dist, f"maskjpeg-{version}.spdx.json")) as f:
        sbom = json.load(f)
    if sbom.get("spdxVersion") != "SPDX-2.3":
        problems.append(f"spdxVersion is {sbom.get('spdxVersion')!r}")
    in_sbom = {p.get("packageFileName"): p for p in sbom["packages"] if p.get("packageFileName")}
    ids = {p["SPDXID"] for p in sbom["packages"]} | {"SPDXRef-DOCUMENT"}
    for relation in sbom["relationships"]:
        for end in ("spdxElementId", "relatedSpdxElement"):
            if relation[end] not in ids:
                problems.append(f"a relationship names {relation[end]}, which is no element")
    for name in names:
        actual = sha256(os.path.join(dist, name))
        if listed.get(name) != actual:
            problems.append(f"SHA256SUMS: {name} is {'missing' if name not in listed else 'wrong'}")
        package = in_sbom.get(name)
        if package is None:
            problems.append(f"the bill of materials lacks {name}")
        elif package["checksums"] != [{"algorithm": "SHA256", "checksumValue": actual}]:
            problems.append(f"the bill of materials has the wrong checksum for {name}")
        lzo = embedded_lzo(os.path.join(dist, name))
        if lzo and not any(r["spdxElementId"] == spdx_id("artefact-" + name)
                           and r["relatedSpdxElement"] == spdx_id("liblzo2-" + lzo)
                           for r in sbom["relationships"]):
            problems.append(f"the bill of materials does not say that {name} holds liblzo2 {lzo}")
    sbom_name = f"maskjpeg-{version}.spdx.json"
    if listed.get(sbom_name) != sha256(os.path.join(dist, sbom_name)):
        problems.append(f"SHA256SUMS: {sbom_name} is missing or wrong")
    for name in set(listed) - set(names) - own_files(version):
        problems.append(f"SHA256SUMS names {name}, which is not in {dist}")
    for name in set(in_sbom) - set(names):
        problems.append(f"the bill of materials names {name}, which is not in {dist}")
    for problem in problems:
        print(problem)
    if not problems:
        print(f"{dist}: SHA256SUMS and the bill of materials name all {len(names)} artefacts, "
              "each with its checksum")
    return 1 if problems else 0


def main() -> int:
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == "--check":
        return check(args[1])
    if len(args) == 1:
        return write(args[0])
    print(__doc__.split("\n\n")[1])
    return 2


if __name__ == "__main__":
    sys.exit(main())
