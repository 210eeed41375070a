#!/usr/bin/env python3
"""Writes lanemath/include/lanemath/exptable.inc: for i = 0 .. 127 the double nearest 2^(i/128) and the
relative error of that double, the table of the vector exponential (lanemath.h).

Entry pair i: the bits of tail = 2^(i/128) / s - 1 rounded to double, where s is 2^(i/128)
rounded to double, then the bits of s less i << 45 (the exponential adds the index back
with the power of two). Computed with 80 decimal digits, so every double is the nearest.
"""
import struct
import sys
from decimal import Decimal, getcontext

getcontext().prec = 80


def bits(value):
    return struct.unpack("<Q", struct.pack("<d", float(value)))[0]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "lanemath/include/lanemath/exptable.inc"
    ln2 = Decimal(2).ln()
    with open(out, "w") as f:
        f.write("// Written by scripts/make_exp_table.py; do not edit.\n")
        for i in range(128):
            v = (ln2 * i / 128).exp()
            s = float(v)
            tail = v / Decimal(s) - 1
            f.write("0x%016xULL, 0x%016xULL,\n" % (bits(tail), (bits(s) - (i << 45)) & (2**64 - 1)))


if __name__ == "__main__":
    main()
