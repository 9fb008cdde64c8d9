#!/usr/bin/env bash
# Installs the build folder $1 into a scratch prefix, then builds the .deb from it, and checks that
# both hold the program, its menu entry, its icon and its helpers, and that the program itself does
# not load libsecret (its keyring helper does).
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/scrivlo share/applications/scrivlo.desktop share/icons/hicolor/scalable/apps/scrivlo.svg \
            libexec/scrivlo/scrivlo-ibus-engine share/ibus/component/scrivlo.xml libexec/scrivlo/scrivlo-keyring; do
  [ -e "$scratch/prefix/$file" ] || { echo "install: missing $file"; exit 1; }
done
"$scratch/prefix/bin/scrivlo" --version
if readelf -d "$scratch/prefix/bin/scrivlo" | grep -qE 'NEEDED.*(libsecret|libgio)'; then
  echo "install: the program itself links libsecret or GIO"; exit 1
fi
# The installed helper loads: without a command it is a usage error.
status=0
"$scratch/prefix/libexec/scrivlo/scrivlo-keyring" 2>/dev/null || status=$?
[ "$status" -eq 2 ] || { echo "install: the keyring helper does not run (status $status)"; exit 1; }
# The input source's component names the installed engine.
grep -q "<exec>$scratch/prefix/libexec/scrivlo/scrivlo-ibus-engine --ibus</exec>" "$scratch/prefix/share/ibus/component/scrivlo.xml" ||
  { echo "install: the component does not name the installed engine"; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/scrivlo ./usr/share/applications/scrivlo.desktop ./usr/share/icons/hicolor/scalable/apps/scrivlo.svg \
            ./usr/libexec/scrivlo/scrivlo-ibus-engine ./usr/share/ibus/component/scrivlo.xml \
            ./usr/libexec/scrivlo/scrivlo-keyring; do
  grep -q " $file\$" <<<"$contents" || { echo "deb: missing $file"; exit 1; }
done
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libqt6widgets6" <<<"$depends" || { echo "deb: no Qt dependency in '$depends'"; exit 1; }
grep -q "libsecret-1-0" <<<"$depends" || { echo "deb: no libsecret dependency (for the keyring helper) in '$depends'"; exit 1; }
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1), Depends: $depends"
