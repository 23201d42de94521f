#!/usr/bin/env python3
"""Writes COUNT extension translation files to DIR: most valid, every 20th
with one fault (an empty text, a missing description or a text past its
limit), so every validator has violations to report."""
import json
import os
import random
import sys

out, count = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
os.makedirs(out, exist_ok=True)
words = "survey response dashboard workflow ticket project report contact library brand".split()


def text(n):
    return " ".join(rnd.choice(words) for _ in range(n))


for i in range(count):
    strings = {
        "name": {"text": text(3)},
        "description": {"text": text(12)},
        "longDescription": {"text": text(60)},
    }
    for k in range(rnd.randint(20, 60)):
        strings[f"key_{k}"] = {"text": text(rnd.randint(1, 20)), "context": text(4)}
    if i % 20 == 0:
        fault = (i // 20) % 3
        if fault == 0:
            strings["key_0"]["text"] = ""
        elif fault == 1:
            del strings["description"]
        else:
            strings["name"]["text"] = "x" * 200
    doc = {"meta": {"language": f"l{i}", "version": "1"}, "strings": strings}
    with open(os.path.join(out, f"lang{i:04d}.json"), "w") as f:
        json.dump(doc, f, indent=2)
