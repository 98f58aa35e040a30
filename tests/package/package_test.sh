#!/usr/bin/env bash
# The release packages as a producer meets them:
#  1. scripts/package.sh builds both from the Release build (and refuses a Debug build and a
#     build that lacks a bundle, naming what is wrong);
#  2. lintian finds no error or warning in the .deb;
#  3. apt installs the .deb; lilv finds the system LV2 with its nine presets, Ardour's VST3
#     scanner the system VST3, velunara-render runs from the PATH, the desktop entry and icon
#     are where menus look, and Ardour (headless) lists the nine presets of both formats and
#     applies "Dark Matter"; removing the package leaves none of its files behind;
#  4. the tarball's install.sh for a throwaway user installs everything, leaves a file in the
#     way that is not Velunara's alone (and says so), and --uninstall leaves the home as it was;
#  5. the binaries need no newer C library or C++ runtime than the README states.
# Needs root (apt, a throwaway user); skipped (77) otherwise.
#   package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$(cd "${1:?usage: package_test.sh SOURCE_DIR BUILD_DIR}" && pwd)"
build="$(cd "${2:?usage: package_test.sh SOURCE_DIR BUILD_DIR}" && pwd)"
fail() { echo "package test: $*" >&2; exit 1; }
say() { echo "package test: $*"; }

if [ "$(id -u)" -ne 0 ]; then
  say "needs root to install the package and create a throwaway user; skipped"
  exit 77
fi

# Releases are packaged from a build against JUCE 7 (Debian 12); package.sh refuses others.
if [ "$(sed -n 's/^VELUNARA_JUCE_LICENSE:[A-Z]*=//p' "$build/CMakeCache.txt")" != GPL-3.0-only ]; then
  say "the build links JUCE 8 (Debian 13), which releases are not packaged from; skipped"
  exit 77
fi

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")"
deb="$source_dir/dist/velunara_${version}_amd64.deb"
tarball="$source_dir/dist/velunara-$version-linux-x86_64.tar.gz"
user="velunara-pkg-$$"
work="$(mktemp -d)"
cleanup() {
  if dpkg-query -W -f='${Status}' velunara 2>/dev/null | grep -q "installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get remove -y --purge velunara >/dev/null 2>&1 || true
  fi
  userdel -r "$user" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
if dpkg-query -W -f='${Status}' velunara 2>/dev/null | grep -q "installed"; then
  fail "a velunara package is installed on this machine already; the test installs and removes its own"
fi

# --- 1. Packaging, and what it refuses -----------------------------------------------------------
mkdir -p "$work/debug"
cp "$build/CMakeCache.txt" "$work/debug/"
sed -i 's/^CMAKE_BUILD_TYPE:STRING=.*/CMAKE_BUILD_TYPE:STRING=Debug/' "$work/debug/CMakeCache.txt"
if out="$(bash "$source_dir/scripts/package.sh" "$work/debug" 2>&1)"; then fail "packaged a Debug build"; fi
grep -q "configured as Debug" <<<"$out" || fail "the refusal of a Debug build does not say so: $out"
mkdir -p "$work/partial"
cp -R "$build/CMakeCache.txt" "$build/velunara-render" "$build/presets" "$build/icons" "$work/partial/"
mkdir -p "$work/partial/source/Velunara_artefacts/Release"
cp -R "$build/source/Velunara_artefacts/Release/VST3" "$build/source/Velunara_artefacts/Release/Standalone" \
      "$work/partial/source/Velunara_artefacts/Release/"
if out="$(bash "$source_dir/scripts/package.sh" "$work/partial" 2>&1)"; then fail "packaged a build without its LV2 bundle"; fi
grep -q "Velunara.lv2/libVelunara.so" <<<"$out" || fail "the refusal of a build without its LV2 bundle does not name it: $out"
say "refuses a Debug build and a build without its LV2 bundle, naming them"

bash "$source_dir/scripts/package.sh" "$build"
[ -f "$deb" ] && [ -f "$tarball" ] || fail "package.sh did not write $deb and $tarball"

# --- 2. lintian ----------------------------------------------------------------------------------
tags="$(lintian --fail-on error,warning "$deb" 2>&1)" || fail "lintian: $tags"
if grep -E '^[EW]: ' <<<"$tags"; then fail "lintian reports errors or warnings"; fi
say "lintian: no error, no warning"

# --- 3. Installed with apt -----------------------------------------------------------------------
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt could not install $deb"; }
dpkg -L velunara >"$work/files"
for path in /usr/lib/vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so /usr/lib/lv2/Velunara.lv2/manifest.ttl \
            /usr/bin/velunara /usr/bin/velunara-render /usr/share/applications/velunara.desktop \
            /usr/share/icons/hicolor/48x48/apps/velunara.png /usr/share/man/man1/velunara-render.1.gz \
            "/usr/share/vst3/presets/Tessory/Velunara/Dark Matter.vstpreset" /usr/share/doc/velunara/copyright; do
  grep -Fxq "$path" "$work/files" && [ -e "$path" ] || fail "the package did not install $path"
done

info="$(env -u LV2_PATH HOME="$work" lv2info https://tessory.audio/plugins/velunara 2>/dev/null)" || fail "lilv does not find the installed LV2"
grep -q "Bundle: *file:///usr/lib/lv2/Velunara.lv2/" <<<"$info" || fail "lilv finds another copy: $(grep Bundle <<<"$info")"
listed="$(awk '/Presets:/ { on = 1; next } on && /:/ { on = 0 } on && NF' <<<"$info" | sed 's/^[ \t]*//' | sort | paste -sd '|')"
[ "$listed" = "Astral Cathedral|Celestial Garden|Clean Space|Crystal Ascension|Dark Matter|Midnight Velune|Misty Piano|Nebula Drift|Starlit Vocal" ] ||
  fail "lilv lists the presets '$listed'"
presets="$(env -i PATH=/usr/bin:/bin HOME="$work" velunara-render --list-presets)" || fail "velunara-render from the PATH failed"
grep -q "Dark Matter" <<<"$presets" || fail "velunara-render --list-presets: $presets"
# With no module of the user's, the renderer loads the system's.
env -i PATH=/usr/bin:/bin HOME="$work" velunara-render --impulse --tail 1 --set dry=0 --report "$work/ir.wav" >"$work/render.log" 2>&1 ||
  { cat "$work/render.log"; fail "velunara-render could not render through the installed module"; }
command -v desktop-file-validate >/dev/null && desktop-file-validate /usr/share/applications/velunara.desktop
say "installed: lilv finds /usr/lib/lv2/Velunara.lv2 with 9 presets; velunara-render on the PATH lists the presets and renders through /usr/lib/vst3/Velunara.vst3"

bash "$source_dir/tests/ardour/ardour_host_test.sh" --installed "$build/velunara-parameters" "$source_dir/tests/ardour/velunara_session.lua"

DEBIAN_FRONTEND=noninteractive apt-get remove -y --purge velunara >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "apt could not remove velunara"; }
left="$(while read -r path; do [ -f "$path" ] || [ -L "$path" ] && echo "$path"; done <"$work/files" || true)"
[ -z "$left" ] || fail "removing the package left: $left"
for dir in /usr/lib/vst3/Velunara.vst3 /usr/lib/lv2/Velunara.lv2 /usr/share/vst3/presets/Tessory/Velunara /usr/share/doc/velunara; do
  [ ! -e "$dir" ] || fail "removing the package left $dir"
done
say "removed: none of its files is left"

# --- 4. The tarball for one user -----------------------------------------------------------------
useradd --create-home --shell /bin/bash "$user"
home="$(getent passwd "$user" | cut -d: -f6)"
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin USER="$user" "$@"; }
# Something of the user's own where the installer would put a file: it must stay as it is.
as_user mkdir -p "$home/.local/bin"
printf '#!/bin/sh\necho mine\n' >"$home/.local/bin/velunara-render"
chown "$user:" "$home/.local/bin/velunara-render"
snapshot() { (cd "$home" && find . -printf '%p %y %s %m\n' | sort); }
before="$(snapshot)"
as_user tar -xzf "$tarball" -C "$home"
unpacked="$(snapshot)"
set +e
out="$(as_user bash "$home/velunara-$version-linux-x86_64/install.sh" 2>&1)"
status=$?
set -e
[ "$status" -eq 1 ] || fail "install.sh with a file in the way exited $status: $out"
grep -q "left alone: $home/.local/bin/velunara-render is not Velunara's" <<<"$out" || fail "install.sh did not name what it left alone: $out"
[ "$(cat "$home/.local/bin/velunara-render")" = "$(printf '#!/bin/sh\necho mine')" ] || fail "install.sh overwrote the user's own velunara-render"
for path in .vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so .lv2/Velunara.lv2/presets.ttl \
            ".vst3/presets/Tessory/Velunara/Dark Matter.vstpreset" .local/bin/velunara \
            .local/share/applications/velunara.desktop .local/share/icons/hicolor/256x256/apps/velunara.png \
            .local/share/man/man1/velunara-render.1; do
  [ -e "$home/$path" ] || fail "install.sh did not install ~/$path"
done
grep -qx "Exec=$home/.local/bin/velunara" "$home/.local/share/applications/velunara.desktop" || fail "the menu entry does not start the installed app"
# Again, the user's file moved away: an update in place that now installs the renderer too.
mv "$home/.local/bin/velunara-render" "$home/mine"
as_user bash "$home/velunara-$version-linux-x86_64/install.sh" >/dev/null || fail "install.sh over an earlier install failed"
[ -x "$home/.local/bin/velunara-render" ] || fail "the second install did not install the renderer"
as_user "$home/.local/bin/velunara-render" --list-presets | grep -q "Crystal Ascension" || fail "the installed renderer does not run"
mv "$home/mine" "$home/mine-kept"
as_user bash "$home/velunara-$version-linux-x86_64/install.sh" --uninstall >/dev/null || fail "install.sh --uninstall failed"
# A system that lacks a library the plug-ins need: the install names it (a host would only
# skip the plug-in without a word).
if command -v patchelf >/dev/null; then
  lacking="$home/lacking"
  as_user cp -R "$home/velunara-$version-linux-x86_64" "$lacking"
  as_user patchelf --add-needed libvelunara-absent.so.1 "$lacking/Velunara.vst3/Contents/x86_64-linux/Velunara.so"
  out="$(as_user bash "$lacking/install.sh" 2>&1)" || fail "install.sh on a system lacking a library failed: $out"
  grep -q "warning: this system lacks libraries Velunara needs: libvelunara-absent.so.1;" <<<"$out" ||
    fail "install.sh did not name the missing library: $out"
  as_user bash "$lacking/install.sh" --uninstall >/dev/null || fail "install.sh --uninstall failed"
  rm -rf "$lacking"
  say "tarball: install.sh names a library the system lacks"
fi
mv "$home/mine-kept" "$home/.local/bin/velunara-render"
[ "$(snapshot)" = "$unpacked" ] || fail "--uninstall did not leave the home as it was: $(diff <(echo "$unpacked") <(snapshot) | head -20)"
rm -rf "$home/velunara-$version-linux-x86_64"
[ "$(snapshot)" = "$before" ] || fail "the tarball left something behind: $(diff <(echo "$before") <(snapshot) | head -20)"
say "tarball: install.sh installs for $user, leaves the user's own file alone and names it; --uninstall leaves the home as it was"

# --- 5. What the binaries need from the system ---------------------------------------------------
tar -xzf "$tarball" -C "$work"
bins=("$work/velunara-$version-linux-x86_64"/{bin/velunara,bin/velunara-render,Velunara.vst3/Contents/x86_64-linux/Velunara.so,Velunara.lv2/libVelunara.so})
glibc="$(objdump -T "${bins[@]}" | grep -o 'GLIBC_[0-9.]*' | sort -uV | tail -n 1 | cut -d_ -f2)"
glibcxx="$(objdump -T "${bins[@]}" | grep -o 'GLIBCXX_[0-9.]*' | sort -uV | tail -n 1 | cut -d_ -f2)"
grep -q "GNU C library $glibc or later" "$source_dir/README.md" || fail "README does not say the binaries need the C library $glibc"
grep -q "libstdc++ $glibcxx" "$source_dir/README.md" || fail "README does not say the binaries need libstdc++ $glibcxx"
exported="$(nm -D --defined-only "${bins[2]}" "${bins[3]}" | awk 'NF == 3 { print $3 }' | sort | paste -sd ' ')"
[ "$exported" = "GetPluginFactory ModuleEntry ModuleExit lv2_descriptor lv2ui_descriptor" ] || fail "the modules export $exported"
say "binaries: C library $glibc, libstdc++ $glibcxx, as the README says; the modules export their entry points only"
