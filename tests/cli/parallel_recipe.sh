#!/usr/bin/env bash
# The "Large batches" recipe of the README, run here over a fixture tree: one list sliced across
# GNU parallel jobs (--sshlogin with this machine, --joblog, --resume), an interrupted run taken up
# again, and the same slices as the Kubernetes Indexed Job of deploy/ runs them. Every way must give
# exactly the files, byte for byte, of one single run over the whole list.
# Usage: parallel_recipe.sh VELLUMARK_CLI FIXTURE_TREE JOB_MANIFEST VERSION
set -euo pipefail
cli=$(realpath "$1")
fixtures=$(realpath "$2")
manifest=$(realpath "$3")
version=$4
if ! command -v parallel >/dev/null; then
    echo "GNU parallel is not installed (scripts/setup.sh installs it)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
bindir=$work/bin
mkdir -p "$bindir"
ln -s "$cli" "$bindir/vellumark-cli"
export PATH=$bindir:$PATH

# A share whose tree repeats the same file names in many folders, one name with a space.
for dept in sales "north east" finance; do
    for year in 2024 2025; do
        mkdir -p "share/workbooks/$dept/$year"
        cp -r "$fixtures/." "share/workbooks/$dept/$year/"
    done
done
cd share

# --- the recipe (README, "Large batches"), with SLICES=4 and two job slots on this machine ---
find workbooks -type f -regextype posix-extended \
    -iregex ".*\.($(vellumark-cli --list-extensions | paste -sd'|'))" ! -name '~*' | sort >all.txt
SLICES=4
slice_run() {
    parallel --sshlogin 2/: --workdir "$PWD" --joblog jobs.log --resume \
        'split -n l/{}/'$SLICES' all.txt | vellumark-cli --find old --replace new --jobs 1 \
            --keep-tree --base workbooks --skip-existing --out results --files-from -' ::: "$@"
}
# --------------------------------------------------------------------------------------------

[ "$(wc -l <all.txt)" -eq 18 ] || { echo "FAIL: the list has $(wc -l <all.txt) lines, not 18"; exit 1; }
mkdir single results
vellumark-cli --find old --replace new --jobs 1 --keep-tree --base workbooks --out single --files-from all.txt \
    2>/dev/null
[ "$(find single -type f | wc -l)" -eq 18 ] || { echo "FAIL: the single run wrote $(find single -type f | wc -l) files"; exit 1; }

status=0
same() {  # same FOLDER WHAT: FOLDER holds exactly the files of single/, byte for byte
    if ! diff -r single "$1" >/dev/null; then
        echo "FAIL: $2 differs from one single run:"
        diff -r single "$1" | head -20
        status=1
    fi
}

# Slices 1 and 2 run; then the machine "stops" half-way through slice 3 (a job parallel never logged).
slice_run 1 2 2>/dev/null
split -n l/3/$SLICES all.txt | head -2 |
    vellumark-cli --find old --replace new --jobs 1 --keep-tree --base workbooks --out results --files-from - \
        2>/dev/null
# The whole command again: --resume skips the logged slices, --skip-existing the finished workbooks.
# Each slice's summary line goes to standard error.
slice_run $(seq $SLICES) 2>slices.out
[ "$(grep -c . slices.out)" -eq 2 ] || { echo "FAIL: the rerun ran $(grep -c . slices.out) slices, not 2"; status=1; }
grep -q "2 passed over" slices.out || { echo "FAIL: the rerun of slice 3 skipped nothing"; cat slices.out; status=1; }
[ "$(tail -n +2 jobs.log | wc -l)" -eq $SLICES ] || { echo "FAIL: jobs.log:"; cat jobs.log; status=1; }
same results "the sliced, interrupted and resumed run"

# The Indexed Job of deploy/: its command for every index, run here with the share as working folder.
command=$(/usr/bin/python3 -c '
import sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
print(job["spec"]["template"]["spec"]["containers"][0]["args"][0])' "$manifest")
# The pod's SIGTERM must reach the tool (the shell hands over with exec), and a usage error fails
# the Job at once while other failures are retried.
/usr/bin/python3 - "$manifest" "$version" <<'PY' || status=1
import os, re, sys, yaml
job = yaml.safe_load(open(sys.argv[1]))
spec = job["spec"]
command = spec["template"]["spec"]["containers"][0]["args"][0]
problems = []
if "exec vellumark-cli" not in command or "|" in command.split("exec vellumark-cli")[1]:
    problems.append("the shell does not exec vellumark-cli as its last command")
if spec["template"]["spec"].get("restartPolicy") != "Never":
    problems.append("podFailurePolicy needs restartPolicy Never")
rules = spec.get("podFailurePolicy", {}).get("rules", [])
fail_on = [r for r in rules if r["action"] == "FailJob" and r.get("onExitCodes", {}).get("operator") == "In"]
if not fail_on or fail_on[0]["onExitCodes"]["values"] != [2]:
    problems.append("exit status 2 does not fail the Job")
if not any(r["action"] == "Ignore" and r.get("onPodConditions") for r in rules):
    problems.append("evictions are not retried without counting")
# The pod runs as the image's user, and the volume is made writable for it.
pod = spec["template"]["spec"].get("securityContext", {})
dockerfile = open(os.path.join(os.path.dirname(sys.argv[1]), "Dockerfile")).read()
user = re.search(r"^USER (\d+):(\d+)$", dockerfile, re.M)
if not user or pod.get("runAsUser") != int(user.group(1)) or pod.get("fsGroup") != int(user.group(2)):
    problems.append("securityContext does not run as the image's user with fsGroup its group")
# The image takes exactly the package of this version, never whatever lies beside the Dockerfile.
copies = re.findall(r"^COPY (\S+)", dockerfile, re.M)
version = re.search(r"^ARG VERSION=(\S+)$", dockerfile, re.M)
if not copies or any("*" in c or "?" in c for c in copies):
    problems.append("the Dockerfile copies with a wildcard: " + " ".join(copies))
if not version or version.group(1) != sys.argv[2]:
    problems.append("the Dockerfile's VERSION is not the project's " + sys.argv[2])
for p in problems:
    print("FAIL: manifest: " + p)
sys.exit(1 if problems else 0)
PY
command=${command//\"old text\"/old}
command=${command//\"new text\"/new}
for index in $(seq 0 $((SLICES - 1))); do
    TMPDIR=$work JOB_COMPLETION_INDEX=$index SLICES=$SLICES LIST=all.txt BASE=workbooks RESULTS=k8s \
        sh -c "$command" 2>/dev/null
done
same k8s "the Indexed Job's slices"
exit $status
