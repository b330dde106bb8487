#!/usr/bin/env bash
# The gallery of plots in docs/images/gallery: the plot of every shipped scenario as `qelsim run`
# draws it, a screenshot of its report.html as headless Chromium shows it when opened
# (docs/images/gallery/reports), and docs/images/automatic-plot.png, the plot of
# scenarios/velocity_loop.json without its plot section. Run it after a change to what the plots
# or the reports show:
#
#     bash scripts/gallery.sh [QELSIM]           rewrites the images
#     bash scripts/gallery.sh --check [QELSIM]   exit 1, naming them, when an image is not current
#
# A plot is compared byte for byte. A screenshot depends on the browser's fonts and is not, so
# reports/current.txt records what each one shows: the digest of the run's signals.csv and of the
# page's code (app/report and the charting library); --check compares those and needs no browser.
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

# What a report's screenshot shows besides its data: the page's code.
page_digest=$(cd "$repo" && cat app/report/web/* app/report/report_* node_modules/uplot/dist/uPlot.iife.min.js node_modules/uplot/dist/uPlot.min.css |
  sha256sum | cut -c1-64)
mkdir -p "$work/gallery/reports"
: >"$work/gallery/reports/current.txt"

for scenario in "$repo"/scenarios/*.json; do
  name=$(basename "$scenario" .json)
  render "$scenario" "gallery/$name.png"
  cp "$work/run/report.html" "$work/reports-$name.html"
  printf '%s.png signals %s page %s\n' "$name" "$(sha256sum "$work/run/signals.csv" | cut -c1-64)" "$page_digest" \
    >>"$work/gallery/reports/current.txt"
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
    lines += ["## " + name, "", description, "", "![%s](%s.png)" % (name, name), "",
              "Its report.html as it opens in a browser (the top of the page):", "",
              "![%s report](reports/%s.png)" % (name, name), ""]
open(sys.argv[2], "w").write("\n".join(lines))
EOF

if $check; then
  stale=()
  for made in "$work"/gallery/*.png "$work"/gallery/README.md "$work/automatic-plot.png"; do
    relative=${made#"$work"/}
    cmp -s "$made" "$images/$relative" || stale+=("docs/images/$relative")
  done
  while read -r shot rest; do
    { grep -qxF "$shot $rest" "$images/gallery/reports/current.txt" 2>/dev/null && [ -e "$images/gallery/reports/$shot" ]; } ||
      stale+=("docs/images/gallery/reports/$shot")
  done <"$work/gallery/reports/current.txt"
  for kept in "$images"/gallery/*.png "$images"/gallery/reports/*.png; do
    [ -e "$kept" ] || continue
    [ -e "$work/gallery/$(basename "$kept")" ] || stale+=("docs/images/${kept#"$images"/} (no such scenario)")
  done
  if [ ${#stale[@]} -gt 0 ]; then
    echo "gallery.sh: not current: ${stale[*]}; run bash scripts/gallery.sh and commit the images" >&2
    exit 1
  fi
  echo "gallery.sh: docs/images is current"
  exit 0
fi

# The screenshots: each report opened in a fresh headless Chromium, the top of the page once every
# plot is drawn.
/usr/bin/python3 - "$repo/tests/app/report" "$work" <<'EOF'
import glob, os, sys
sys.path.insert(0, sys.argv[1])
from cdp import Browser
work = sys.argv[2]
for page in sorted(glob.glob(os.path.join(work, "reports-*.html"))):
    name = os.path.basename(page)[len("reports-"):-len(".html")]
    with Browser(width=1280, height=900) as b:
        b.open("file://" + page)
        b.wait_for("window.qelReport && qelReport.ready", timeout=120)
        errors = [m for m in b.console if m[0] == "error"] + b.exceptions
        if errors:
            sys.exit("gallery.sh: %s's report: %s" % (name, errors))
        b.screenshot(os.path.join(work, "gallery", "reports", name + ".png"), full_page=False)
EOF
rm -rf "$images/gallery"
mkdir -p "$images/gallery"
cp -r "$work"/gallery/* "$images/gallery/"
cp "$work/automatic-plot.png" "$images/automatic-plot.png"
echo "gallery.sh: wrote docs/images/gallery/ (plots, reports/ screenshots) and docs/images/automatic-plot.png"
