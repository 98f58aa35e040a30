#!/usr/bin/env bash
# Builds the two release packages from a Release build, into dist/:
#   dist/velunara_VERSION_amd64.deb               for Debian and Ubuntu (installs for everyone)
#   dist/velunara-VERSION-linux-x86_64.tar.gz     for other distributions (./install.sh, per user)
# The version is the project's (CMakeLists.txt). package.sh [BUILD_DIR], default build/, which
# must be a Release build with every part built (scripts/build.sh makes one).
set -euo pipefail
source "$(dirname "$0")/env.sh"
build="${1:-$VELUNARA_ROOT/build}"
dist="$VELUNARA_ROOT/dist"
fail() { echo "package: $*" >&2; exit 1; }

bash "$VELUNARA_ROOT/scripts/setup.sh"
[ -d "$build" ] || fail "$build does not exist (scripts/build.sh makes it)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null | head -n 1)"
[ -n "$version" ] || fail "$build is not a configured build folder"
# The packages' copyright file states the framework's GPLv3 terms: a build against JUCE 8
# (AGPLv3, Debian 13) is for local use until the packages say so too; releases are built on
# Debian 12, whose C library (2.35) the oldest supported systems still have.
framework_license="$(sed -n 's/^VELUNARA_JUCE_LICENSE:[A-Z]*=//p' "$build/CMakeCache.txt" | head -n 1)"
[ "$framework_license" = GPL-3.0-only ] ||
  fail "$build links the framework under ${framework_license:-unknown terms}; release packages are built on Debian 12 (JUCE 7.0.5, GPLv3)"
arch="$(dpkg --print-architecture)"
[ "$arch" = amd64 ] || fail "packages are made for amd64 (x86_64), this machine is $arch"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
name="velunara-$version-linux-x86_64"
bash "$VELUNARA_ROOT/scripts/stage.sh" "$build" "$work/$name"
stage="$work/$name"
mkdir -p "$dist"

# Files as a release should carry them: the same owner, times and order on every run.
epoch="$(git -C "$VELUNARA_ROOT" log -1 --format=%ct 2>/dev/null || date +%s)"
find "$stage" -type d -exec chmod 755 {} + && find "$stage" -type f ! -perm -u+x -exec chmod 644 {} +

# --- The tarball -------------------------------------------------------------------------------
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -C "$work" -czf "$dist/$name.tar.gz.new" "$name"
mv "$dist/$name.tar.gz.new" "$dist/$name.tar.gz"

# --- The Debian package ------------------------------------------------------------------------
root="$work/deb"
doc="$root/usr/share/doc/velunara"
mkdir -p "$root/DEBIAN" "$root/usr/lib/vst3" "$root/usr/lib/lv2" "$root/usr/bin" "$doc" \
         "$root/usr/share/vst3/presets/Tessory/Velunara" "$root/usr/share/man/man1"
cp -R "$stage/Velunara.vst3" "$root/usr/lib/vst3/"
cp -R "$stage/Velunara.lv2" "$root/usr/lib/lv2/"
cp "$stage/bin/velunara" "$stage/bin/velunara-render" "$root/usr/bin/"
cp "$stage"/presets/vst3/*.vstpreset "$root/usr/share/vst3/presets/Tessory/Velunara/"
cp -R "$stage/share/applications" "$stage/share/icons" "$root/usr/share/"
for page in "$stage"/share/man/man1/*.1; do gzip -9n <"$page" >"$root/usr/share/man/man1/$(basename "$page").gz"; done
cp "$VELUNARA_ROOT/packaging/copyright" "$doc/copyright"

# The changelog in Debian's form, from this version's section of CHANGELOG.md, dated as
# its heading says.
section="$(awk -v v="$version" '/^## / { on = ($2 == v) ; if (on) date = $3; next } on' "$VELUNARA_ROOT/CHANGELOG.md")"
date="$(sed -n "s/^## $version (\([0-9-]*\)).*/\1/p" "$VELUNARA_ROOT/CHANGELOG.md" | head -n 1)"
[ -n "$section" ] && [ -n "$date" ] || fail "CHANGELOG.md has no section \"## $version (YYYY-MM-DD)\""
{
  echo "velunara ($version) unstable; urgency=medium"
  echo
  # Each "- " line of the section as one entry, wrapped at 78 columns.
  sed -n 's/^- //p; s/^  \+\([^ -]\)/+\1/p' <<<"$section" | awk '
    /^\+/ { line = line " " substr($0, 2); next }
    { if (line != "") print line; line = $0 }
    END { if (line != "") print line }' |
  while IFS= read -r entry; do
    fold -s -w 72 <<<"$entry" | sed -e '1s/^/  * /' -e '2,$s/^/    /' -e 's/ *$//'
  done
  echo
  echo " -- Tessory <velunara@tessory.audio>  $(LC_ALL=C date -u -R -d "$date 12:00")"
} | gzip -9n >"$doc/changelog.gz"

find "$root" -type d -exec chmod 755 {} +
find "$root" -type f -exec chmod 644 {} +
chmod 755 "$root/usr/bin/velunara" "$root/usr/bin/velunara-render"

# The dependencies are what the binaries link, as dpkg-shlibdeps works them out.
mkdir -p "$work/shlibs/debian"
printf 'Source: velunara\n\nPackage: velunara\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
# Debian's libx11-xcb1 asks for its own current version of every user, having no symbols
# file; the one function used (XGetXCBConnection) is in every libx11-xcb1 there is, and the
# version Debian 12 would ask for is newer than Ubuntu 22.04's.
printf 'libX11-xcb 1 libx11-xcb1\n' >"$work/shlibs/debian/shlibs.local"
depends="$(cd "$work/shlibs" && dpkg-shlibdeps -O \
             "-e$root/usr/bin/velunara" "-e$root/usr/bin/velunara-render" \
             "-e$root/usr/lib/vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so" \
             "-e$root/usr/lib/lv2/Velunara.lv2/libVelunara.so" 2>"$work/shlibs.log" | sed -n 's/^shlibs:Depends=//p')" ||
  { cat "$work/shlibs.log" >&2; fail "dpkg-shlibdeps failed"; }
[ -n "$depends" ] || { cat "$work/shlibs.log" >&2; fail "dpkg-shlibdeps found no dependencies"; }

# The framework opens the X11 libraries (and the app JACK's) by name at run time, so the
# binaries do not list them: the names are read from the binaries and each is found in the
# package that holds it here. JACK is one of the app's two audio systems (ALSA is the other),
# so it is recommended, not required.
binaries=("$root/usr/bin/velunara" "$root/usr/bin/velunara-render" \
          "$root/usr/lib/vst3/Velunara.vst3/Contents/x86_64-linux/Velunara.so" "$root/usr/lib/lv2/Velunara.lv2/libVelunara.so")
linked="$(objdump -p "${binaries[@]}" | awk '/NEEDED/ { print $2 }' | sort -u)"
opened="$(strings "${binaries[@]}" | grep -oE 'lib[A-Za-z0-9_+-]+\.so(\.[0-9]+)+' | sort -u | grep -vxF "$linked" || true)"
recommends=()
while read -r soname; do
  [ -n "$soname" ] || continue
  # A linked library's own version text ("libsndfile.so.1.0") is no library of its own.
  if grep -q "^${soname%%.so*}\.so" <<<"$linked"; then continue; fi
  owner="$(dpkg -S "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/$soname" 2>/dev/null | cut -d: -f1 | head -n 1)"
  [ -n "$owner" ] || fail "the binaries open $soname, which no installed package holds (scripts/setup.sh installs the build's packages)"
  case "$soname" in
    libjack.so.*) recommends+=("$owner") ;;
    *) depends+=", $owner" ;;
  esac
done <<<"$opened"

cat >"$root/DEBIAN/control" <<CONTROL
Package: velunara
Version: $version
Architecture: $arch
Maintainer: Tessory <velunara@tessory.audio>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Recommends: $(IFS=,; echo "${recommends[*]:-}" | sed 's/,/, /g')
Provides: lv2-plugin
Section: sound
Priority: optional
Homepage: https://tessory.audio/plugins/velunara
Description: shimmer reverb plug-in (VST3, LV2) and standalone app
 Velunara turns a piano, a vocal or a synth line into a long, moving atmosphere:
 diffusion into an eight-line feedback tank, freeze, octave-up shimmer, fifth-up
 and octave-down harmony, a slow swell, wide cross taps, modulation, shelves,
 ducking that keeps new notes clear, and a soft limiter, with nine factory
 presets in every host's own preset list.
 .
 This package holds the VST3 plug-in (in /usr/lib/vst3), the LV2 plug-in (in
 /usr/lib/lv2), the standalone app velunara (JACK or ALSA) and velunara-render,
 which renders audio files through the reverb offline.
CONTROL

dpkg-deb --root-owner-group -Zxz --build "$root" "$dist/velunara_${version}_$arch.deb.new" >/dev/null
mv "$dist/velunara_${version}_$arch.deb.new" "$dist/velunara_${version}_$arch.deb"

echo "package: dist/velunara_${version}_$arch.deb ($(du -h "$dist/velunara_${version}_$arch.deb" | cut -f1))"
echo "package: dist/$name.tar.gz ($(du -h "$dist/$name.tar.gz" | cut -f1))"
