#!/usr/bin/env bash
# check-bundle.sh BUILD_DIR INSTALL_CHILD: makes a bundle of the build with scripts/bundle and checks
# it on a system whose Qt is hidden (a mount namespace with /dev/null over every libQt6 file and an
# empty Qt folder): the program and its keyring helper start, the program draws its cards offscreen
# and on an X server as the build does, and every file of the bundle loads only bundled or base
# libraries. Then it signs the bundle with scrivlo-release, installs it through the updater
# (INSTALL_CHILD) from a loopback server and checks the installed copy, elsewhere on disk, the same
# way; started once, it owns the menu entry, the icon and the autostart entry. Both copies download
# and unpack updates through their own helpers.
set -euo pipefail
build=$(realpath "$1")
install_child=$2
source_dir=$(realpath "$(dirname "$0")/..")
scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

qt_libs=$(qtpaths6 -query QT_INSTALL_LIBS)
qt_folder="$qt_libs/qt6"
mapfile -t base < <(grep -v '^#' "$source_dir/data/bundle-base-libs" | sed '/^$/d')

# hidden COMMAND...: runs COMMAND where the system's Qt libraries and plugins are gone. The
# program's files stay private to the test: its own home, XDG folders and runtime folder.
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" XDG_STATE_HOME="$scratch/home/state"
export XDG_DATA_HOME="$scratch/home/data" XDG_RUNTIME_DIR="$scratch/runtime" TMPDIR="$scratch/tmp"
mkdir -p "$HOME" "$TMPDIR" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS # nothing of the caller's desktop
# As root a mount namespace of its own; otherwise (or where root may not) a user namespace lends
# the mount rights.
unshare_as=()
for candidate in "unshare -m" "unshare -rm"; do
  if $candidate mount -t tmpfs none "$TMPDIR" 2>/dev/null; then read -ra unshare_as <<<"$candidate"; break; fi
done
[ ${#unshare_as[@]} -gt 0 ] || fail "cannot make a mount namespace (unshare -m or -rm)"
hide_script='
  set -e
  for lib in "$1"/libQt6*.so*; do
    if [ -f "$lib" ] && [ ! -L "$lib" ]; then mount --bind /dev/null "$lib"; fi
  done
  [ ! -d "$2" ] || mount -t tmpfs none "$2"
  shift 2
  exec "$@"'
hidden() { "${unshare_as[@]}" bash -c "$hide_script" hide "$qt_libs" "$qt_folder" "$@"; }

# same EXPECTED ACTUAL WHAT
same() { [ "$1" == "$2" ] || fail "$3: expected
$1
got
$2"; }

check_runs() { # BUNDLE: the program's version, and the panel demo on two platforms
  local bundle=$1 out
  out=$(hidden "$bundle/bin/scrivlo" --version 2>&1) || fail "$bundle/bin/scrivlo --version: $out"
  same "$version" "$out" "$bundle/bin/scrivlo --version"
  out=$(hidden "$bundle/libexec/scrivlo-keyring" --wire=3 2>&1) && fail "$bundle/libexec/scrivlo-keyring without a command succeeded"
  same $'scrivlo-wire 3\nusage: scrivlo-keyring --wire=N read|write openrouter|server (Scrivlo runs it; the key goes through standard input and output)' \
    "$out" "$bundle/libexec/scrivlo-keyring"

  local shots="$scratch/shots-$RANDOM"
  out=$(QT_QPA_PLATFORM=offscreen hidden "$bundle/bin/scrivlo" panel-demo --screenshots "$shots" 2>/dev/null) ||
    fail "panel-demo --screenshots from $bundle"
  same "${reference_shots//"$scratch/reference"/$shots}" "$out" "the screenshots' files"
  for file in $out; do
    cmp -s "$file" "$scratch/reference/$(basename "$file")" || fail "$file differs from the build's drawing"
  done

  out=$(printf 'mode\nhide\nshow\nquit\n' | QT_QPA_PLATFORM=offscreen hidden "$bundle/bin/scrivlo" panel-demo 2>/dev/null) ||
    fail "panel-demo offscreen from $bundle"
  same $'shown\nopaque\nok\nok\nshown\nok\nok' "$out" "panel-demo offscreen"
  out=$(printf 'mode\nquit\n' | DISPLAY=":$display" QT_QPA_PLATFORM=xcb hidden "$bundle/bin/scrivlo" panel-demo 2>/dev/null) ||
    fail "panel-demo on X from $bundle"
  same $'shown\nopaque\nok\nok' "$out" "panel-demo on X"
}

check_updates() { # BUNDLE: its program downloads and unpacks an offered update with the bundle's own helpers
  local bundle=$1 out
  # Signed with a key the build does not trust: refused, which is judged once it is unpacked.
  if out=$(SCRIVLO_UPDATE_FEED="http://127.0.0.1:$port/offer.json" SCRIVLO_INSTALL_PATH="$scratch/refused/Scrivlo.app" \
    QT_QPA_PLATFORM=offscreen hidden "$bundle/bin/scrivlo" update --yes 2>&1 >/dev/null); then
    fail "$bundle/bin/scrivlo update --yes installed an update signed with another key"
  fi
  same "Update failed: update signature mismatch — refusing to install" "$out" "an update from $bundle"
  echo "$bundle/bin/scrivlo downloads and unpacks updates with libexec/scrivlo-http and scrivlo-unpack"
}

# normalized PATH: PATH without "." and ".." components, in REPLY (no process per line).
normalized() {
  local IFS=/ part parts out=()
  read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) [ ${#out[@]} -eq 0 ] || unset 'out[-1]' ;;
      *) out+=("$part") ;;
    esac
  done
  REPLY="/${out[*]}"
}

is_base() {
  local pattern
  for pattern in "${base[@]}"; do
    # shellcheck disable=SC2053 # the lines are patterns
    [[ $1 == $pattern ]] && return 0
  done
  return 1
}

check_links() { # BUNDLE: every ELF file resolves each library to a bundled file or a base library
  local bundle=$1 elves=() file
  while IFS= read -r -d '' file; do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" == '177ELF' ] && elves+=("$file")
  done < <(find "$bundle" -type f -print0)
  [ ${#elves[@]} -gt 10 ] || fail "only ${#elves[@]} ELF files in $bundle"
  local report line name path
  report=$(hidden ldd "${elves[@]}" 2>&1) || fail "ldd with Qt hidden: $report"
  while IFS= read -r line; do
    case "$line" in
      /*:) continue ;; # the next file's heading
      *'not found'*) fail "unresolved in $bundle: $line" ;;
      *linux-vdso.so* | *"statically linked") continue ;; # no libraries at all (ICU's data)
    esac
    if [[ $line =~ ^[[:space:]]*([^ ]+)\ =\>\ (.*)\ \(0x[0-9a-f]+\)$ ]]; then
      name=${BASH_REMATCH[1]} path=${BASH_REMATCH[2]}
    elif [[ $line =~ ^[[:space:]]*(/[^ ]+)\ \(0x[0-9a-f]+\)$ ]]; then
      name=${BASH_REMATCH[1]##*/} path=${BASH_REMATCH[1]} # the loader itself
    else
      fail "unexpected ldd line: $line"
    fi
    normalized "$path"
    [[ $REPLY == "$bundle"/lib/* ]] || is_base "$name" ||
      fail "a file of $bundle loads $path, neither bundled nor in the base set"
  done <<<"$report"
  echo "${#elves[@]} ELF files resolve"
}

# The reference: the build's own program, with the system's Qt.
version=$("$build/bin/scrivlo" --version)
reference_shots=$(QT_QPA_PLATFORM=offscreen "$build/bin/scrivlo" panel-demo --screenshots "$scratch/reference" 2>/dev/null)
if out=$(hidden "$build/bin/scrivlo" --version 2>&1); then fail "the namespace does not hide Qt: $out"; fi

exec 3< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1024x768x24 2>"$scratch/xvfb.log")
pids+=($!)
read -r -t 20 display <&3 || fail "Xvfb did not start: $(cat "$scratch/xvfb.log")"

bundle="$scratch/build/Scrivlo.app"
"$source_dir/scripts/bundle" "$build" "$bundle"
check_links "$bundle"
check_runs "$bundle"

# Signed by scrivlo-release, served from this machine, installed as an update would be.
release="$scratch/release"
mkdir -p "$release"
openssl genpkey -algorithm ed25519 -out "$scratch/key.pem" 2>/dev/null
exec 4< <(cd "$release" && exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 0 2>/dev/null)
pids+=($!)
read -r -t 20 served <&4 || fail "the file server did not start"
port=$(sed -n 's/.* port \([0-9]*\) .*/\1/p' <<<"$served")
[ -n "$port" ] || fail "no port in '$served'"
number=${version#Scrivlo }
# Signed as another version than its program says, it is refused.
if out=$("$build/bin/scrivlo-release" sign --key "$scratch/key.pem" --team TESTTEAM01 --version 999.0.0 \
  --base-url "http://127.0.0.1:$port" --output "$release" "$bundle" 2>&1); then
  fail "a bundle of $number was signed as 999.0.0"
fi
same "scrivlo-release: the bundle's program is version $number, not 999.0.0: build it with that version (project(... VERSION ...) in CMakeLists.txt) or sign it as $number" \
  "$out" "signing as another version"
"$build/bin/scrivlo-release" sign --key "$scratch/key.pem" --team TESTTEAM01 --version "$number" \
  --base-url "http://127.0.0.1:$port" --output "$release" "$bundle" >/dev/null
feed=$(cat "$release/version.json")
url=$(/usr/bin/python3 -c 'import json, sys; print(json.load(sys.stdin)["url"])' <<<"$feed")
same "http://127.0.0.1:$port/Scrivlo-$number.zip" "$url" "the feed's archive"
# Offered as newer to the bundle itself (signed with a key it does not trust).
printf '{"version": "999.0.0", "url": "%s"}\n' "$url" >"$release/offer.json"
check_updates "$bundle"

installed="$scratch/home/.local/opt/my apps/Scrivlo.app"
mkdir -p "$(dirname "$installed")"
SCRIVLO_TEST_RUNNING_VERSION=0.0.1 "$install_child" "$url" "$number" "$installed" TESTTEAM01 "$("$build/bin/scrivlo-release" public-key "$scratch/key.pem")" never ||
  fail "the signed bundle did not install"
# Judged by a walk of our own: the same names, types, modes and bytes, plus the signature.
tree() { (cd "$1" && find . -printf '%p %y %m\n' | LC_ALL=C sort); }
same "$(tree "$bundle")" "$(tree "$installed" | grep -vx './CodeSignature f 644')" "the installed tree"
same "./CodeSignature f 644" "$(tree "$installed" | grep -x './CodeSignature.*')" "the installed signature"
diff -r --no-dereference -x CodeSignature "$bundle" "$installed" || fail "installed files differ from the bundle"
same "" "$(ls -A "$TMPDIR")" "what the install left in the temporary folder"
check_links "$installed"
check_runs "$installed"
check_updates "$installed"
# A program running from the installed bundle while an update replaces it keeps its own helpers
# (found from its executable, wherever the replaced tree went) and rewrites through them; the old
# tree goes once nothing runs from it.
exec 5< <(exec "$build/bin/scrivlo-test-server" --port 0 2>"$scratch/chat-server.log")
pids+=($!)
read -r -t 20 listening <&5 || fail "the chat server did not start: $(cat "$scratch/chat-server.log")"
mkfifo "$scratch/draft"
SCRIVLO_API_URL="${listening#listening on }" OPENROUTER_API_KEY=sk-or-test \
  "$installed/bin/scrivlo" rewrite <"$scratch/draft" >"$scratch/rewrite.out" 2>&1 &
rewriter=$!
pids+=("$rewriter")
exec 6>"$scratch/draft" # the program starts and waits for its text
for _ in $(seq 100); do [ "$(readlink "/proc/$rewriter/exe")" == "$installed/bin/scrivlo" ] && break; sleep 0.05; done
sleep 0.5 # past its first lines, which mark its build as in use
SCRIVLO_TEST_RUNNING_VERSION=0.0.1 "$install_child" "$url" "$number" "$installed" TESTTEAM01 \
  "$("$build/bin/scrivlo-release" public-key "$scratch/key.pem")" never || fail "the update under a running program"
retired() { find "$(dirname "$installed")" -maxdepth 1 -name '.Scrivlo.app.retired-*' | wc -l; }
same 1 "$(retired)" "the replaced bundles kept while a program runs from one"
echo "Please fix this sentence." >&6
exec 6>&-
wait "$rewriter" || fail "the running program lost its helpers: $(cat "$scratch/rewrite.out")"
same "Rewritten: Please fix this sentence." "$(cat "$scratch/rewrite.out")" "the rewrite of the program an update replaced"
SCRIVLO_UPDATE_FEED="http://127.0.0.1:$port/none.json" "$installed/bin/scrivlo" update >/dev/null 2>&1 || true
same 0 "$(retired)" "the replaced bundles left once nothing runs from them"
echo "a program running while its bundle is replaced rewrites with its own helpers"
# Started once, the installed copy takes over the menu, the icon and the login start that a
# packaged program had (keeping the entry's keys where they were).
mkdir -p "$XDG_CONFIG_HOME/autostart"
printf '[Desktop Entry]\nType=Application\nName=Scrivlo\nExec=/usr/bin/scrivlo\n' >"$XDG_CONFIG_HOME/autostart/scrivlo.desktop"
QT_QPA_PLATFORM=offscreen SCRIVLO_UPDATE_FEED="http://127.0.0.1:$port/none.json" \
  "${unshare_as[@]}" bash -c "$hide_script" hide "$qt_libs" "$qt_folder" "$installed/bin/scrivlo" >"$scratch/tray.log" 2>&1 &
tray=$!
pids+=("$tray")
log="$XDG_STATE_HOME/Scrivlo/Scrivlo.log"
for _ in $(seq 100); do
  grep -q 'desktop entries point at' "$log" 2>/dev/null && break
  sleep 0.2
done
kill "$tray"
wait "$tray" || true
grep -qF "desktop entries point at $installed" "$log" || fail "no desktop entries: $(cat "$log" "$scratch/tray.log")"
program="$installed/bin/scrivlo"
same "$(sed -e "s|^TryExec=scrivlo\$|TryExec=$program|" -e "s|^Exec=scrivlo\$|Exec=\"$program\"|" "$source_dir/data/scrivlo.desktop")" \
  "$(cat "$XDG_DATA_HOME/applications/scrivlo.desktop")" "the menu entry"
same "[Desktop Entry]
Type=Application
Name=Scrivlo
Exec=\"$program\"
Comment=Writing assistant for customer chats
Icon=scrivlo
Terminal=false
X-GNOME-Autostart-enabled=true" "$(cat "$XDG_CONFIG_HOME/autostart/scrivlo.desktop")" "the autostart entry"
cmp "$source_dir/data/scrivlo.svg" "$XDG_DATA_HOME/icons/hicolor/scalable/apps/scrivlo.svg" || fail "the icon"
# The README's install and removal sections, run as written in a fresh home with the archive a
# user downloads: the program starts from where it was unpacked, and nothing stays but the data
# the uninstall names.
readme_block() {
  awk -v tag="<!-- checked: $1 -->" '$0 == tag { found = 1; next } found && /^```sh$/ { shown = 1; next }
    shown && /^```$/ { exit } shown' "$source_dir/README.md"
}
fresh="$scratch/fresh"
mkdir -p "$fresh/home" "$fresh/download" "$fresh/tmp" "$fresh/run"
chmod 0700 "$fresh/run"
cp "$release/Scrivlo-$number.zip" "$fresh/download/"
fresh_env=(env -i PATH="$PATH" HOME="$fresh/home" TMPDIR="$fresh/tmp" XDG_RUNTIME_DIR="$fresh/run"
           DISPLAY=":$display" QT_QPA_PLATFORM=offscreen SCRIVLO_UPDATE_FEED="http://127.0.0.1:$port/none.json")
install_steps=$(readme_block install)
[ -n "$install_steps" ] || fail "no install section in the README"
(cd "$fresh/download" && exec "${fresh_env[@]}" bash -e -c "$install_steps") >"$fresh/install.log" 2>&1 &
installer=$!
pids+=("$installer")
menu_entry="$fresh/home/.local/share/applications/scrivlo.desktop"
for _ in $(seq 100); do [ -e "$menu_entry" ] && break; sleep 0.2; done
grep -qx "Exec=$fresh/home/.local/opt/Scrivlo.app/bin/scrivlo" "$menu_entry" ||
  fail "the README's install did not start the unpacked program: $(cat "$fresh/install.log")"
# The started program is the last step's; it stays in the tray until it is ended.
kill $(pgrep -P "$installer") "$installer" 2>/dev/null || true
wait "$installer" 2>/dev/null || true
removal_steps=$(readme_block remove)
[ -n "$removal_steps" ] || fail "no removal section in the README"
removed=$(cd "$fresh/download" && "${fresh_env[@]}" bash -e -c "$removal_steps" 2>&1) || fail "the README's removal: $removed"
grep -qF "Kept your data; delete it to remove everything:" <<<"$removed" || fail "the removal names no data: $removed"
left=$(cd "$fresh/home" && find . \( -type f -o -type l \) |
  { grep -Ev '^\./(\.config/Scrivlo|\.local/share/Scrivlo|\.local/state/Scrivlo)/' || true; } | LC_ALL=C sort)
same "" "$left" "what the README's removal left outside the data it names"
echo "README: its install and removal sections run as written"
echo "bundle: $(du -sh "$bundle" | cut -f1), archive: $(du -h "$release/Scrivlo-$number.zip" | cut -f1)"
