#!/usr/bin/env bash
# Installs Velunara for the person who runs it, without root, from the folder this script is
# in (the release tarball, or a folder scripts/install.sh lays out from a build):
#   ~/.vst3/Velunara.vst3 and ~/.vst3/presets/Tessory/Velunara/*.vstpreset   (VST3 hosts)
#   ~/.lv2/Velunara.lv2                                                       (LV2 hosts)
#   ~/.local/bin/velunara (the standalone app) and ~/.local/bin/velunara-render
#   ~/.local/share/applications, icons and man pages, so the app is in the menu
#
#   install.sh               installs, or replaces an earlier Velunara in place
#   install.sh --uninstall   removes exactly what the last install put there
#
# What it installs is listed in ~/.local/share/velunara/installed-files. A file or folder in
# the way that is not Velunara's (not listed there, not an earlier Velunara, not the same
# file) is left alone and named; the status is then 1.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
data="${XDG_DATA_HOME:-$HOME/.local/share}"
bin="$HOME/.local/bin"
record_dir="$data/velunara"
record="$record_dir/installed-files"

say() { printf 'velunara: %s\n' "$*"; }
fail() { printf 'velunara: %s\n' "$*" >&2; exit 1; }

[ -n "${HOME:-}" ] && [ -d "$HOME" ] || fail "no home folder (HOME is '${HOME:-}')"
if [ "$(id -u)" -eq 0 ] && [ "${VELUNARA_INSTALL_AS_ROOT:-}" != 1 ]; then
  fail "this installs for one user, into their home: run it as that user, not as root (the Debian package installs for everyone)"
fi

# Lines of the record: "file PATH", "tree PATH" (a bundle, removed whole) or "dir PATH" (a
# folder the install made, removed if empty).
recorded() {   # recorded KIND PATH
  [ -f "$record" ] && grep -Fxq -- "$1 $2" "$record"
}

uninstall() {
  if [ ! -f "$record" ]; then
    say "nothing to remove: $record does not exist"
    return 0
  fi
  local kind path
  while read -r kind path; do
    case "$kind" in
      file) rm -f -- "$path" ;;
      tree) rm -rf -- "$path" ;;
    esac
  done <"$record"
  # The folders the install made (the record's own among them), deepest first, as long as
  # nothing else is in them.
  local made
  made="$(grep '^dir ' "$record.dirs" 2>/dev/null | cut -c5- | sort -r || true)"
  rm -f -- "$record" "$record.dirs"
  while read -r path; do
    [ -n "$path" ] && rmdir -- "$path" 2>/dev/null || true
  done <<<"$made"
  refresh_menus
  say "removed Velunara from $HOME"
}

# Menus watch the applications folder themselves; the entry names no MIME type, so there is no
# MIME cache to build (building one would leave a file behind that is not Velunara's). An icon
# cache is brought up to date only where one exists already: a stale cache hides new icons,
# no cache means the icons are read from their folders.
refresh_menus() {
  if command -v gtk-update-icon-cache >/dev/null && [ -f "$data/icons/hicolor/icon-theme.cache" ]; then
    gtk-update-icon-cache -q -t "$data/icons/hicolor" 2>/dev/null || true
  fi
}

if [ "${1:-}" = "--uninstall" ]; then
  [ $# -eq 1 ] || fail "usage: install.sh [--uninstall]"
  uninstall
  exit 0
fi
[ $# -eq 0 ] || fail "usage: install.sh [--uninstall]"

for part in Velunara.vst3 Velunara.lv2 bin/velunara bin/velunara-render presets/vst3 share; do
  [ -e "$here/$part" ] || fail "$here/$part is missing: this folder is not a whole Velunara release"
done

# Whether what is at a destination may be replaced: ours by the record, an earlier Velunara
# (a bundle that names itself so), or the very same file.
is_ours() {   # is_ours KIND SOURCE DEST
  local kind="$1" source="$2" dest="$3"
  recorded "$kind" "$dest" && return 0
  case "$kind" in
    tree)
      case "$(basename "$dest")" in
        Velunara.vst3) grep -qs "Tessory" "$dest/Contents/x86_64-linux/Velunara.so" && return 0 ;;
        Velunara.lv2) grep -qs "https://tessory.audio/plugins/velunara" "$dest/manifest.ttl" && return 0 ;;
      esac
      return 1 ;;
    file) [ -f "$dest" ] && cmp -s "$source" "$dest" ;;
  esac
}

new_record="$(mktemp)"
new_dirs="$(mktemp)"
trap 'rm -f "$new_record" "$new_dirs"' EXIT
[ -f "$record.dirs" ] && cp "$record.dirs" "$new_dirs"
left_alone=()

make_dir() {   # make_dir PATH: makes it and the folders above it, noting each one it makes
  local path="$1" missing=()
  while [ ! -d "$path" ]; do missing+=("$path"); path="$(dirname "$path")"; done
  local i
  for ((i = ${#missing[@]} - 1; i >= 0; i--)); do
    mkdir -- "${missing[$i]}"
    echo "dir ${missing[$i]}" >>"$new_dirs"
  done
}

place() {   # place KIND SOURCE DEST [MODE]
  local kind="$1" source="$2" dest="$3" mode="${4:-644}"
  if [ -e "$dest" ] || [ -L "$dest" ]; then
    if ! is_ours "$kind" "$source" "$dest"; then
      left_alone+=("$dest")
      return 0
    fi
  fi
  make_dir "$(dirname "$dest")"
  # Copied beside it and renamed over it: an update never leaves half a bundle.
  rm -rf -- "$dest.velunara-new"
  cp -R -- "$source" "$dest.velunara-new"
  if [ "$kind" = file ]; then chmod "$mode" "$dest.velunara-new"; fi
  rm -rf -- "$dest"
  mv -- "$dest.velunara-new" "$dest"
  echo "$kind $dest" >>"$new_record"
}

place tree "$here/Velunara.vst3" "$HOME/.vst3/Velunara.vst3"
place tree "$here/Velunara.lv2" "$HOME/.lv2/Velunara.lv2"
for preset in "$here"/presets/vst3/*.vstpreset; do
  place file "$preset" "$HOME/.vst3/presets/Tessory/Velunara/$(basename "$preset")"
done
place file "$here/bin/velunara" "$bin/velunara" 755
place file "$here/bin/velunara-render" "$bin/velunara-render" 755

# The menu entry starts the app by its full path: ~/.local/bin is not on every desktop's PATH.
desktop="$(mktemp)"
sed -e "s|^Exec=velunara$|Exec=$bin/velunara|" -e "s|^TryExec=velunara$|TryExec=$bin/velunara|" \
    "$here/share/applications/velunara.desktop" >"$desktop"
place file "$desktop" "$data/applications/velunara.desktop"
rm -f "$desktop"
shared="$(cd "$here/share" && find icons man -type f | sort)"
while read -r file; do
  place file "$here/share/$file" "$data/$file"
done <<<"$shared"

# Files an earlier install put there that this one does not bring (a preset renamed since):
# still Velunara's, so removed.
if [ -f "$record" ]; then
  while read -r kind path; do
    if ! grep -Fxq -- "$kind $path" "$new_record"; then
      case "$kind" in file) rm -f -- "$path" ;; tree) rm -rf -- "$path" ;; esac
    fi
  done <"$record"
fi

make_dir "$record_dir"
sort -u "$new_dirs" >"$record.dirs"
cp "$new_record" "$record"
refresh_menus

say "installed for $(id -un):"
say "  VST3        $HOME/.vst3/Velunara.vst3 (presets in $HOME/.vst3/presets/Tessory/Velunara)"
say "  LV2         $HOME/.lv2/Velunara.lv2 (URI https://tessory.audio/plugins/velunara)"
say "  app         $bin/velunara, in the application menu as Velunara"
say "  renderer    $bin/velunara-render"
case ":$PATH:" in *":$bin:"*) ;; *) say "  ($bin is not on your PATH: add it to run velunara-render by name)" ;; esac
# A library the system lacks makes a host skip the plug-in without a word: named here instead.
if command -v ldd >/dev/null; then
  missing=""
  for binary in "$here/Velunara.vst3/Contents/x86_64-linux/Velunara.so" "$here/Velunara.lv2/libVelunara.so" \
                "$here/bin/velunara" "$here/bin/velunara-render"; do
    missing+="$( (ldd "$binary" 2>/dev/null || true) | sed -n 's/^[[:space:]]*\([^ ]*\) => not found.*/\1/p')"$'\n'
  done
  missing="$(printf '%s' "$missing" | sed '/^$/d' | sort -u | tr '\n' ' ')"
  if [ -n "$missing" ]; then
    say "warning: this system lacks libraries Velunara needs: ${missing% }; install them with your distribution's package manager" >&2
  fi
fi
if [ "${#left_alone[@]}" -gt 0 ]; then
  for path in "${left_alone[@]}"; do
    say "left alone: $path is not Velunara's (move it away and run install.sh again to install there)" >&2
  done
  exit 1
fi
