#!/usr/bin/env bash
# The gallery of plots in docs/images/gallery: the plot of every shipped scenario as `qelsim run`
# draws it, and docs/images/automatic-plot.png, the plot of scenarios/velocity_loop.json without
# its plot section. Run it after a change to what the plots show:
#
#     bash scripts/gallery.sh [QELSIM]           rewrites the images
#     bash scripts/gallery.sh --check [QELSIM]   exit 1, naming them, when an image is not current
#
# QELSIM defaults to build/bin/qelsim (bash scripts/run.sh builds it).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
check=false
if [ "${1:-}" = "--check" ]; then
  check=true
  shift
fi
qelsim=${1:-$repo/build/bin/qelsim}
[ -x "$qelsim" ] || { echo "gallery.sh: no qelsim at $qelsim; build it first (bash scripts/run.sh)" >&2; exit 2; }
images="$repo/docs/images"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gallery"

# Renders one scenario file's plot into $work/<target>.
render() {
  local scenario=$1 target=$2
  "$qelsim" run "$scenario" --quiet --out "$work/run" >"$work/run.log" 2>&1 ||
    { echo "gallery.sh: $scenario: qelsim run failed:" >&2; cat "$work/run.log" >&2; exit 2; }
  cp "$work/run/plot.png" "$work/$target"
}

for scenario in "$repo"/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  render "$scenario" "gallery/$name.png"
done
/usr/bin/python3 - "$repo/scenarios/velocity_loop.json" "$work/automatic.json" <<'EOF'
import json, sys
scenario = json.load(open(sys.argv[1]))
del scenario["plot"]
json.dump(scenario, open(sys.argv[2], "w"), indent=2)
EOF
render "$work/automatic.json" "automatic-plot.png"
# The page that shows them, with each scenario's description.
/usr/bin/python3 - "$repo/scenarios" "$work/gallery/README.md" <<'EOF'
import glob, json, os, sys
lines = ["# The shipped scenarios' plots", "",
         "Drawn by `qelsim run` from the files in `scenarios/`; `bash scripts/gallery.sh` draws them again",
         "(a test checks that they are current).", ""]
for path in sorted(glob.glob(os.path.join(sys.argv[1], "*.json"))):
    name = os.path.basename(path)[:-5]
    description = json.load(open(path)).get("description", "")
    lines += ["## " + name, "", description, "", "![%s](%s.png)" % (name, name), ""]
open(sys.argv[2], "w").write("\n".join(lines))
EOF

if $check; then
  stale=()
  for made in "$work"/gallery/* "$work/automatic-plot.png"; do
    relative=${made#"$work"/}
    cmp -s "$made" "$images/$relative" || stale+=("docs/images/$relative")
  done
  for kept in "$images"/gallery/*; do
    [ -e "$kept" ] || continue
    [ -e "$work/gallery/$(basename "$kept")" ] || stale+=("docs/images/gallery/$(basename "$kept") (no such scenario)")
  done
  if [ ${#stale[@]} -gt 0 ]; then
    echo "gallery.sh: not current: ${stale[*]}; run bash scripts/gallery.sh and commit the images" >&2
    exit 1
  fi
  echo "gallery.sh: docs/images is current"
  exit 0
fi

rm -rf "$images/gallery"
mkdir -p "$images/gallery"
cp "$work"/gallery/* "$images/gallery/"
cp "$work/automatic-plot.png" "$images/automatic-plot.png"
echo "gallery.sh: wrote docs/images/gallery/ and docs/images/automatic-plot.png"
