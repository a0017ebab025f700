#!/usr/bin/env bash
# A release archive's folder as scripts/release.sh stages its pages
# (stage_docs), packed by packaging/pack_archive.py: it holds README.md and
# the pages it links to, every link in them leads to a page it holds, and its
# bytes depend only on names and contents (two folders of other paths, file
# dates and modes pack the same). A page that links out of the archive, and a
# link in the folder, are refused.
#
#   release_archive_test.sh SOURCE_DIR WORK
set -euo pipefail
src=$1 work=$2
. "$src/scripts/lib.sh"
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
one=$work/one two=$work/a-folder-with-a-much-longer-path/two
stage_docs "$one"
printf 'library' >"$one/libEmberhook.so"
(umask 077 && stage_docs "$two" && printf 'library' >"$two/libEmberhook.so")
touch -c -d @86400 "$two/README.md" "$two/docs/lines.md"

# MODE NAME for each entry, in the archive's order.
list() {
    python3 - "$1" <<'EOF'
import sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith(".zip"):
    for i in zipfile.ZipFile(path).infolist():
        print("%o %s" % (i.external_attr >> 16, i.filename))
else:
    for i in tarfile.open(path):
        print("%o %s" % ((0o40000 if i.isdir() else 0o100000) | i.mode, i.name.rstrip("/") + ("/" if i.isdir() else "")))
EOF
}

{
    echo "40755 emberhook-x/"
    echo "100644 emberhook-x/README.md"
    echo "40755 emberhook-x/docs/"
    (cd "$src/docs" && ls -- *.md | LC_ALL=C sort | sed 's|^|100644 emberhook-x/docs/|')
    echo "100644 emberhook-x/libEmberhook.so"
} >"$work/want.txt"
for page in lines.md cache-folder.md loading.md; do
    grep -qx "100644 emberhook-x/docs/$page" "$work/want.txt" || fail "docs/$page is not in the tree"
done

for kind in tar.gz zip; do
    python3 "$src/packaging/pack_archive.py" "$work/one.$kind" emberhook-x "$one"
    python3 "$src/packaging/pack_archive.py" "$work/two.$kind" emberhook-x "$two"
    cmp "$work/one.$kind" "$work/two.$kind" || fail "two packings of the same files differ ($kind)"
    list "$work/one.$kind" >"$work/got.txt"
    diff -u "$work/want.txt" "$work/got.txt" || fail "the $kind archive's entries differ (above)"
    mkdir "$work/$kind"
    if [ "$kind" = zip ]; then
        python3 -m zipfile -e "$work/one.$kind" "$work/$kind"
    else
        tar -xzf "$work/one.$kind" -C "$work/$kind"
    fi
    python3 "$src/packaging/check_links.py" "$work/$kind/emberhook-x" ||
        fail "a page of the $kind archive links to what it does not hold"
done

# A link out of the archive is named; a link in the folder is not packed.
echo 'See [the suite](../scripts/test.sh#top).' >>"$work/zip/emberhook-x/docs/lines.md"
if out=$(python3 "$src/packaging/check_links.py" "$work/zip/emberhook-x"); then
    fail "check_links.py passed a page linking out of the archive"
fi
grep -qxF "docs/lines.md links to ../scripts/test.sh#top, which the archive does not hold" <<<"$out" ||
    fail "check_links.py did not name the link: $out"
ln -s README.md "$one/LINK.md"
if out=$(python3 "$src/packaging/pack_archive.py" "$work/link.zip" emberhook-x "$one" 2>&1); then
    fail "pack_archive.py packed a link"
fi
grep -qF "LINK.md is neither a plain file nor a folder" <<<"$out" || fail "pack_archive.py said: $out"
echo "the archive holds README.md and docs/, every link leads inside it, and it packs the same twice"
