#!/usr/bin/env bash
# qfupdate end to end with a throwaway key: make two releases with make-update-release.py, verify them,
# install one over the other into a fresh folder, mark it started, clean up, roll back a third.
set -euo pipefail
tool="$1"
root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d /tmp/qfupdate-check-XXXXXX)"
trap 'rm -rf "$work"' EXIT
make_release() { python3 "$root/Tools/Scripts/make-update-release.py" "$@" >/dev/null; }
fail() { echo "qfupdate-check: $*" >&2; exit 1; }

openssl genrsa -out "$work/key.pem" 3072 2>/dev/null
key="$(python3 "$root/Tools/Scripts/make-update-release.py" --print-key "$work/key.pem")"
[ "${#key}" -eq 512 ] || fail "a 3072-bit key prints 512 characters, not ${#key}"

mkdir -p "$work/src1/Data" "$work/src2/Data/Maps"
printf 'one' > "$work/src1/tarnholm"; printf 'a' > "$work/src1/Data/a.bin"; printf 'old' > "$work/src1/old.txt"
head -c 2500000 /dev/urandom > "$work/src1/Data/big.bin"
printf 'two' > "$work/src2/tarnholm"; printf 'a' > "$work/src2/Data/a.bin"; printf 'map' > "$work/src2/Data/Maps/m.map"
cp "$work/src1/Data/big.bin" "$work/src2/Data/big.bin"
make_release --key "$work/key.pem" --serial 1 --version 1.0 --exe tarnholm "$work/src1" "$work/rel"
make_release --key "$work/key.pem" --serial 2 --version 2.0 --exe tarnholm "$work/src2" "$work/rel"

# A name the client would refuse (or one that would add a line to the body) stops the release.
for bad in 'a:b' 'con.txt' 'dir./x' $'x\nserial 99'; do
  rm -rf "$work/srcbad"; mkdir -p "$work/srcbad/$(dirname "$bad")"; printf 'x' > "$work/srcbad/tarnholm"; printf 'x' > "$work/srcbad/$bad"
  if make_release --key "$work/key.pem" --serial 9 --version 9 --exe tarnholm "$work/srcbad" "$work/relbad" 2>/dev/null; then
    fail "a release with the path $bad was made"
  fi
done
[ ! -e "$work/relbad/manifests/9" ] || fail "a refused release left a manifest"

out="$("$tool" verify "$work/rel/manifests/1" --key "$key")"
[ "$out" = "serial 1 version 1.0 exe tarnholm files 4 chunks 6" ] || fail "verify printed: $out"
[ "$(cat "$work/rel/latest")" = "2" ] || fail "latest is not 2"
# Any changed body byte, or another key, is refused.
sed 's/version 2.0/version 2.1/' "$work/rel/manifests/2" > "$work/tampered"
if "$tool" verify "$work/tampered" --key "$key" > "$work/out"; then fail "a changed body verified"; fi
[ "$(cat "$work/out")" = "refused" ] || fail "a changed body printed $(cat "$work/out")"
printf 'tarnholm-update 1\nserial 3\nversion 3\nexe tarnholm\n' > "$work/body"
python3 "$root/Tools/Scripts/make-update-release.py" --key "$work/key.pem" --sign-body "$work/body" > "$work/nofiles"
if "$tool" verify "$work/nofiles" --key "$key" >/dev/null; then fail "a manifest without its exe verified"; fi

# A folder that doesn't exist is refused, not made into an installation.
if "$tool" install "$work/missing" "$work/rel" 1 --key "$key" 2>/dev/null; then fail "installed into a missing folder"; fi
[ ! -e "$work/missing" ] || fail "a missing install folder was created"
mkdir "$work/install"
[ "$("$tool" recover "$work/install")" = "nothing to recover" ] || fail "recover without a journal"
"$tool" install "$work/install" "$work/rel" 1 --key "$key" > "$work/log1"
"$tool" install "$work/install" "$work/rel" 2 --key "$key" > "$work/log2"
grep -q "^Updater: Update 2.0 (serial 2): 2 changed files, 1 removed, 2 chunks to download" "$work/log2" ||
  fail "no plan line: $(cat "$work/log2")"
grep -q "^Updater: Installed 2.0" "$work/log2" || fail "not installed: $(cat "$work/log2")"
cmp -s "$work/install/version.txt" "$work/rel/manifests/2" || fail "version.txt is not manifest 2"
cmp -s "$work/install/Data/Maps/m.map" "$work/src2/Data/Maps/m.map" || fail "m.map differs"
[ ! -e "$work/install/old.txt" ] || fail "old.txt is still installed"
[ -x "$work/install/tarnholm" ] || fail "the executable lost its exec bit"

[ "$("$tool" cleanup "$work/install" 2)" = "old-1" ] || fail "the replaced release's backups stayed"
[ -e "$work/install/.update/old-2.swap" ] || fail "the unconfirmed release's backups were cleaned"
"$tool" mark-started "$work/install" 2
[ "$("$tool" cleanup "$work/install" 2)" = "old-2" ] || fail "the confirmed release's backups stayed"

"$tool" rollback "$work/install" 2 >/dev/null # nothing left to undo: only the mark
[ "$("$tool" pending "$work/install")" = "0" ] || fail "a rollback is pending"
"$tool" install "$work/install" "$work/rel" 3 --key "$key" > "$work/log3" || true
grep -q "No manifest 3" "$work/log3" || fail "a missing manifest: $(cat "$work/log3")"
# A swap cut short whose release text no longer carries its signature is undone by recover, not finished.
mkdir "$work/cut"
"$tool" install "$work/cut" "$work/rel" 1 --key "$key" >/dev/null
mkdir -p "$work/cut/.update/files/Data/Maps"
cp "$work/src2/tarnholm" "$work/cut/.update/files/tarnholm"; cp "$work/src2/Data/Maps/m.map" "$work/cut/.update/files/Data/Maps/m.map"
sed 's/version 2.0/version 2.1/' "$work/rel/manifests/2" > "$work/cut/.update/target"
printf 'old old-2\nput tarnholm\nput Data/Maps/m.map\n' > "$work/cut/.update/swap"
if "$tool" recover "$work/cut" --key "$key" > "$work/logcut"; then fail "recover finished an unsigned release: $(cat "$work/logcut")"; fi
cmp -s "$work/cut/version.txt" "$work/rel/manifests/1" && cmp -s "$work/cut/tarnholm" "$work/src1/tarnholm" ||
  fail "the release before is not whole after an undone recovery"
echo "qfupdate-check: ok"
