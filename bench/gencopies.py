#!/usr/bin/env python3
"""Makes a tree of same-name files of which about half are copies, for the benchmark of
rumoxit-scan -c.

    bench/gencopies.py DIR [NAMES]

NAMES names (default 3000), each given to two to four files in different directories, all of
one size: the sizes run from a few bytes to a few hundred megabytes (most small, as on a real
disk). For half of the names the files are copies; for the other half each file differs from
the others in one byte, the first or the last, so that only a full comparison tells. The
largest files are sparse (data at both ends and in a few blocks between, holes elsewhere), so
that the tree stays small on disk. The same DIR and NAMES always give the same tree.
"""
import os
import random
import sys


def content(rng, size):
    # Random bytes up to 1 MiB, a repeated random megabyte beyond.
    block = rng.randbytes(min(size, 1 << 20))
    return (block * (size // max(len(block), 1) + 1))[:size]


def write_dense(path, data):
    with open(path, "wb") as f:
        f.write(data)


def write_sparse(path, size, regions):
    with open(path, "wb") as f:
        f.truncate(size)
        for at, data in regions:
            f.seek(at)
            f.write(data)


def main():
    root = sys.argv[1]
    names = int(sys.argv[2]) if len(sys.argv) > 2 else 3000
    rng = random.Random(names)
    dirs = [os.path.join(root, "d%02d" % i, "s%d" % (i % 3)) for i in range(24)]
    for d in dirs:
        os.makedirs(d, exist_ok=True)
    for n in range(names):
        # One name in a hundred: 16 to 256 MiB, sparse, with 4 MiB of data at each end and a
        # few blocks between. The others: 8 bytes to 4 MiB, small files far more often.
        sparse = rng.random() < 0.01
        if sparse:
            size = int(2 ** rng.uniform(24, 28))
        else:
            size = int(2 ** (3 + 19 * rng.random() ** 3))
        count = rng.randint(2, 4)
        copies = n % 2 == 0
        places = rng.sample(dirs, count)
        name = "file%05d.%s" % (n, rng.choice(["txt", "dat", "bin", "so", "png"]))
        if sparse:
            middle = sorted(rng.sample(range(4 << 20, size - (8 << 20), 4096), 4))
            regions = [(0, content(rng, 4 << 20)), (size - (4 << 20), content(rng, 4 << 20))]
            regions += [(at, content(rng, 1 << 16)) for at in middle]
        else:
            data = content(rng, size)
        for k, d in enumerate(places):
            path = os.path.join(d, name)
            # Another file of a name without copies differs in its first or its last byte.
            where = 0 if k % 2 else size - 1
            if sparse:
                mine = list(regions)
                if not copies and k > 0:
                    mine.append((where, bytes([k])))
                write_sparse(path, size, mine)
            else:
                mine = data
                if not copies and k > 0:
                    mine = data[:where] + bytes([(data[where] + k) % 256]) + data[where + 1 :]
                write_dense(path, mine)


if __name__ == "__main__":
    main()
