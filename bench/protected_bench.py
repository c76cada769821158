#!/usr/bin/python3
"""Time to open and save a password-protected workbook against the same workbook unprotected.

Makes the big workbook of make_corpus.py (20,000 comments), encrypts it with officecrypto-tool
(agile: AES-256, SHA-512, 100,000 hash rounds, as current spreadsheet programs write it; and
standard: AES-128, SHA-1, 50,000 rounds), and runs vellumark-cli --jobs 1 on each with the right
password alone, plus the small fixtures, whose extra time when protected is almost all the hash
rounds (one key derivation to open, one for the fresh salt of the save). Prints the median wall and
CPU time of the process. With --xls BIG.xls (the big workbook as .xls, from make_xls_corpus.py),
that one too, unprotected and encrypted by tests/fixtures/crypto/encrypt_xls.js with RC4 CryptoAPI,
RC4 (Excel 97/2000) and XOR obfuscation.

Usage: protected_bench.py VELLUMARK_CLI [--runs N] [--comments N] [--xls BIG.xls]
"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
FIXTURES = os.path.join(ROOT, "tests", "fixtures", "crypto")
NODE_MODULES = os.path.join(ROOT, "tests", "tools", "node_modules")
PASSWORD = "Bench-Password-1"


def encrypt(src, dst, kind):
    env = dict(os.environ, NODE_PATH=NODE_MODULES)
    subprocess.run(["node", os.path.join(FIXTURES, "encrypt.js"), src, dst, PASSWORD, kind], check=True, env=env)


def timed(cmd):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError("failed: %s" % " ".join(cmd))
    return time.monotonic() - start, usage.ru_utime + usage.ru_stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("cli")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--comments", type=int, default=20000)
    ap.add_argument("--xls")
    args = ap.parse_args()
    from make_corpus import big_workbook
    with tempfile.TemporaryDirectory() as tmp:
        plain = os.path.join(tmp, "big.xlsx")
        big_workbook(plain, random.Random(7), args.comments)
        encrypt(plain, os.path.join(tmp, "big-agile.xlsx"), "agile")
        encrypt(plain, os.path.join(tmp, "big-standard.xlsx"), "standard")
        small = os.path.join(tmp, "small")
        os.makedirs(small)
        rows = [("big.xlsx, unprotected", plain, PASSWORD),
                ("big.xlsx, agile (AES-256, SHA-512, 100,000 rounds)", os.path.join(tmp, "big-agile.xlsx"),
                 PASSWORD),
                ("big.xlsx, standard (AES-128, SHA-1, 50,000 rounds)", os.path.join(tmp, "big-standard.xlsx"),
                 PASSWORD),
                ("small fixture, unprotected", os.path.join(FIXTURES, "plain.xlsx"), PASSWORD),
                ("small fixture, agile (AES-256, SHA-512, 100,000 rounds)", os.path.join(FIXTURES, "agile.xlsx"),
                 "Grüße-2024"),
                ("small fixture, standard (AES-128, SHA-1, 50,000 rounds)",
                 os.path.join(FIXTURES, "standard.xlsx"), "Secret-1")]
        if args.xls:
            rows.append(("big.xls, unprotected", args.xls, PASSWORD))
            env = dict(os.environ, NODE_PATH=NODE_MODULES)
            for method, label in [("cryptoapi", "RC4 CryptoAPI, 128-bit"), ("rc4", "RC4 (Excel 97/2000)"),
                                  ("xor", "XOR obfuscation")]:
                path = os.path.join(tmp, "big-%s.xls" % method)
                subprocess.run(["node", os.path.join(FIXTURES, "encrypt_xls.js"), args.xls, path, PASSWORD, method],
                               check=True, env=env)
                rows.append(("big.xls, " + label, path, PASSWORD))
        print("| workbook | wall s (median) | CPU s (median) | size |")
        print("|---|---|---|---|")
        for label, path, password in rows:
            with open(os.path.join(tmp, "passwords"), "w", encoding="utf-8") as f:
                f.write(password + "\n")
            out = os.path.join(tmp, "out")
            os.makedirs(out, exist_ok=True)
            walls, cpus = [], []
            for _ in range(args.runs):
                for name in os.listdir(out):
                    os.remove(os.path.join(out, name))
                w, c = timed([args.cli, "--jobs", "1", "--find", "e", "--replace", "E", "--out", out,
                              "--password-file", os.path.join(tmp, "passwords"), path])
                walls.append(w)
                cpus.append(c)
            print("| %s | %.2f | %.2f | %.1f MB |" % (label, statistics.median(walls), statistics.median(cpus),
                                                   os.path.getsize(path) / 1e6))


if __name__ == "__main__":
    main()
