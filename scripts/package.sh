#!/usr/bin/env bash
# Builds the Debian package from debian/ with dpkg-buildpackage:
#   scripts/package.sh [DIR]   (default build/package)
# The tree's files (those git knows, as they are in the work tree) are
# copied to DIR/quorvel-VERSION and built there, so that the build's own
# files and the package land in DIR. The package's dates are those of the
# last commit (SOURCE_DATE_EPOCH), so two builds of one commit give the
# same bytes. QUORVEL_JOBS limits the parallel compile jobs. Prints the
# path of the .deb it made.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/package}
for tool in dpkg-buildpackage dh; do
  command -v "$tool" >/dev/null ||
    { echo "package.sh: $tool is missing: install dpkg-dev and debhelper (scripts/install-deps.sh --test does)" >&2; exit 1; }
done

version=$(dpkg-parsechangelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
fi
export SOURCE_DATE_EPOCH

src=$dir/quorvel-$version
rm -rf "$src"
mkdir -p "$src"
git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' file; do
    if [ -e "$file" ] || [ -L "$file" ]; then printf '%s\0' "$file"; fi
  done |
  tar --null --files-from=- -cf - | tar -xf - -C "$src"
# Files keep their own time in the package when it is older than the
# commit's; the copies all get the commit's, whenever they were checked out.
find "$src" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

(cd "$src" && dpkg-buildpackage -us -uc -b -j"${QUORVEL_JOBS:-auto}") >&2
echo "$dir/quorvel_${version}_${arch}.deb"
