#!/usr/bin/env python3
"""Writes the rendering benchmark's inputs into OUTDIR:

  summary-10mb.json  a summary shaped like the Braintrust answer, grown to about 10 MB: the
                     usual top-level names and URLs, scores and metrics, then a list of many
                     experiments, each with its own scores, metrics, repository details,
                     metadata, tags and an owner's e-mail address
  summary-100mb.json the same shape grown to about 100 MB
  summary-small.json the same shape with nothing but the top level (about 7 KB): what a
                     real summary weighs
  deep-10000.json    {"a":{"a":...{}}}: 10000 objects open at once, the top one included

The output depends only on --seed and --size, so every run measures the same bytes.
"""
import argparse
import json
import os
import random

SCORERS = [
    "AnswerCorrectness", "Faithfulness", "ContextPrecision", "ContextRecall", "ExactMatch",
    "Refusal", "Toxicity", "Helpfulness", "Conciseness", "Levenshtein", "Factuality",
    "Moderation", "JSONDiff", "SQLCorrectness", "Summarization", "ClosedQA", "Battle",
    "Humor", "Security", "Translation",
]
METRICS = [
    ("duration", "s"), ("llm_duration", "s"), ("prompt_tokens", "tok"),
    ("completion_tokens", "tok"), ("total_tokens", "tok"), ("estimated_cost", "$"),
    ("time_to_first_token", "s"), ("llm_calls", ""), ("tool_calls", ""), ("errors", ""),
]
MODELS = ["gpt-4o-mini", "gpt-4o", "claude-3-5-sonnet", "llama-3.1-70b", "mistral-large"]
BRANCHES = ["main", "rerank-retrieved-passages", "fix/refusal-prompt", "feature/ß-tokenizer",
            "exp/長い文脈", "chore/bump-deps"]
PEOPLE = ["ana", "bo", "chidi", "dana", "émile", "farah", "goran", "hiro"]
TAGS = ["nightly", "pr", "baseline", "regression-check", "long-context", "multilingual",
        "cheap", "rag", "tools", "ablation"]


def hexid(rng, n):
    return "".join(rng.choice("0123456789abcdef") for _ in range(n))


def uuid(rng):
    h = hexid(rng, 32)
    return f"{h[:8]}-{h[8:12]}-4{h[13:16]}-a{h[17:20]}-{h[20:]}"


def scores(rng, count):
    out = {}
    for name in rng.sample(SCORERS, count):
        out[name] = {
            "name": name,
            "score": round(rng.random(), rng.choice([4, 5, 17])),
            "diff": round(rng.uniform(-0.2, 0.2), rng.choice([4, 5, 17])),
            "improvements": rng.randrange(40),
            "regressions": rng.randrange(40),
        }
    return out


def metrics(rng, count):
    out = {}
    for name, unit in rng.sample(METRICS, count):
        scale = {"s": 5.0, "tok": 4000.0, "$": 0.05, "": 20.0}[unit]
        out[name] = {
            "name": name,
            "metric": round(rng.uniform(0, scale), rng.choice([2, 4, 6])),
            "unit": unit,
            "diff": round(rng.uniform(-scale / 5, scale / 5), rng.choice([2, 4, 6])),
            "improvements": rng.randrange(64),
            "regressions": rng.randrange(64),
        }
    return out


def experiment(rng, project, i):
    name = f"pr-{1000 + i}-{hexid(rng, 7)}"
    person = rng.choice(PEOPLE)
    return {
        "id": uuid(rng),
        "name": name,
        "experiment_url": f"https://www.braintrust.dev/app/acme/p/{project}/experiments/{name}",
        "created": f"2026-{rng.randrange(1, 13):02d}-{rng.randrange(1, 29):02d}T"
                   f"{rng.randrange(24):02d}:{rng.randrange(60):02d}:{rng.randrange(60):02d}."
                   f"{rng.randrange(1000):03d}Z",
        "base_exp_id": uuid(rng) if rng.random() < 0.8 else None,
        "public": rng.random() < 0.1,
        "owner": f"{person}@acme.example",
        "description": rng.choice([
            "Rerank retrieved passages before answering",
            "Baseline on \"main\" <nightly>",
            "Shorter system prompt & fewer tools",
            "Zweiter Versuch: größeres Kontextfenster",
            "",
        ]),
        "repo_info": {
            "commit": hexid(rng, 40),
            "branch": rng.choice(BRANCHES),
            "dirty": rng.random() < 0.2,
            "author_email": f"{person}@acme.example",
            "commit_url": f"https://github.com/acme/{project}/commit/{hexid(rng, 40)}",
        },
        "metadata": {
            "model": rng.choice(MODELS),
            "temperature": rng.choice([0, 0.2, 0.7, 1]),
            "max_tokens": rng.choice([256, 512, 1024, 4096]),
            "prompt_version": rng.randrange(1, 60),
            "tags": rng.sample(TAGS, rng.randrange(0, 5)),
            "dataset": {"name": f"{project}-golden-v{rng.randrange(1, 9)}",
                        "rows": rng.randrange(32, 5000),
                        "url": f"https://www.braintrust.dev/app/acme/p/{project}/datasets/"
                               f"{hexid(rng, 12)}"},
        },
        "scores": scores(rng, rng.randrange(5, 16)),
        "metrics": metrics(rng, rng.randrange(4, 11)),
    }


def summary(rng, size):
    project = "support-bot"
    doc = {
        "project_name": project,
        "project_url": f"https://www.braintrust.dev/app/acme/p/{project}",
        "experiment_name": "pr-1432-demo",
        "experiment_url": f"https://www.braintrust.dev/app/acme/p/{project}/experiments/pr-1432-demo",
        "comparison_experiment_name": "main-4c1d9a0",
        "scores": scores(rng, len(SCORERS)),
        "metrics": metrics(rng, len(METRICS)),
        "experiments": [],
    }
    sep = (", ", ": ")
    used = len(json.dumps(doc, ensure_ascii=False, separators=sep).encode())
    i = 0
    while used < size:
        e = experiment(rng, project, i)
        used += len(json.dumps(e, ensure_ascii=False, separators=sep).encode()) + len(sep[0])
        doc["experiments"].append(e)
        i += 1
    return json.dumps(doc, ensure_ascii=False, separators=sep) + "\n"


def deep(levels):
    return '{"a":' * (levels - 1) + "{}" + "}" * (levels - 1) + "\n"


def main():
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("outdir")
    p.add_argument("--seed", type=int, default=1432)
    p.add_argument("--size", type=int, default=10_000_000, help="bytes of the large summary")
    p.add_argument("--depth", type=int, default=10000, help="objects in the deep chain")
    args = p.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    rng = random.Random(args.seed)
    with open(os.path.join(args.outdir, "summary-10mb.json"), "w", encoding="utf-8") as f:
        f.write(summary(rng, args.size))
    with open(os.path.join(args.outdir, f"deep-{args.depth}.json"), "w", encoding="utf-8") as f:
        f.write(deep(args.depth))
    # Each further size from its own generator, so the files above stay as they always were.
    for name, size, seed in (("summary-100mb.json", 10 * args.size, args.seed + 1),
                             ("summary-small.json", 5_000, args.seed + 2)):
        with open(os.path.join(args.outdir, name), "w", encoding="utf-8") as f:
            f.write(summary(random.Random(seed), size))


if __name__ == "__main__":
    main()
