# Sourced by the kelvane benchmarks run on the cohort of cohort_run.sh
# (500 diploids x 2,000 sites): reads KELVANE_BINARY [WORK_FOLDER] from the
# command line, makes the cohort once in the work folder (cohort_run.sh with
# no timed run) and enters the folder.
KELVANE=$(realpath "${1:?kelvane binary}")
WORK=${2:-$(mktemp -d)}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
mkdir -p "$WORK"
[[ -s "$WORK/cohort.inp" ]] || bash "$HERE/cohort_run.sh" "$KELVANE" "$WORK" 0 >/dev/null 2>&1 || true
[[ -s "$WORK/cohort.inp" ]] || { echo "no cohort.inp in $WORK (scrm missing?)" >&2; exit 1; }
cd "$WORK"
