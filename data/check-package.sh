#!/usr/bin/env bash
# Installs the build folder $1 into a scratch prefix, then builds the .deb from it, and checks that
# both hold the program, its menu entry, its icon, its manual page, its bash completion and its helpers, that the program itself loads
# none of the libraries its helpers keep to themselves, and that the installed program updates
# through the installed helpers.
set -euo pipefail
build=$1
scratch=$(mktemp -d)
server=
trap '[ -z "$server" ] || kill "$server"; rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for file in bin/scrivlo share/applications/scrivlo.desktop share/icons/hicolor/scalable/apps/scrivlo.svg \
            libexec/scrivlo/scrivlo-ibus-engine share/ibus/component/scrivlo.xml \
            libexec/scrivlo/scrivlo-http libexec/scrivlo/scrivlo-keyring libexec/scrivlo/scrivlo-unpack \
            share/man/man1/scrivlo.1 share/bash-completion/completions/scrivlo; do
  [ -e "$scratch/prefix/$file" ] || { echo "install: missing $file"; exit 1; }
done
"$scratch/prefix/bin/scrivlo" --version
# The installed helper loads: without a command it is a usage error.
status=0
"$scratch/prefix/libexec/scrivlo/scrivlo-keyring" --wire=3 >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || { echo "install: the keyring helper does not run (status $status)"; exit 1; }
# The menu entry starts the installed program whatever the session's PATH holds.
grep -qx "Exec=$scratch/prefix/bin/scrivlo" "$scratch/prefix/share/applications/scrivlo.desktop" ||
  { echo "install: the menu entry does not name the installed program"; exit 1; }
# The input source's component names the installed engine, as ibus-daemon reads it (XML text, split
# by g_shell_parse_argv), in this prefix and in one whose name a shell or an XML parser would misread.
awkward="$scratch/it's \"R&D\" <\$HOME> \`id\`;"
cmake --install "$build" --prefix "$awkward" --component Unspecified >/dev/null
for prefix in "$scratch/prefix" "$awkward"; do
  /usr/bin/python3 - "$prefix" <<'PY' || { echo "install: the component does not name the installed engine"; exit 1; }
import sys
import xml.etree.ElementTree as tree
from gi.repository import GLib
prefix = sys.argv[1]
exec_text = tree.parse(prefix + "/share/ibus/component/scrivlo.xml").getroot().findtext("exec")
words = GLib.shell_parse_argv(exec_text)[1]
sys.exit(words != [prefix + "/libexec/scrivlo/scrivlo-ibus-engine", "--ibus"])
PY
done
# Only the helpers map libcurl, libsecret, libarchive and their libraries; the resident program stays
# without them.
if ldd "$scratch/prefix/bin/scrivlo" | grep -E 'libcurl|libcrypto|libsecret|libgio|libarchive|libxml2'; then
  echo "install: the program itself loads a library of its helpers"; exit 1
fi

# An update signed with a key the build does not trust is refused, which is judged once the
# installed helpers have downloaded and unpacked it.
mkdir -p "$scratch/offer/Scrivlo.app/bin" "$scratch/feed" "$scratch/home" "$scratch/tmp"
printf '#!/bin/sh\necho "Scrivlo 999.0.0"\n' >"$scratch/offer/Scrivlo.app/bin/scrivlo"
chmod 0755 "$scratch/offer/Scrivlo.app/bin/scrivlo"
openssl genpkey -algorithm ed25519 -out "$scratch/key.pem" 2>/dev/null
exec 3< <(cd "$scratch/feed" && exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 2>/dev/null)
server=$!
read -r -t 20 served <&3 || { echo "the file server did not start"; exit 1; }
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' <<<"$served")
"$build/bin/scrivlo-release" sign --key "$scratch/key.pem" --team TESTTEAM01 --version 999.0.0 \
  --base-url "http://127.0.0.1:$port" --output "$scratch/feed" "$scratch/offer/Scrivlo.app" >/dev/null
if refused=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" \
  XDG_STATE_HOME="$scratch/home/state" XDG_DATA_HOME="$scratch/home/data" TMPDIR="$scratch/tmp" \
  QT_QPA_PLATFORM=offscreen SCRIVLO_UPDATE_FEED="http://127.0.0.1:$port/version.json" \
  SCRIVLO_INSTALL_PATH="$scratch/home/opt/Scrivlo.app" "$scratch/prefix/bin/scrivlo" update --yes 2>&1 >/dev/null); then
  echo "install: an update signed with another key was installed"; exit 1
fi
[ "$refused" == "Update failed: update signature mismatch — refusing to install" ] ||
  { echo "install: the update was not unpacked and judged: $refused"; exit 1; }
echo "install: bin/scrivlo loads none of its helpers' libraries; it downloads and unpacks updates with libexec/scrivlo/scrivlo-http and scrivlo-unpack"

(cd "$build" && cpack -G DEB -B "$scratch/deb" >"$scratch/cpack.log" 2>&1) || { cat "$scratch/cpack.log"; exit 1; }
deb=$(ls "$scratch"/deb/*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/scrivlo ./usr/share/applications/scrivlo.desktop ./usr/share/icons/hicolor/scalable/apps/scrivlo.svg \
            ./usr/libexec/scrivlo/scrivlo-ibus-engine ./usr/share/ibus/component/scrivlo.xml \
            ./usr/libexec/scrivlo/scrivlo-http ./usr/libexec/scrivlo/scrivlo-keyring ./usr/libexec/scrivlo/scrivlo-unpack \
            ./usr/share/man/man1/scrivlo.1 ./usr/share/bash-completion/completions/scrivlo; do
  grep -q " $file\$" <<<"$contents" || { echo "deb: missing $file"; exit 1; }
done
dpkg-deb -x "$deb" "$scratch/unpacked"
grep -qx "Exec=/usr/bin/scrivlo" "$scratch/unpacked/usr/share/applications/scrivlo.desktop" ||
  { echo "deb: the menu entry does not name /usr/bin/scrivlo"; exit 1; }
depends=$(dpkg-deb -f "$deb" Depends)
grep -q "libqt6widgets6" <<<"$depends" || { echo "deb: no Qt dependency in '$depends'"; exit 1; }
grep -q "libarchive13" <<<"$depends" || { echo "deb: no dependency for the unpacker in '$depends'"; exit 1; }
grep -q "libsecret-1-0" <<<"$depends" || { echo "deb: no libsecret dependency (for the keyring helper) in '$depends'"; exit 1; }
echo "$(basename "$deb"): $(du -h "$deb" | cut -f1), Depends: $depends"
