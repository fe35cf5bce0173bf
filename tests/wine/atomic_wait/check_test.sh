#!/bin/sh
# sh check_test.sh NM CHECK ALLOWED.dll REFUSED.dll...
# The post-link check on seeded programs (seed.cpp): it lets through the one
# whose threads meet through a mutex and a condition variable, and refuses,
# naming the pool and removing the program, each one that reaches the pool.
nm=$1
check=$2
allowed=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}

cp "$allowed" "$work/allowed.dll"
if ! sh "$check" "$nm" "$work/allowed.dll"; then
    fail "$(basename "$allowed"): refused, though it reaches no pool"
elif [ ! -f "$work/allowed.dll" ]; then
    fail "$(basename "$allowed"): removed, though it passed"
else
    echo "passed, as it should: $(basename "$allowed")"
fi

for refused in "$@"; do
    name=$(basename "$refused")
    cp "$refused" "$work/$name"
    if sh "$check" "$nm" "$work/$name" 2>"$work/message"; then
        fail "$name: let through, though it reaches the pool"
    elif ! grep -qF '__waiter_pool_base::_S_for(void const*)::__w' "$work/message"; then
        fail "$name: refused without naming the pool: $(cat "$work/message")"
    elif [ -f "$work/$name" ]; then
        fail "$name: refused but left in place, where a later build would take it as done"
    else
        echo "refused, as it should: $name"
        sed 's/^/    /' "$work/message"
    fi
done

# A program stripped of its symbols cannot be checked, so it is refused too.
cp "$allowed" "$work/stripped.dll"
"${nm%nm}strip" "$work/stripped.dll"
if sh "$check" "$nm" "$work/stripped.dll" 2>/dev/null; then
    fail "a program without symbols was let through"
fi
[ "$failures" -eq 0 ]
