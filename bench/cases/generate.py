#!/usr/bin/env python3
"""Event pages for the case comparison benchmark: two experiments of 10,000 cases each, five
scores on every root span, inputs of about 1 KB and outputs of about 2 KB, in pages of 1,000
rows as POST /v1/experiment/{id}/fetch answers them (newest _xact_id first, a cursor on each
page but the last, which is empty). Deterministic: the same bytes on every run."""
import json
import os
import random
import sys

CASES = 10000
PAGE = 1000
SCORES = ["Factuality", "Faithfulness", "AnswerRelevancy", "ContextRecall", "Levenshtein"]
WORDS = ("refund window order shipped abroad password reset link sign page account billing "
         "invoice delivery return policy customer support agent answer question context").split()


def text(rng, size):
    out = []
    n = 0
    while n < size:
        w = rng.choice(WORDS)
        out.append(w)
        n += len(w) + 1
    return " ".join(out)[:size]


def experiment(name, seed, shift):
    rng = random.Random(seed)
    quality = random.Random(7)  # the same cases' qualities in both experiments
    rows = []
    for i in range(CASES):
        q = [quality.uniform(0.2, 0.95) for _ in SCORES]
        inputs = random.Random(1000 + i)  # the same input in both experiments
        row = {
            "id": f"{name}-{i:05d}",
            "_xact_id": str(1000192657000 + i),
            "created": "2026-12-20T09:41:12.004Z",
            "project_id": "0a1b2c3d-4e5f-4061-8293-a4b5c6d7e8f9",
            "experiment_id": name,
            "span_id": f"{name}-root-{i}",
            "root_span_id": f"{name}-root-{i}",
            "span_parents": [],
            "is_root": True,
            "input": {"question": text(inputs, 980), "case": i, "locale": "en"},
            "expected": text(inputs, 200),
            "output": text(rng, 2000),
            "error": None,
            "scores": {s: round(min(1, max(0, q[k] - shift + rng.gauss(0, 0.15))), 4)
                       for k, s in enumerate(SCORES)},
            "metadata": {"case": f"c-{i}"},
            "metrics": {"prompt_tokens": 812, "completion_tokens": 64, "tokens": 876},
            "span_attributes": {"name": "eval", "type": "eval"},
        }
        rows.append(row)
    rows.reverse()  # newest first
    pages = []
    for p in range(0, len(rows), PAGE):
        pages.append({"events": rows[p:p + PAGE], "cursor": f"{name}-page-{p // PAGE + 1}"})
    pages.append({"events": []})
    return pages


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, seed, shift in (("exp-run", 1, 0.01), ("exp-base", 2, 0.0)):
        for n, page in enumerate(experiment(name, seed, shift)):
            with open(os.path.join(out, f"{name}-{n}.json"), "w") as f:
                json.dump(page, f, separators=(",", ":"))


main()
