#!/usr/bin/env bash
# The engine's code outside the stages' AVX2 and AVX-512 builds holds no instruction newer than
# the x86-64 baseline: no VEX or EVEX encoding (every such mnemonic starts with "v"), no ymm,
# zmm or mask register. A helper the wide builds did not inline stays baseline code that the
# baseline path may call, so a wide instruction there would crash an older CPU.
#   baseline_code_test.sh LIBRARY
set -euo pipefail
library="$1"
listing="$(objdump -d --no-show-raw-insn -C "$library")"

# Each function's name, then its instructions: the first wide one outside runAvx2/runAvx512/runAvx512Wide.
leak="$(awk '
  /^[0-9a-f]+ <.*>:$/ { name = $0; wide = name ~ /runAvx2<|runAvx512<|runAvx512Wide</; next }
  !wide && ($0 ~ /\tv[a-z0-9]+/ && $0 !~ /\tver[rw] / || $0 ~ /%[yz]mm|%k[0-7]/) { print name; print; exit }
' <<<"$listing")"
if [ -n "$leak" ]; then
  echo "FAIL: a wide instruction outside the wide builds:" >&2
  echo "$leak" >&2
  exit 1
fi

# The check would pass on a listing it cannot read, so the wide builds must show theirs.
wide_count="$(awk '
  /^[0-9a-f]+ <.*>:$/ { wide = $0 ~ /runAvx2<|runAvx512<|runAvx512Wide</; next }
  wide && /\tv[a-z0-9]+/ { n++ } END { print n + 0 }' <<<"$listing")"
if [ "$wide_count" -eq 0 ]; then
  echo "FAIL: no VEX instruction in the wide builds either: is this an x86-64 engine built with them?" >&2
  exit 1
fi
echo "baseline code: no wide instruction outside the wide builds ($wide_count VEX instructions inside them)"
