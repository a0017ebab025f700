"""Prints each test a ctest run skipped, one a line: its name and the reason,
the last line of its output (the tests end with it when they skip).

    python3 scripts/skipped_tests.py CTEST-OUTPUT LastTest.log
"""
import re
import sys


def main():
    with open(sys.argv[1], errors="replace") as f:
        skipped = re.findall(r"^\s*\d+ - (\S+) \(Skipped\)$", f.read(), re.M)
    with open(sys.argv[2], errors="replace") as f:
        log = f.read()
    # Each test's block: "N/M Testing: NAME", then its output between
    # "Output:" and "<end of output>".
    outputs = dict(re.findall(r"^\d+/\d+ Testing: (\S+)\n.*?^Output:\n-+\n(.*?)^<end of output>",
                              log, re.M | re.S))
    for name in skipped:
        lines = [l.strip() for l in outputs.get(name, "").splitlines() if l.strip()]
        print("%s: %s" % (name, lines[-1] if lines else "(it gave no reason)"))


if __name__ == "__main__":
    main()
