#!/usr/bin/env bash
# Times Velunara's LV2 beside the reverbs producers already run, all in one small LV2 host
# with the same input, block size (256) and rate (48 kHz), and writes docs/performance.md.
#   bash benchmarks/scripts/compare-reverbs.sh [ROUNDS]
# Installs the Debian LV2 reverbs it compares against (root, idempotent). Each round times
# every reverb once (11 runs of 2 s of audio, median), each round in another order; the
# table shows each reverb's best round, so a noisy moment on a shared machine does not
# land on one reverb alone.
set -euo pipefail
source "$(dirname "$0")/../../scripts/env.sh"

rounds="${1:-5}"
case "$rounds" in ''|*[!0-9]*|0) echo "compare-reverbs: ROUNDS must be a positive whole number" >&2; exit 2 ;; esac

bash "$VELUNARA_ROOT/scripts/setup.sh" dragonfly-reverb-lv2 guitarix-lv2 calf-plugins
build="$VELUNARA_ROOT/build"
velunara_build release

# The freshly built bundle, not whatever is installed in ~/.lv2.
export LV2_PATH="$build/source/Velunara_artefacts/Release/LV2:/usr/lib/lv2"
timer="$build/benchmarks/velunara-lv2-timer"
velunara="https://tessory.audio/plugins/velunara"

every_layer=()
for setting in shimmer=0.7 harmony=0.6 velune=0.8 space=0.6 evolution=0.7 depth=0.6 low=3 high=-4 clarity=0.5; do
  every_layer+=(--control "$setting")
done

# name|how to time it
reverbs=(
  "Velunara, every layer on|$timer $velunara ${every_layer[*]}"
  "Velunara, defaults|$timer $velunara"
  "GxShimmizita (guitarix shimmer)|$timer http://guitarix.sourceforge.net/plugins/gx_shimmizita_#_shimmizita_"
  "Dragonfly Hall|$timer https://github.com/michaelwillis/dragonfly-reverb"
  "zita-rev1 (guitarix)|$timer http://guitarix.sourceforge.net/plugins/gx_zita_rev1_stereo#_zita_rev1_stereo"
  "Calf Reverb|$timer http://calf.sourceforge.net/plugins/Reverb"
  "JUCE dsp::Reverb (linked directly)|$build/benchmarks/juce-reverb-timer"
  "Dragonfly Plate|$timer urn:dragonfly:plate"
)

results="$(mktemp)"
trap 'rm -f "$results"' EXIT
count=${#reverbs[@]}
for ((round = 1; round <= rounds; round++)); do
  echo "compare-reverbs: round $round of $rounds" >&2
  # Each round starts with another reverb, so none is always first.
  for ((k = 0; k < count; k++)); do
    entry="${reverbs[(k + round - 1) % count]}"
    name="${entry%%|*}"
    # With signal, then in silence, one straight after the other.
    # shellcheck disable=SC2086  # the command line is split on purpose
    line="$(${entry#*|} --runs 11 --seconds 2)"
    # shellcheck disable=SC2086
    quiet="$(${entry#*|} --runs 11 --seconds 2 --silence)"
    printf '%s\t%s\t%s\n' "$name" "$(cut -f2 <<<"$line")" "$(cut -f2 <<<"$quiet")" >>"$results"
  done
done

# The best round per reverb (columns: name, ns per frame with signal, in silence): on a shared
# machine other work only ever adds time, so the lowest figure is the truest.
table="$(awk -F'\t' '
  NR == FNR { names[FNR] = $0; count = FNR; next }
  {
    if (!($1 in best) || $2 < best[$1]) best[$1] = $2
    if (!($1 in quiet) || $3 < quiet[$1]) quiet[$1] = $3
  }
  END {
    base = best[names[1]]
    for (i = 1; i <= count; i++)
      printf "| %s | %.0f | %.0f | %.1f | %.1f | %.2f |\n", names[i], best[names[i]], 1e9 / (best[names[i]] * 48000),
             best[names[i]] / base, quiet[names[i]], quiet[names[i]] / best[names[i]]
  }' <(printf '%s\n' "${reverbs[@]%%|*}") "$results")"

engine="$("$build/benchmarks/engine_benchmarks" --benchmark_filter='SideBySide|TailIntoSilence|RestingBesideActive' \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true 2>/dev/null | grep '_median')"
engine_row() {   # engine_row BENCHMARK COUNTER
  grep "^$1_median" <<<"$engine" | grep -o "$2=[0-9.]*" | cut -d= -f2 | awk '{ printf "%.1f", $1 }'
}

# The builds per instruction set, side by side (InstructionSetsSideBySide).
sets_table="$(grep '^InstructionSetsSideBySide_median' <<<"$engine" | grep -o '[a-z0-9]*_ns_per_frame=[0-9.]*' \
  | awk -F'[_=]' '{ ns[$1] = $NF }
    END { n = split ("baseline avx2 avx512 avx512wide", sets, " ")
          for (i = 1; i <= n; ++i) if (sets[i] in ns) printf "| %s | %.1f | %.2f |\n", sets[i], ns[sets[i]], ns[sets[i]] / ns["baseline"] }')"

# The engine against the one before the builds per instruction set, taking turns.
engines_table="$(bash "$VELUNARA_ROOT/benchmarks/scripts/compare-engines.sh" 7903cff 5 \
  | awk 'NR > 2 { printf "| %s | %.1f | %.1f | %.2f |\n", $1, $2, $3, $4 }' | sort)"

# Where the time goes, by stage: the widest build, every layer on (needs perf, Debian's linux-perf).
profile_table="perf was not found: install linux-perf for this table."
profile_data="$(mktemp)"
if ! command -v perf >/dev/null; then
  echo "compare-reverbs: perf not found; docs/performance.md says so in place of the profile" >&2
elif ! perf record -o "$profile_data" "$build/benchmarks/engine_benchmarks" --benchmark_filter='^EveryLayerOn/48000$' \
    --benchmark_min_time=3 >/dev/null 2>"$profile_data.log"; then
  why="$(grep -v '^\[ perf record' "$profile_data.log" | head -n 1)"
  echo "compare-reverbs: perf record failed: ${why:-no reason given}" >&2
  profile_table="perf record failed here (${why:-no reason given}): no profile."
else
  profile_table="$(perf report -i "$profile_data" --no-children --sort symbol --stdio 2>/dev/null \
    | awk '/^ +[0-9.]+%/ {
        share = $1; sub ("%", "", share); stage = ""
        if ($0 ~ /processLayers/) stage = "pitch layers: their taps and mix (PitchShifters.cpp)"
        else if ($0 ~ /processTank/) stage = "diffusers, tank, shifter input low-passes (DiffusionAndTank.cpp)"
        else if ($0 ~ /processMotion/) stage = "motion (SwellSpaceMotion.cpp)"
        else if ($0 ~ /processSwell/) stage = "swell and space (SwellSpaceMotion.cpp)"
        else if ($0 ~ /processOutput/) stage = "shelves, clarity, mix, limiter (OutputStage.cpp)"
        else if ($0 ~ /glideAndTakeInput/) stage = "glides, input, DC blocker, shifter and motion phases (GlidesAndInput.cpp)"
        else stage = "everything else (benchmark loop, copies)"
        total[stage] += share
      }
      END { for (s in total) printf "| %s | %.1f |\n", s, total[s] }' | sort -t'|' -k3 -rn)"
fi
rm -f "$profile_data" "$profile_data.log"

cpu="$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
mkdir -p "$VELUNARA_ROOT/docs"
# The display's section comes from display_benchmarks and benchmarks/scripts/measure-display-cpu.sh; keep it.
display=""
if [ -f "$VELUNARA_ROOT/docs/performance.md" ]; then
  display="$(sed -n '/^## The display/,$p' "$VELUNARA_ROOT/docs/performance.md")"
fi
cat >"$VELUNARA_ROOT/docs/performance.md" <<DOC
# Performance

Written by \`bash benchmarks/scripts/compare-reverbs.sh\` on $(date -u +%Y-%m-%d): $cpu, $(nproc) cores,
Debian's GCC, a Release build, no fast-math; the engine's stages are built for the x86-64
baseline (SSE2), AVX2, AVX-512 on 256-bit vectors and AVX-512 on 512-bit vectors, and the
widest the CPU runs at full clock is chosen at run time (the 512-bit build only on AMD's CPUs;
all four give the same samples, bit for bit). Every figure is CPU time of the
processing thread, so a busy machine stretches the wall clock more than these numbers; on a
shared virtual machine they still move, by up to half between a quiet and a busy hour, and
the ratios between reverbs move less than the figures.

## Against other reverbs

One small LV2 host (\`benchmarks/lv2timer\`, on Debian's liblilv) loads each reverb and runs
it the same way: 48 kHz, blocks of 256 frames, the same stereo noise at about -10 dBFS, each
plug-in's default settings unless noted, flush-to-zero on as in a DAW, a second of warm-up,
then 11 runs of 2 s of audio; the median of those is one round's figure, and the table shows
each reverb's best of $rounds rounds (each round in another order: other work on a shared
machine only ever adds time). JUCE's dsp::Reverb is no LV2 plug-in: it is linked into a
timer of its own that does the same. "Every layer on" is shimmer 0.7, harmony 0.6, velune
0.8, space 0.6, evolution 0.7, depth 0.6, low +3 dB, high -4 dB and clarity 0.5, set on
the plug-in's LV2 control ports before timing starts.

Each reverb is also timed in digital silence, straight after its run with signal and the
same way (a fresh instance, silence through the warm-up and the runs): what an instance on a
track that has long been quiet costs. Velunara rests then (below).

| Reverb | ns per stereo frame | times faster than real time | cost relative to Velunara, every layer on | in silence, ns per frame | silence / signal |
|---|---:|---:|---:|---:|---:|
$table

## The engine against its reference

\`build/benchmarks/engine_benchmarks --benchmark_filter=SideBySide\`: the shipped engine and
the reference engine it was optimised from (kept in \`tests/reference\`, never shipped), on
the same input at 48 kHz, blocks of 256, taking turns in batches of 32 blocks; medians of 5
repetitions. The equivalence test holds the two within 1e-5 of full scale on every sample.

| Setting | reference, ns per frame | shipped, ns per frame | speed-up |
|---|---:|---:|---:|
| Defaults | $(engine_row SideBySideDefaults reference_ns_per_frame) | $(engine_row SideBySideDefaults shipped_ns_per_frame) | $(engine_row SideBySideDefaults speedup) |
| Every layer on | $(engine_row SideBySideEveryLayerOn reference_ns_per_frame) | $(engine_row SideBySideEveryLayerOn shipped_ns_per_frame) | $(engine_row SideBySideEveryLayerOn speedup) |

## The engine against the one before its builds per instruction set

\`bash benchmarks/scripts/compare-engines.sh 7903cff 5\`: the engine of revision 7903cff (one
SSE2 build) and this one (the build the CPU is given), each built by its own tree's
definition, run in turn five times on the same input at 48 kHz; the best round of each. The
first rows are ns per stereo frame in blocks of 256; the WorstBlock64 rows are microseconds of
the thread's CPU time for a block of 64 frames (\`benchmarks/timing/WorstBlock.cpp\`: a minute
of noise bursts and silences, every layer on, values moving): the first block after
\`prepare()\` (cold caches, the code's first run), then the 99.9th percentile and the maximum of
the others; a maximum on a shared virtual machine is mostly the machine's.

| Setting | 7903cff | now | now / 7903cff |
|---|---:|---:|---:|
$engines_table

## Each instruction set

\`InstructionSetsSideBySide\`: the engine's build for each instruction set this CPU runs, every
layer on, taking turns in batches of 32 blocks of 256 at 48 kHz (the engines share the cache
here, so each figure is a little above that of one engine alone); medians of 5 repetitions.
\`VELUNARA_INSTRUCTION_SET=baseline\` runs the baseline on any machine; avx512wide is AVX-512
on 512-bit vectors, which only AMD's CPUs are given unasked (many of Intel's lower the clock
of the whole core for them).

| Build | ns per frame | relative to the baseline |
|---|---:|---:|
$sets_table

## Where the time goes

\`perf record\` over \`engine_benchmarks --benchmark_filter=EveryLayerOn/48000\`, the widest
build: the share of the time in each stage of the chunk.

| Stage | share, % |
|---|---:|
$profile_table

## Silence after sound

\`TailIntoSilence\`, every layer on: after two seconds of noise, the cost per frame through the
dying tail and the silence after it (the engine rests once the tail has died; the benchmark
runs long enough that resting dominates), against the cost while the noise goes on.

| With signal, ns per frame | Dying tail and silence, ns per frame |
|---:|---:|
| $(engine_row TailIntoSilence/0 ns_per_frame) | $(engine_row TailIntoSilence/1 ns_per_frame) |

## Resting

Once the input is silent and everything the engine holds has fallen below 1e-9 of full
scale (-180 dBFS; at most about 7e-8 at the output, under a 24-bit step), with freeze off,
the engine rests: it moves its positions, phases and glides on and passes the dry signal,
and wakes on the first block with a sample at or above that level or with freeze on.
\`RestingBesideActive\`, every layer on: two engines taking turns in batches of 32 blocks of
256, one fed noise, one resting in silence.

| Active, ns per frame | Resting, ns per frame | resting / active |
|---:|---:|---:|
| $(engine_row RestingBesideActive active_ns_per_frame) | $(engine_row RestingBesideActive resting_ns_per_frame) | $(grep "^RestingBesideActive_median" <<<"$engine" | grep -o "resting_share=[0-9.e-]*" | cut -d= -f2 | awk '{ printf "%.4f", $1 }') |
DOC
if [ -n "$display" ]; then
  printf '\n%s\n' "$display" >>"$VELUNARA_ROOT/docs/performance.md"
fi

echo
sed -n '/^| Reverb/,/^$/p' "$VELUNARA_ROOT/docs/performance.md"
echo "compare-reverbs: wrote docs/performance.md"
