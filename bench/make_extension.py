"""Writes a synthetic extension of about MIB mebibytes: plugin trees of
scripts, styles and JSON (compressible text) beside pictures (incompressible
bytes). COUNT is the number of zip entries (files plus directories) by
default, or of files alone with the word "files".

    make_extension.py <directory> [count] [mib] [entries|files]
"""
import os
import random
import sys

root = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
mib = float(sys.argv[3]) if len(sys.argv) > 3 else 30
unit = sys.argv[4] if len(sys.argv) > 4 else "entries"
if unit not in ("entries", "files"):
    sys.exit("count the entries or the files, not " + unit)
rng = random.Random(20240531)

dirs = ["assets", "assets/images", "assets/translations", "plugins"]
plugins = 10
for p in range(plugins):
    base = "plugins/p%02d" % p
    dirs += [base, base + "/public", base + "/public/js", base + "/public/css", base + "/public/img"]
for d in dirs:
    os.makedirs(os.path.join(root, d), exist_ok=True)

files = count if unit == "files" else count - len(dirs)
total = int(mib * 1048576)
pictures = files // 5
texts = files - pictures
# Pictures carry about half the bytes, as they do in real extensions.
picture_size = total // 2 // pictures
text_size = (total - picture_size * pictures) // texts

words = ["function", "return", "const", "let", "this", "value", "props", "state", "render", "export",
         "import", "default", "class", "extends", "if", "else", "for", "while", "null", "true", "false",
         "=>", "{", "}", "(", ")", ";", "=", "+", "async", "await", "document", "window", "element"]
pool = " ".join(rng.choice(words) + (str(rng.randrange(1000)) if rng.random() < 0.2 else "")
                for _ in range(600000)).encode()

def text(n):
    start = rng.randrange(len(pool) - n - 1)
    return pool[start:start + n]

def write(rel, data):
    with open(os.path.join(root, rel), "wb") as f:
        f.write(data)

write("manifest.json", b'{"id": "EXT_00000000-0000-0000-0000-000000000000", "version": "1.0.0"}\n')
write("assets/images/logo.svg", b'<svg xmlns="http://www.w3.org/2000/svg"/>\n')
write("assets/translations/en.json", b'{"meta": {}, "strings": {}}\n')
written = 3
kinds = [("js", ".js"), ("css", ".css"), ("js", ".json")]
i = 0
while written < files:
    p = i % plugins
    base = "plugins/p%02d/public" % p
    if i < pictures:
        write("%s/img/pic%04d.png" % (base, i), b"\x89PNG\r\n\x1a\n" + rng.randbytes(picture_size - 8))
    else:
        sub, ext = kinds[i % len(kinds)]
        size = max(1, int(text_size * rng.uniform(0.5, 1.5)))
        write("%s/%s/f%04d%s" % (base, sub, i, ext), text(size))
    written += 1
    i += 1

found_dirs = found_files = size = 0
for top, ds, fs in os.walk(root):
    found_dirs += len(ds)
    found_files += len(fs)
    size += sum(os.path.getsize(os.path.join(top, f)) for f in fs)
print("%d entries (%d files), %.1f MiB" % (found_dirs + found_files, found_files, size / 1048576))
