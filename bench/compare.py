"""Times Keldo beside its peers, turn about, and prints medians, ratios and Keldo's peak memory: a
local directory job beside `rsync -a`, and the example client beside `unison -batch`."""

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
    peer: float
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


def measure(command, folder, env=None):
    """Seconds and peak memory of one run, begun with nothing waiting to be written."""
    os.sync()
    warm_up_cache(folder)
    start = time.perf_counter()
    # A child of this process would inherit its peak; one of time(1) starts from nothing.
    run = subprocess.run(["time", "-f", "%M", *command], check=True, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start, int(run.stderr.split()[-1]) * KIB


def summarise(samples):
    keldo, peer, peaks = zip(*samples)
    return Figures(statistics.median(keldo), statistics.median(peer), max(peaks))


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
    return summarise(first), summarise(again)


def edit_one_per_folder(root, run, per_folder=100):
    """Rewrites one file in each folder, another each run, with new contents of a new size."""
    for folder in sorted(root.glob("folder*")):
        number = int(folder.name[len("folder"):]) * per_folder + run
        (folder / f"file{number}.dat").write_bytes(os.urandom(4 * KIB + run + 1))


def remove_one_per_folder(root, run, per_folder=100):
    """Removes one file from each folder, another each run."""
    for folder in sorted(root.glob("folder*")):
        number = int(folder.name[len("folder"):]) * per_folder + run
        (folder / f"file{number}.dat").unlink()


class TwoWayPairs:
    """A pair of folders for the example client and one for `unison -batch`, alike: 20,000 files
    in the first folder of each, nothing in the second."""

    def __init__(self, syncfolders, work, name):
        self.work, self.name = work, name
        self.keldo_pair = [work / f"{name}-keldo-a", work / f"{name}-keldo-b"]
        self.unison_pair = [work / f"{name}-unison-a", work / f"{name}-unison-b"]
        for first, second in self.keldo_pair, self.unison_pair:
            make_small_files(first, 20_000)
            second.mkdir()
        self.keldo = [syncfolders, "--state", work / f"{name}-keldo-state", *self.keldo_pair]
        self.unison = ["unison", "-batch", *self.unison_pair]
        self.env = dict(os.environ, UNISON=str(work / f"{name}-unison-state"))

    def bring_in_step(self):
        for command in self.keldo, self.unison:
            subprocess.run(command, check=True, env=self.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def change(self, change, run):
        """Changes the first folder of both pairs alike."""
        change(self.keldo_pair[0], run)
        change(self.unison_pair[0], run)

    def measure(self):
        seconds, peak = measure(self.keldo, self.work)
        return seconds, measure(self.unison, self.work, self.env)[0], peak

    def check_and_remove(self):
        for first, second in self.keldo_pair, self.unison_pair:
            subprocess.run(["diff", "-rq", "--exclude=.keldo", first, second], check=True)
        for folder in self.work.glob(f"{self.name}-*"):
            shutil.rmtree(folder)


def compare_two_way(syncfolders, work, name, runs, change=None):
    """The example client and `unison -batch`, each on a pair of its own that it has brought in
    step before. Before each run, `change` (when given) changes the first folder of both pairs
    alike; nothing else changes between runs."""
    pairs = TwoWayPairs(syncfolders, work, name)
    pairs.bring_in_step()
    samples = []
    for run in range(runs):
        if change:
            pairs.change(change, run)
        samples.append(pairs.measure())
    pairs.check_and_remove()
    return summarise(samples)


def compare_after_first_sync(syncfolders, work, runs):
    """The example client and `unison -batch` on the run right after a first sync, which finds
    nothing changed: each run on new pairs."""
    samples = []
    for run in range(runs):
        pairs = TwoWayPairs(syncfolders, work, f"second{run}")
        pairs.bring_in_step()
        samples.append(pairs.measure())
        pairs.check_and_remove()
    return summarise(samples)


def show(work, peer, figures):
    print(f"{work:<48}{figures.keldo:>8.2f} s{figures.peer:>8.2f} s  {peer:<14}"
          f"{figures.keldo / figures.peer:>6.2f}{figures.peak_bytes / 1e6:>8.1f} MB", flush=True)


def memory_file_system():
    """A folder in memory, where there is one with room for the work."""
    shm = Path("/dev/shm")
    if not shm.is_dir() or not os.access(shm, os.W_OK):
        return None
    room = os.statvfs(shm)
    return str(shm) if room.f_bavail * room.f_frsize > 8 * GIB else None


def main():
    parser = argparse.ArgumentParser(prog="scripts/bench", description=__doc__)
    parser.add_argument("copyjob", help=argparse.SUPPRESS)
    parser.add_argument("syncfolders", help=argparse.SUPPRESS)
    parser.add_argument("--runs", type=int, default=3, help="of each measurement (default 3)")
    parser.add_argument("--in", dest="folder",
                        help="where to work (default: /dev/shm, where it has room, else the temp "
                             "folder); needs about 4 GB, and 4 GB more with --many")
    parser.add_argument("--many", action="store_true",
                        help="time a first sync of 200,000 files too, and judge how it scales")
    options = parser.parse_args()

    folder = options.folder or memory_file_system()
    with tempfile.TemporaryDirectory(prefix="keldo-bench-", dir=folder) as name:
        work = Path(name).resolve()
        kind = subprocess.run(["stat", "-f", "-c", "%T", work], check=True, text=True,
                              stdout=subprocess.PIPE).stdout.strip()
        print(f"In {work} ({kind}); medians of {options.runs} runs")
        print(f"{'':<48}{'Keldo':>10}{'peer':>10}  {'':<14}{'ratio':>6}{'memory':>11}")

        make_small_files(work / "small", 20_000)
        small, unchanged = compare(options.copyjob, work / "small", options.runs)
        show("one-way job, 20,000 files of 4 KiB, first sync", "rsync -a", small)
        show("the same, nothing changed", "rsync -a", unchanged)

        make_large_file(work / "large", GIB)
        large, _ = compare(options.copyjob, work / "large", options.runs, keep_copies=False)
        show("the same job, one file of 1 GiB", "rsync -a", large)
        shutil.rmtree(work / "large")

        second = compare_after_first_sync(options.syncfolders, work, options.runs)
        show("the example client, the run after a first sync", "unison -batch", second)
        two_way = compare_two_way(options.syncfolders, work, "unchanged", options.runs)
        show("the example client, nothing changed", "unison -batch", two_way)
        edited = compare_two_way(options.syncfolders, work, "edited", options.runs,
                                 edit_one_per_folder)
        show("the same, 1% edited, one file per folder", "unison -batch", edited)
        removed = compare_two_way(options.syncfolders, work, "removed", options.runs,
                                  remove_one_per_folder)
        show("the same, 1% removed, one file per folder", "unison -batch", removed)

        if options.many:
            make_small_files(work / "many", 200_000)
            many, _ = compare(options.copyjob, work / "many", options.runs)
            show("one-way job, 200,000 files, first sync", "rsync -a", many)
            scale = many.keldo / 10 / small.keldo
            print(f"Time per file at 200,000 files: {scale:.2f} of that at 20,000 "
                  f"({'within' if scale <= 1.25 else 'beyond'} 25 %); peak memory "
                  f"{many.peak_bytes / 1e6:.1f} MB ({'under' if many.peak_bytes < 50e6 else 'over'}"
                  " 50 MB)")


if __name__ == "__main__":
    main()
