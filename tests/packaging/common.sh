# Helpers shared by the install and package tests; sourced, not run.

# Exit status that CTest reports as a skipped test (SKIP_RETURN_CODE).
# shellcheck disable=SC2034  # used by the scripts that source this file
skip_status=77

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Ends the test with a summary: status 1 when any check failed.
finish() {
    if [ "$failures" -gt 0 ]; then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "all checks passed"
    exit 0
}

# expect_same INSTALLED SOURCE: the installed file is there and is a copy of
# the source file.
expect_same() {
    if [ ! -f "$1" ]; then
        fail "missing: $1"
    elif ! cmp -s "$1" "$2"; then
        fail "differs from $2: $1"
    fi
}

# expect_gzipped INSTALLED SOURCE: the installed file is the source file
# compressed with gzip at its best (-9), as Debian wants man pages.
expect_gzipped() {
    if [ ! -f "$1" ]; then
        fail "missing: $1"
    elif ! gzip -dc "$1" | cmp -s - "$2"; then
        fail "does not decompress to $2: $1"
    elif [ "$(od -An -tu1 -j8 -N1 "$1" | tr -d ' ')" != 2 ]; then
        fail "not compressed with gzip -9 (its header's XFL byte is not 2): $1"
    fi
}

# run_hello TABRUN HELLO_HEX: runs that tabrun on that copy of
# examples/hello.hex in an empty directory (so that no sysinit is read) and
# checks its whole output and its exit status.
run_hello() {
    local tabrun=$1 hello=$2 dir out status
    dir=$(mktemp -d)
    status=0
    out=$(cd "$dir" && "$tabrun" -h "$hello" </dev/null) || status=$?
    rmdir "$dir"
    local expected
    expected="load '$hello'
Hello, world!
PowerOff..exit"
    if [ "$status" -ne 0 ]; then
        fail "$tabrun -h $hello ended with status $status"
    fi
    case $out in
        "tabrun - sc61860 emurator v1.10 "*) ;;
        *) fail "no banner from $tabrun: $(printf '%s' "$out" | head -n 1)" ;;
    esac
    if [ "$(printf '%s\n' "$out" | tail -n +2)" != "$expected" ]; then
        fail "output of $tabrun -h $hello:"$'\n'"$out"
    fi
}
