#!/usr/bin/env bash
# Fetches Debian 12's libzstd source package for the Windows build (Debian has
# no zstd for mingw-w64) and unpacks it, with Debian's patches, into
#   ${QM_BUILD_CACHE:-/var/cache/quillmarsh-build}/zstd
# apt itself fetches and checks it: the Sources index must be signed by
# Debian's archive key and every file must match the index's checksums. The
# machine's own apt configuration, lists and cache are left as they are.
# Run again, it does nothing once the unpacked tree is there.
set -euo pipefail
cache=${QM_BUILD_CACHE:-/var/cache/quillmarsh-build}
tree=$cache/zstd
[ -f "$tree/lib/zstd.h" ] && [ -f "$tree/.unpacked" ] && exit 0

apt_dir=$cache/apt
rm -rf "$cache/download"  # one version's files only: the one fetched now
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/download"
printf '%s\n' "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
  >"$apt_dir/sources.list"
apt_opts=(
  -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts=-
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o APT::Sandbox::User=root  # apt's own user may not write into this cache
  -o Acquire::Retries=2 -o Acquire::http::Timeout=30
)
timeout 600 apt-get "${apt_opts[@]}" -qq update
(cd "$cache/download" && timeout 600 apt-get "${apt_opts[@]}" -qq source --download-only libzstd)

dsc=$(ls "$cache"/download/libzstd_*.dsc)
version=$(basename "$dsc" .dsc)
version=${version#libzstd_}
# Unpacked beside the downloads (where dpkg-source finds the tarballs), then
# moved: a stop half-way leaves no tree that looks whole. The .dsc is signed
# by a developer's key, which this machine need not have; the index apt
# checked already vouches for it, so gpgv's complaint is only shown with a
# real failure.
new=$cache/download/zstd-$version
rm -rf "$new"
out=$(cd "$cache/download" && dpkg-source -x "$dsc" "$new" 2>&1) || { echo "$out" >&2; exit 1; }
touch "$new/.unpacked"
rm -rf "$cache/zstd-$version"
mv "$new" "$cache/zstd-$version"
ln -sfn "zstd-$version" "$tree"
rm -rf "$apt_dir"  # the index is 20 MB and only wanted again for a new tree
echo "zstd $version source in $tree"
