// The runtime's web-engine add-on as a local mirror serves it, for the
// tests that install it through the real add-on installer: Python scripts
// for testkit::python, each reading its operands from standard input.
#pragma once

namespace testkit {

// Writes a gzip-compressed tar of the add-on to the path on the first
// line of its input, with the label on the second inside every file.
inline constexpr const char* kMakeWebEngineAddon = R"(
import io, sys, tarfile
out, label = sys.stdin.read().split("\n")[:2]
files = [
    ("qml/QtWebEngine/qmldir", 0o644),
    ("qml/QtWebEngine/controls/Dialog.qml", 0o644),
    ("qml/QtWebChannel/qmldir", 0o644),
    ("lib/libQt6WebEngineCore.so.6", 0o755),
    ("libexec/QtWebEngineProcess", 0o755),
    ("libexec/qt.conf", 0o644),
    ("resources/qtwebengine_resources.pak", 0o644),
    ("share/licenses/velmo-webengine/LICENSE", 0o644),
]
with tarfile.open(out, "w:gz", format=tarfile.PAX_FORMAT) as t:
    d = tarfile.TarInfo("webengine/")
    d.type, d.mode = tarfile.DIRTYPE, 0o755
    t.addfile(d)
    for name, mode in files:
        data = ("%s of %s\n" % (name, label)).encode()
        ti = tarfile.TarInfo("webengine/" + name)
        ti.size, ti.mode = len(data), mode
        t.addfile(ti, io.BytesIO(data))
)";

// The lower-case hexadecimal SHA-256 of the file named on its input.
inline constexpr const char* kSha256OfFile = R"(
import hashlib, sys
print(hashlib.sha256(open(sys.stdin.read().strip(), "rb").read()).hexdigest(), end="")
)";

}  // namespace testkit
