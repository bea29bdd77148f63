"""Times a local directory job beside `rsync -a`, turn about, and prints medians and peak memory."""

import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time
from dataclasses import dataclass
from pathlib import Path

KIB, MIB, GIB = 1 << 10, 1 << 20, 1 << 30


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


def warm_up_cache(folder):
    """A virtual machine fetches unused memory from its host page by page, at three times the cost
    of the copy itself. The cache of a file that has just been deleted is still there, for either
    program alike."""
    make_large_file(folder / "scratch", GIB)
    shutil.rmtree(folder / "scratch")


def measure(command, folder):
    """Seconds and peak memory of one run, begun with nothing waiting to be written."""
    os.sync()
    warm_up_cache(folder)
    start = time.perf_counter()
    # A child of this process would inherit its peak; one of time(1) starts from nothing.
    run = subprocess.run(["time", "-f", "%M", *command], check=True, stderr=subprocess.PIPE)
    return time.perf_counter() - start, int(run.stderr.split()[-1]) * KIB


def compare(copyjob, source, runs, keep_copies=True):
    """The figures of a first sync, and of a second one with nothing changed.

    Small files are best kept between runs: creating files where many have just been deleted takes
    some file systems many times as long."""
    work = source.parent
    first, again = [], []
    for run in range(runs):
        dest, view, mirror = (work / f"{source.name}-{n}{run}" for n in ("dest", "view", "rsync"))
        for folder in dest, view, mirror:
            folder.mkdir()
        for samples in first, again:
            seconds, peak = measure([copyjob, source, dest, view], work)
            samples.append((seconds, measure(["rsync", "-a", f"{source}/", mirror], work)[0], peak))
        if run == 0:
            subprocess.run(["diff", "-rq", source, dest], check=True)
        if not keep_copies:
            shutil.rmtree(dest)
            shutil.rmtree(mirror)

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
    parser.add_argument("--in", dest="folder", help="where to work; needs about 3 GB for each run")
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="keldo-bench-", dir=options.folder) as name:
        work = Path(name).resolve()
        print(f"{'':<38}{'Keldo':>10}{'rsync -a':>10}{'ratio':>8}{'memory':>11}")

        make_small_files(work / "small", 20_000)
        small, unchanged = compare(options.copyjob, work / "small", options.runs)
        show("20,000 files of 4 KiB, first sync", small)
        show("the same, nothing changed", unchanged)

        make_large_file(work / "large", GIB)
        large, _ = compare(options.copyjob, work / "large", options.runs, keep_copies=False)
        show("one file of 1 GiB", large)

        make_small_files(work / "many", 200_000)
        many, _ = compare(options.copyjob, work / "many", options.runs)
        show("200,000 files of 4 KiB, first sync", many)
        print(f"Time per file at 200,000 files: {many.keldo / 10 / small.keldo:.2f} of that at 20,000")


if __name__ == "__main__":
    main()
