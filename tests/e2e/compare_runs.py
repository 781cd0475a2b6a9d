"""Fails unless every build's runs, recorded by the end-to-end suite, saw the
same outcome in every scenario: exit status, console, commands, settings,
property and report log."""

import json
import sys


def load(path):
    runs = {}
    with open(path) as f:
        for line in f:
            rec = json.loads(line)
            runs[rec["run"]] = rec["seen"]
    return runs


def main(paths):
    base_path, base = paths[0], load(paths[0])
    if not base:
        print("no runs recorded in %s" % base_path)
        return 1
    failed = 0
    for path in paths[1:]:
        other = load(path)
        if set(other) != set(base):
            print("%s and %s recorded different scenarios: %s" % (
                base_path, path, sorted(set(other) ^ set(base))[:10]))
            failed = 1
        for run in sorted(set(other) & set(base)):
            for key in base[run]:
                if base[run][key] != other[run].get(key):
                    print("%s: %s differs between %s and %s" % (run, key, base_path, path))
                    failed = 1
    print("%d runs compared across %d builds" % (len(base), len(paths)))
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
