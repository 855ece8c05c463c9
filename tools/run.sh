#!/usr/bin/env bash
# The main job: builds the library, fetches a real portrait (astronaut.png of Debian's
# python3-skimage, downloaded and unpacked into the build folder, nothing installed), prepares
# from it the scenes a camera meets (lumetra_prepare_portrait: as captured, low light, back-lit,
# hard side light), and drives the exported API over each: create, init, process, uninit,
# destroy. Low light goes through the night side; the others through the day side as the photo
# calls for it; the captured photo also with back light and soft light forced; and a photo
# without a face as captured. Each result is written as a PNG beside its input, then a table
# of the runs and one overview picture (build/release/run/overview.png) of every input beside
# its output. Exits non-zero when any run fails or writes no PNG.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$build" -j "$(nproc)" --target brem_Lumetra lumetra_prepare_portrait lumetra_run lumetra_run_config \
  lumetra_overview

work="$build/run"
mkdir -p "$work/coffee" "$work/gpu" "$work/dump"
bash tools/fetch_photos.sh "$work"
for scene in captured low-light back-lit side-lit; do
  mkdir -p "$work/$scene"
  "$build/bin/lumetra_prepare_portrait" "$work/astronaut.png" "$work/$scene" "$scene"
done
"$build/bin/lumetra_prepare_portrait" "$work/coffee.png" "$work/coffee"

# The table's rows and the overview's pairs, one per run.
rows=()
overview=()

# One run of the API: NAME PORTRAIT LUX [MODE_ENFORCE]. The system properties are the host's
# with the forced mode added; the log (debug level: the sensors' face answers and the
# strategy's reason) goes to NAME.log, the result to NAME.png and the input to NAME_input.png;
# a short report goes to the terminal. Fails when the run fails or writes no PNG.
run_one() {
  local name=$1 portrait=$2 lux=$3 enforce=${4:-0}
  local props="$work/$name.sysprop.txt" log="$work/$name.log" png="$work/$name.png"
  { cat data/host_sysprop.txt; echo "vendor.brem.lumetra.mode_enforce=$enforce"; } > "$props"
  rm -f "$png" "$work/${name}_input.png"
  local rc=0
  LUMETRA_SYSPROP_FILE="$PWD/$props" POCL_CACHE_DIR="$PWD/$build/pocl_cache" \
    "$build/bin/lumetra_run" "$portrait" "$PWD/$build/config/lumetra_config.json" "$work/gpu" "$work/dump" \
    "$png" "$lux" 3 > "$log" 2>&1 || rc=$?
  [ $rc -ne 0 ] || [ -s "$png" ] || rc=1
  echo "== $name (lux $lux, mode_enforce $enforce): exit $rc"
  grep -E '^run: (bremLumetraProcess|query|wrote)' "$log" || true
  grep -E '^Lumetra \[(warn|debug)\] (LightingSensor[A-Za-z]*::(process|classifySingleFace)=> face\[[0-9]+\]\.(iqa|position|ratio|isInfluxLight|isClearEnough|isHardLighting|lightingType)|Pie(Light|Night)::makePipeline=> [^f])' "$log" |
    sed 's/^Lumetra \[[a-z]*\] /  /' || true
  # The process call's timer tree, three levels deep.
  sed -n '/^Lumetra \[info\] ├─bremLumetraProcess/,/^Lumetra \[info\] ├─bremLumetraUnInit/p' "$log" |
    grep -E '^Lumetra \[info\] (│ ){0,3}├─' | grep -v bremLumetraUnInit | sed 's/^Lumetra \[info\] /  /' || true

  local side=day mode query ms
  [ "$lux" -gt 300 ] && side=night   # threshold.luxindex.min of data/lumetra_config.json
  mode=$(sed -n 's/^run: bremLumetraProcess = [0-9-]*, mode \([0-9-]*\)$/\1/p' "$log" | head -n 1)
  query=$(sed -n 's/^run: query value \([0-9-]*\)$/\1/p' "$log" | head -n 1)
  ms=$(sed -n 's/^Lumetra \[info\] ├─bremLumetraProcess: \([0-9.]*\) ms$/\1/p' "$log" | head -n 1)
  [ "$enforce" = 0 ] || side="$side, forced $enforce"
  rows+=("$(printf '%-20s %-16s %-5s %-6s %10s   %s' "$name" "$side" "${mode:--}" "${query:--}" "${ms:--}" \
    "$( [ -s "$png" ] && echo "$png" || echo "(none)")")")
  [ -s "$png" ] && overview+=("$name ($side): mode ${mode:--}, query ${query:--}, ${ms%.*} ms" \
    "$work/${name}_input.png" "$png")
  return $rc
}

status=0
run_one captured_day "$work/captured" 150 || status=1             # day, as the photo calls for
run_one low_light_night "$work/low-light" 400 || status=1         # above the lux split: night
run_one back_lit_day "$work/back-lit" 150 || status=1             # day: back light from the photo
run_one side_lit_day "$work/side-lit" 150 || status=1             # day: soft light from the photo
run_one captured_back_forced "$work/captured" 150 1 || status=1   # day, back light forced
run_one captured_soft_forced "$work/captured" 150 2 || status=1   # day, soft light forced
run_one coffee_day "$work/coffee" 150 || status=1                 # no face: the photo as captured

echo
printf '%-20s %-16s %-5s %-6s %10s   %s\n' scene side mode query "process ms" "output"
printf '%s\n' "${rows[@]}"
if [ ${#overview[@]} -gt 0 ]; then
  "$build/bin/lumetra_overview" "$work/overview.png" "${overview[@]}" || status=1
else
  status=1
fi
exit $status
