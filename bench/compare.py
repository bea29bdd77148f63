"""Times a local directory job beside `rsync -a`, turn about, and prints medians and peak memory."""

import argparse
import os
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

KIB, MIB = 1 << 10, 1 << 20


@dataclass
class Figures:
    keldo: float
    rsync: float
    peak_bytes: int


def make_small_files(root, files, per_folder=100):
    data = os.urandom(4 * KIB)
    for number in range(files):
        folder = root / f"folder{number // per_folder}"
        if number % per_folder == 0:
            folder.mkdir(parents=True)
        (folder / f"file{number}.dat").write_bytes(data)


def make_large_file(root, size):
    root.mkdir()
    block = os.urandom(MIB)
    with open(root / "large.dat", "wb") as file:
        for _ in range(size // MIB):
            file.write(block)


def warm_up_memory():
    """A virtual machine gets unused memory from its host page by page, at several times the cost of
    the copy itself. Memory that has just been freed is still there, for either program alike."""
    b"x" * (2048 * MIB)


def measure(command):
    """Seconds and peak memory of one run, begun with nothing waiting to be written."""
    os.sync()
    warm_up_memory()
    start = time.perf_counter()
    # A child of this process would inherit its peak; one of time(1) starts from nothing.
    run = subprocess.run(["time", "-f", "%M", *command], check=True, stderr=subprocess.PIPE)
    return time.perf_counter() - start, int(run.stderr.split()[-1]) * KIB


def compare(copyjob, source, runs):
    """The figures of a first sync, and of a second one with nothing changed."""
    first, again = [], []
    for run in range(runs):
        # Nothing is deleted between runs: creating files where others have just been deleted
        # takes some file systems many times as long.
        dest, view, mirror = (source.parent / f"{source.name}-{n}{run}" for n in ("dest", "view", "rsync"))
        for folder in dest, view, mirror:
            folder.mkdir()
        for samples in first, again:
            seconds, peak = measure([copyjob, source, dest, view])
            samples.append((seconds, measure(["rsync", "-a", f"{source}/", mirror])[0], peak))
    subprocess.run(["diff", "-rq", source, dest], check=True)

    def summarise(samples):
        keldo, rsync, peaks = zip(*samples)
        return Figures(statistics.median(keldo), statistics.median(rsync), max(peaks))

    return summarise(first), summarise(again)


def show(work, figures):
    print(f"{work:<38}{figures.keldo:>8.2f} s{figures.rsync:>8.2f} s"
          f"{figures.keldo / figures.rsync:>8.2f}{figures.peak_bytes / 1e6:>8.1f} MB", flush=True)


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("copyjob", help=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, default=3, help="of each measurement (default 3)")
    parser.add_argument("--in", dest="folder", help="where to work; needs about 5 GB for each run")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="keldo-bench-", dir=options.folder) as name:
        work = Path(name).resolve()
        print(f"{'':<38}{'Keldo':>10}{'rsync -a':>10}{'ratio':>8}{'memory':>11}")

        make_small_files(work / "small", 20_000)
        small, unchanged = compare(options.copyjob, work / "small", options.runs)
        show("20,000 files of 4 KiB, first sync", small)
        show("the same, nothing changed", unchanged)

        make_large_file(work / "large", 1024 * MIB)
        show("one file of 1 GiB", compare(options.copyjob, work / "large", options.runs)[0])

        make_small_files(work / "many", 200_000)
        many, _ = compare(options.copyjob, work / "many", options.runs)
        show("200,000 files of 4 KiB, first sync", many)
        print(f"Time per file at 200,000 files: {many.keldo / 10 / small.keldo:.2f} of that at 20,000")


if __name__ == "__main__":
    main()
