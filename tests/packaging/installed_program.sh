#!/usr/bin/env bash
# Installs the build with DESTDIR into a temporary prefix and checks the installed tree and its
# desktop files; then starts the installed executable offscreen with a fresh home, in a mount
# namespace where the source and build trees are empty folders, and drives it through its test
# script until a Markdown book's page shows; before that, starts it under a virtual X server to
# read its window's class and icon. Copies two installed icon sizes and a picture of the window
# into OUT.
#   installed_program.sh CMAKE BUILD SOURCE APP_ID OUT
set -u
cmake="$1" build="$2" source="$3" app_id="$4" out="$5"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
    echo "$*"
    exit 1
}

# Installed for one prefix and run from another folder: only paths relative to the executable
# can work.
prefix=/opt/tessik-reader
DESTDIR="$work/root" "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "the install failed"; }
root="$work/root$prefix"
share="$root/share"
assets="$share/tessik-reader"

[[ -x "$root/bin/tessik-reader" ]] || fail "no executable at bin/tessik-reader"
cmp -s "$build/share/tessik-reader/AssetManifest.json" "$assets/AssetManifest.json" ||
    fail "the installed asset manifest is not the build's"
keys=0
while IFS= read -r key; do
    [[ -f "$assets/$key" ]] || fail "the asset $key is listed but not installed"
    keys=$((keys + 1))
done < <(sed -n 's/^  "\([^"]*\)": .*$/\1/p' "$assets/AssetManifest.json")
((keys > 0)) || fail "the installed asset manifest lists no asset"
[[ -d "$assets/desktop-speech" ]] || fail "no desktop speech folder in $assets"

# The executable and both halves of the code library find what they link beside themselves.
mapfile -t binaries < <(find "$root" -type f \( -name tessik-reader -o -name 'lib*.so*' \))
((${#binaries[@]} == 3)) || fail "expected the executable and two libraries: ${binaries[*]}"
for binary in "${binaries[@]}"; do
    runpath=$(readelf -d "$binary" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
    [[ "$runpath" == '$ORIGIN'* && "$runpath" != *"$build"* ]] ||
        fail "$binary has the RUNPATH '$runpath', not one relative to itself"
done

# Width x height of a PNG file, from its header; nothing when it is not one.
png_size() {
    [[ "$(head -c 4 "$1" 2>/dev/null | tail -c 3)" == PNG ]] || return
    od -An -tu1 -j16 -N8 "$1" |
        awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 "x" \
                     $5 * 16777216 + $6 * 65536 + $7 * 256 + $8 }'
}
for size in 16 24 32 48 64 128 256 512; do
    icon="$share/icons/hicolor/${size}x$size/apps/$app_id.png"
    [[ "$(png_size "$icon")" == "${size}x$size" ]] || fail "no ${size}px PNG icon at $icon"
done
[[ -f "$share/icons/hicolor/scalable/apps/$app_id.svg" ]] || fail "no scalable icon"
[[ "$(png_size "$assets/TessikReaderMediaArtwork.png")" == 512x512 ]] ||
    fail "no now-playing artwork in $assets"

entry="$share/applications/$app_id.desktop"
metainfo="$share/metainfo/$app_id.metainfo.xml"
validation=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $validation"
# Hints are allowed: the entry's categories name three main ones on purpose.
! grep -v ': hint: ' <<<"$validation" | grep -q . ||
    fail "desktop-file-validate has errors or warnings: $validation"
grep -qx "Icon=$app_id" "$entry" || fail "the launcher entry does not name the icon $app_id"
exec_name=$(sed -n 's/^Exec=//p' "$entry")
[[ -x "$root/bin/$exec_name" ]] || fail "the launcher entry runs '$exec_name', not installed"
appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate found faults"; }
# The tree's check also ties the AppStream data to the installed launcher entry.
appstreamcli validate-tree --no-net "$root" >"$work/appstream.log" 2>&1 ||
    { cat "$work/appstream.log"; fail "appstreamcli validate-tree found faults"; }

# The build's own ways in: the asset root the other tests point at, and a library path.
unset TESSIK_ASSET_ROOT LD_LIBRARY_PATH
export TESSIK_PAGE_SERVER_PORT=0
# Each run of the program starts with a home of its own, empty.
fresh_home() {
    export HOME="$1" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" \
           XDG_CACHE_HOME="$1/cache" XDG_RUNTIME_DIR="$1/run"
    mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
}

# Under an X server the window's class is what ties the window to its launcher entry.
fresh_home "$work/x11-home"
x11=$(xvfb-run -a -s "-screen 0 1280x900x24" "$(dirname "$0")/x11_window.sh" \
      "$root/bin/tessik-reader" "$work/x11.log") ||
    { cat "$work/x11.log"; fail "the installed program's window under X: $x11"; }
echo "$x11"
window_class=$(sed -n 's/^StartupWMClass=//p' "$entry")
grep -qx "WM_CLASS(STRING) = \"[^\"]*\", \"$window_class\"" <<<"$x11" ||
    fail "the window's class is not the launcher entry's StartupWMClass $window_class"
grep -q '^_NET_WM_ICON = .*Icon' <<<"$x11" || fail "the window shows no icon under X"

# A mount namespace with the source and build trees hidden under empty file systems: as root
# when allowed, else as this user mapped to root in a user namespace of its own.
hide='for tree in "$1" "$2"; do
          [[ -d "$tree" ]] && { mount -t tmpfs -o ro tessik-hidden "$tree" || exit 96; }
      done
      [[ -e "$1/CMakeLists.txt" || -e "$2/CMakeCache.txt" ]] && exit 97
      shift 2; exec "$@"'
namespace=()
for flags in "--mount" "--user --map-root-user --mount"; do
    mkdir -p "$work/probe/a" "$work/probe/b"
    # shellcheck disable=SC2086
    if unshare $flags bash -c "$hide" hide "$work/probe/a" "$work/probe/b" true 2>/dev/null; then
        read -r -a namespace <<<"unshare $flags"
        break
    fi
done
if ((${#namespace[@]} == 0)); then
    echo "SKIPPED: no mount namespace here to hide the source and build trees in"
    exit 77
fi

book="$work/books/harbour.md"
mkdir -p "$work/books"
printf '# Harbour\n\nThe installed reader shows this tide note.\n' >"$book"
cat >"$work/script" <<STEPS
ready
wait library-welcome
click library-welcome-import
file $book
books
open *
page
property main-window windowIcon
screenshot $work/window.png
quit
STEPS

fresh_home "$work/home"
export TESSIK_TEST_SCRIPT="$work/script"
# Out of the build tree, which is hidden from the program but would stay its working folder.
cd "$work" || fail "cannot enter $work"
timeout 120 "${namespace[@]}" bash -c "$hide" hide "$source" "$build" "$root/bin/tessik-reader" \
    >"$work/run.log" 2>&1
code=$?
cat "$work/run.log"
case $code in
    0) ;;
    96) fail "the source or build tree could not be hidden" ;;
    97) fail "the source or build tree is still in sight after hiding it" ;;
    *) fail "the installed executable ended with status $code" ;;
esac
! grep -q '^tessik-test: failed' "$work/run.log" || fail "a step of the script failed"
grep -q '^tessik-test: ok [0-9]* [0-9]* page | .*tide note' "$work/run.log" ||
    fail "the book's page did not show its text"
grep -q '^tessik-test: ok [0-9]* [0-9]* property main-window windowIcon | icon drawn at 32x32' \
    "$work/run.log" || fail "the window has no icon"

mkdir -p "$out"
cp "$share/icons/hicolor/48x48/apps/$app_id.png" "$out/icon-48.png"
cp "$share/icons/hicolor/256x256/apps/$app_id.png" "$out/icon-256.png"
cp "$work/window.png" "$out/window.png"
echo "installed program ran; icons and window picture: $out"
