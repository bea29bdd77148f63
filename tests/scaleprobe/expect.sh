# expect.sh OUTPUT COMMAND...: the command prints exactly OUTPUT, with no newline, and exits with 0.
# With WARNING set, its standard error also holds that text.
expected="$1 (exit 0)"
shift
errors=$(mktemp)
actual=$("$@" 2>"$errors"; echo " (exit $?)")
cat "$errors" >&2
echo "$actual"
[ "$actual" = "$expected" ] && { [ -z "$WARNING" ] || grep -qF -- "$WARNING" "$errors"; }
status=$?
rm -f "$errors"
exit $status
