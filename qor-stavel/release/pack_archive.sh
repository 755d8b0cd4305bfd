#!/bin/sh
# pack_archive.sh PROGRAM TARGET OUT
#
# The release archive of the program as the package publishes it, packed
# so that the same program always gives the same bytes (names sorted, one
# mtime, owner and mode, gzip without name or time), and the two digests
# the runner builds in: OUT/config/qor-stavel-archives (sha256sum's lines)
# and OUT/qor_stavel_pins.cpp.
set -eu
program=$1 target=$2 out=$3
version=2.3.0
base=qor-stavel-v$version-$target
archive=$base.tar.gz

answer=$("$program" --version)
if [ "$answer" != "qor-stavel $version" ]; then
  echo "pack_archive: $program answers \"$answer\", not \"qor-stavel $version\"" >&2
  exit 1
fi

stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage/$base" "$out/config"
cp "$program" "$stage/$base/qor-stavel"
tar --create --format=gnu --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
  --mode='u=rwX,go=rX' -C "$stage" "$base" | gzip -n -9 >"$out/$archive.tmp"
mv "$out/$archive.tmp" "$out/$archive"

(cd "$out" && sha256sum "$archive") >"$out/config/qor-stavel-archives.tmp"
mv "$out/config/qor-stavel-archives.tmp" "$out/config/qor-stavel-archives"
program_digest=$(sha256sum "$stage/$base/qor-stavel" | cut -d' ' -f1)
rm -rf "$stage"

{
  echo '// Made by qor-stavel/release/pack_archive.sh from the pack of this build.'
  echo '#include "delivery/pinned_program.h"'
  echo 'namespace orvane::runner::delivery {'
  printf 'const std::string_view kPinnedArchives = "%s\\n";\n' "$(cat "$out/config/qor-stavel-archives")"
  printf 'const std::string_view kPinnedProgramDigest = "%s";\n' "$program_digest"
  echo '}  // namespace orvane::runner::delivery'
} >"$out/qor_stavel_pins.cpp.tmp"
# Left as it was when nothing changed, so the runner is not rebuilt.
if cmp -s "$out/qor_stavel_pins.cpp.tmp" "$out/qor_stavel_pins.cpp"; then
  rm "$out/qor_stavel_pins.cpp.tmp"
else
  mv "$out/qor_stavel_pins.cpp.tmp" "$out/qor_stavel_pins.cpp"
fi
