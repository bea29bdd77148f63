# expect.sh OUTPUT COMMAND...: the command prints exactly OUTPUT, with no newline, and exits with 0.
expected="$1 (exit 0)"
shift
actual=$("$@"; echo " (exit $?)")
echo "$actual"
[ "$actual" = "$expected" ]
