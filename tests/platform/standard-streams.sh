#!/bin/sh
# Runs `<command...> --echo` (the platform test program, possibly under a
# runner such as wine) with standard input and output on files, pipes and the
# null device, and checks that every byte comes through and the input ends.
set -eu
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Lines of JSON-like text with CRLF and non-ASCII bytes, well over one read.
i=0
while [ $i -lt 20000 ]; do
    printf '{"jsonrpc":"2.0","id":%d,"method":"caf\303\251"}\r\n' "$i"
    i=$((i + 1))
done > "$work/input"

fail() {
    echo "standard streams: $1" >&2
    exit 1
}

"$@" --echo < "$work/input" > "$work/file-out" || fail "file to file: exit status $?"
cmp -s "$work/input" "$work/file-out" || fail "file to file: output differs"

cat "$work/input" | { "$@" --echo; echo $? > "$work/pipe-status"; } | cat > "$work/pipe-out"
[ "$(cat "$work/pipe-status")" = 0 ] || fail "pipe to pipe: exit status $(cat "$work/pipe-status")"
cmp -s "$work/input" "$work/pipe-out" || fail "pipe to pipe: output differs"

"$@" --echo < /dev/null > "$work/empty-out" || fail "null device: exit status $?"
[ ! -s "$work/empty-out" ] || fail "null device: output where none was expected"

echo "standard streams: files, pipes and the null device passed" >&2
