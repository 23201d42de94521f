"""Writes the inputs of bench/costs/run.sh below a work directory: extensions
to validate, develop and tail logs in, clone archives, registry answers, and
routes.json for bench/costs/server.py.

    make_inputs.py <work directory>
"""
import hashlib
import json
import os
import sys
import zipfile

work = sys.argv[1]
EXT = "EXT_6f1c2a8e-4b3d-4e5f-9a7b-1c2d3e4f5a6b"
PLUG = "PLUG_0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"
SNAPSHOT = "1.0.0-SNAPSHOT"
BASE = "/extension-registry/v1"
routes = {}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def ext(root, manifest=None, version="1.0.0", languages=("en",), strings=None):
    t = {"meta": {}, "strings": {"name": {"text": "Name"}, "description": {"text": "Description"}, **(strings or {})}}
    m = {"id": EXT, "version": version, "info": {"privacyUrl": "https://e.com/p", "termsUrl": "https://e.com/t"}}
    m.update(manifest or {})
    # Written as the registry stores them, so a develop sync finds them unchanged.
    write(f"{root}/manifest.json", json.dumps(m, indent="\t", sort_keys=True, separators=(",", ": ")))
    write(f"{root}/assets/images/logo.svg", '<svg xmlns="http://www.w3.org/2000/svg"/>')
    for code in languages:
        write(f"{root}/assets/translations/{code}.json", json.dumps(t))
    write(f"{root}/plugins/p1/public/translations/en.json", json.dumps(t))
    write(f"{root}/plugins/p1/config.json",
          json.dumps({"id": PLUG, "type": "reporting_widget"}, indent="\t", sort_keys=True, separators=(",", ": ")))


# 1. Clone: a manifest id of "a" * L + "b" beside 200 KB of "a"; a valid
# extension with 100 plugins and a file of plugin identifiers that miss by
# their last digit.
os.makedirs(f"{work}/files", exist_ok=True)
for L in (1000, 10000, 100000):
    with zipfile.ZipFile(f"{work}/files/clone-id-{L}.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("t/manifest.json", json.dumps({"id": "a" * L + "b", "version": "1.0.0"}))
        z.writestr("t/data.txt", "a" * 200000)
        z.writestr("t/plugins/.keep", "")
    routes[f"GET /clone-id-{L}.zip"] = {"file": f"{work}/files/clone-id-{L}.zip", "type": "application/zip"}
miss = "PLUG_00000000-0000-4000-8000-00000000000x"
for mib in (2, 20, 200):
    with zipfile.ZipFile(f"{work}/files/clone-miss-{mib}.zip", "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("t/manifest.json", json.dumps({"id": "EXT_99999999-9999-4999-8999-999999999999", "version": "1.0.0"}))
        for p in range(100):
            z.writestr(f"t/plugins/p{p}/config.json",
                       json.dumps({"id": f"PLUG_00000000-0000-4000-8000-{p:012d}", "type": "actions_task"}))
        line = (miss + "\n") * 1024
        with z.open("t/data.txt", "w") as f:
            for _ in range(mib * (1 << 20) // len(line)):
                f.write(line.encode())
    routes[f"GET /clone-miss-{mib}.zip"] = {"file": f"{work}/files/clone-miss-{mib}.zip", "type": "application/zip"}

# 2. Develop: one context per case below /develop/<case>/ (the extension id
# in the path is the case's name).
session = {"developSessionId": "DEV_1", "extensionId": EXT, "version": SNAPSHOT, "userId": "u",
           "sessionExpires": "2030-01-01T00:00:00Z"}
failing = '{"status":500,"errorCode":"EXT_1.1","message":"down"}'


def develop(case, private, public, names, etag='"0123456789abcdef0123456789abcdef"'):
    root = f"{work}/develop/{case}"
    ext(root, version=SNAPSHOT)
    path = f"{BASE}/develop/{EXT}/version/{SNAPSHOT}"
    # The registry holds the extension's own files as they are, and the names.
    stored = {}
    for dirpath, _, files in os.walk(root):
        for f in files:
            local = os.path.join(dirpath, f)
            stored[local[len(root):]] = '"' + hashlib.md5(open(local, "rb").read()).hexdigest() + '"'
    stored.update({n: etag for n in names})
    context = dict(session, privatePrefixes=private, publicPrefixes=public, s3Context=stored)
    write(f"{root}.session", json.dumps(session))
    write(f"{root}.failing", failing)
    write(f"{root}.context", json.dumps(context))
    # The session once and failing renewals; the update fails, so the run
    # ends at the first sync (its prompt reads no answer).
    json.dump({f"POST {path}": {"file": f"{root}.session", "times": 1,
                                "then": {"status": 500, "file": f"{root}.failing"}},
               f"GET {path}": {"file": f"{root}.context"},
               f"PUT {path}": {"status": 500, "file": f"{root}.failing"}}, open(f"{root}.routes.json", "w"))


for p in (16000, 160000, 1600000):
    develop(f"prefix-{p}", ["plugins/p1/", "dev/" + "a" * p], [PLUG + "/public" + "b" * p],
            [f"/plugins/p1/public/f{i}.js" for i in range(1000)])
for n in (10000, 100000, 1000000):
    # Short names and tags, as in an answer of 23 MB for a million names.
    develop(f"names-{n}", ["plugins/p1/", "dev/" + EXT], [PLUG + "/public"], [f"/s/{i}" for i in range(n)], '"e"')
for n in (1000, 10000, 100000):
    develop(f"prefixes-{n}", [f"x{i}/" for i in range(n)] + ["plugins/p1/", "dev/" + EXT],
            [PLUG + f"/public{i}" for i in range(n)], [])

# 3. Tables: 20,000 plugin types whose first description is one word of W
# characters; one type whose description is K characters of two-letter words.
for w in (1000, 10000, 100000):
    types = [{"type": f"t{i}", "title": "T", "description": "d" * w if i == 0 else "short", "status": "active"}
             for i in range(20000)]
    write(f"{work}/registry/types-width-{w}.json", json.dumps(types))
for k in (1000, 10000, 100000):
    write(f"{work}/registry/types-words-{k}.json",
          json.dumps([{"type": "t", "title": "T", "description": ("ab " * (k // 3)).strip(), "status": "active"}]))

# 4. Log answers of N empty events.
for n in (27000, 270000, 2700000):
    write(f"{work}/logs/events-{n}.json", '{"events":[' + ",".join(["{}"] * n) + '],"nextForwardToken":"f"}')
ext(f"{work}/logdrain")
drain = {"logdrainId": "LD_7", "extensionId": EXT,
         "cloudWatchSession": {"streamAccessKey": "AKID", "streamSecretKey": "secret", "streamSessionToken": "tok",
                               "streamArn": "arn:aws:logs:us-west-2:ACCOUNT:log-group:g:log-stream:s"}}
write(f"{work}/logs/drain.json", json.dumps(drain))
write(f"{work}/logs/extension.json", json.dumps({"id": EXT, "teamId": "TEAM_1", "name": "n", "party": "third_party"}))

# 7. K attributes with a translation key each, in 67 languages that lack them.
languages = ["en"] + [f"x{i:02d}" for i in range(66)]
for k in (1000, 10000, 100000):
    attributes = [{"id": f"a{i}", "translationKey": f"k{i}"} for i in range(k)]
    ext(f"{work}/translations-{k}", {"validDomains": ["x.example"], "connections": [
        {"name": "c", "scheme": "apikey", "target": "x", "attributes": attributes}]}, languages=languages)

# 8. N distinct error patterns that each need more than their bound.
for n in (100, 1000, 10000):
    test = {"url": "https://x.example", "method": "get", "expectedStatus": 200, "connectionData": {},
            "errorMessages": {"401": [{"pattern": f"(\\pL{{1000}})x{i}", "translationKey": "k"} for i in range(n)]}}
    ext(f"{work}/patterns-{n}", {"validDomains": ["x.example"], "connections": [
        {"name": "c", "scheme": "apikey", "target": "x", "test": test}]}, strings={"k": {"text": "K"}})

# 10. N connections {"name":"c"}.
for n in (2000, 20000, 200000):
    ext(f"{work}/connections-{n}", {"connections": [{"name": "c"}] * n})

json.dump(routes, open(f"{work}/files.routes.json", "w"))
