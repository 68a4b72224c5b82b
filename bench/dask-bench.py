#!/usr/bin/env python3
"""Files per second of kelmo.dask.read_tree on a local cluster of N worker processes, next to
`kelmo -j N --json` and the package's read_many with N reading processes, over the same
directory (warm cache, median of RUNS rounds, interleaved). Prints a markdown table.

    dask-bench.py KELMO LIBKELMO DIRECTORY N [RUNS]
"""
import logging
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "python"))


def main():
    kelmo_command, library, directory, workers = sys.argv[1:5]
    workers = int(workers)
    runs = int(sys.argv[5]) if len(sys.argv) > 5 else 5
    os.environ["KELMO_LIBRARY"] = library
    import kelmo
    import kelmo.dask
    from dask.distributed import Client, LocalCluster

    files = kelmo.dask.list_files(directory)
    # Four partitions a worker, so that every worker has work when the corpus is small.
    partition = max(100, len(files) // (4 * workers))
    started = time.perf_counter()
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.ERROR)
    client = Client(cluster)
    start_up = time.perf_counter() - started

    def command():
        subprocess.run([kelmo_command, "-j", str(workers), "--json", directory], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def one_process():
        for _ in kelmo.read_many(files):
            pass

    def processes():
        for _ in kelmo.read_many(files, jobs=workers):
            pass

    def cluster_count():
        kelmo.dask.read_tree([directory], client, partition_size=partition).count().compute()

    def cluster_gather():
        kelmo.dask.read_tree([directory], client, partition_size=partition).compute()

    rounds = {"kelmo -j %d --json" % workers: (command, []),
              "kelmo.read_many, in this process": (one_process, []),
              "kelmo.read_many, %d reading processes" % workers: (processes, []),
              "read_tree on %d worker processes, counted there" % workers: (cluster_count, []),
              "read_tree on %d worker processes, documents gathered" % workers:
                  (cluster_gather, [])}
    for round_number in range(runs + 1):
        for run, times in rounds.values():
            began = time.perf_counter()
            run()
            if round_number > 0:  # the first round warms the cache and the workers
                times.append(time.perf_counter() - began)
    client.close()
    cluster.close()

    print("%d files of %s, %d rounds (median), partitions of %d paths; the local cluster "
          "started in %.1f s (not counted):" % (len(files), directory, runs, partition, start_up))
    print()
    print("| Reader | Median | Files per second |")
    print("|---|---:|---:|")
    for name, (_, times) in rounds.items():
        median = statistics.median(times)
        print("| %s | %.0f ms | %.0f |" % (name, median * 1000, len(files) / median))


if __name__ == "__main__":
    main()
