#!/bin/sh
# Both sides of the link between a program and libTavAuth, read with nm -D:
# - the library leaves exactly the host interface undefined (the eighteen
#   Tav::IO encodings and Tav::SysLogger::Log; the typeinfo of Tav::Readable
#   and Tav::Writable may be undefined or a weak copy) and defines nothing
#   of libTav;
# - the program defines and exports exactly that interface, the two typeinfo
#   objects included, and no other libTav symbol.
# Usage: TavAuthExportsCheck.sh PROGRAM LIBRARY
set -u
prog=$1
lib=$2
command -v nm >/dev/null && command -v c++filt >/dev/null || { echo "nm or c++filt missing"; exit 77; }

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT

S='std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >'
I='std::basic_istream<char, std::char_traits<char> >'
O='std::basic_ostream<char, std::char_traits<char> >'
cat >"$tmp/functions" <<EOT
Tav::IO::Write(int, unsigned short)
Tav::IO::Write(int, unsigned int)
Tav::IO::Write(int, $S const&)
Tav::IO::Read(int, unsigned short&)
Tav::IO::Read(int, unsigned int&)
Tav::IO::Read(int, $S&)
Tav::IO::Write(_IO_FILE*, unsigned short)
Tav::IO::Write(_IO_FILE*, unsigned int)
Tav::IO::Write(_IO_FILE*, $S const&)
Tav::IO::Read(_IO_FILE*, unsigned short&)
Tav::IO::Read(_IO_FILE*, unsigned int&)
Tav::IO::Read(_IO_FILE*, $S&)
Tav::IO::Write($O&, unsigned short)
Tav::IO::Write($O&, unsigned int)
Tav::IO::Write($O&, $S const&)
Tav::IO::Read($I&, unsigned short&)
Tav::IO::Read($I&, unsigned int&)
Tav::IO::Read($I&, $S&)
Tav::SysLogger::Log($S const&, int, $S const&, int, char const*, ...)
EOT
sort -o "$tmp/functions" "$tmp/functions"
{ cat "$tmp/functions"; echo "typeinfo for Tav::Readable"; echo "typeinfo for Tav::Writable"; } |
    sort >"$tmp/exports"

status=0
fail() { echo "FAIL: $*"; status=1; }

# "<type> <name>" for each dynamic symbol; undefined ones have no address.
nm -D "$lib" | c++filt | sed -E 's/^[0-9a-f]* *([A-Za-z]) /\1 /' >"$tmp/lib"
nm -D "$prog" | c++filt | sed -E 's/^[0-9a-f]* *([A-Za-z]) /\1 /' >"$tmp/prog"

# Library: undefined host functions, exactly.
grep -E '^U (Tav::|typeinfo for Tav::)' "$tmp/lib" | sed 's/^U //' |
    grep -v '^typeinfo for Tav::\(Readable\|Writable\)$' | sort >"$tmp/lib-undef"
diff -u "$tmp/functions" "$tmp/lib-undef" >"$tmp/d1" || { fail "library's undefined libTav symbols differ"; cat "$tmp/d1"; }
# The library defines nothing of libTav: only its own API and, at most,
# weak (interposable) copies of the two typeinfo objects.
grep -E '^[A-TV-Za-z] (Tav::|typeinfo for Tav::|typeinfo name for Tav::|vtable for Tav::)' "$tmp/lib" |
    grep -v -E '^[A-Za-z] (Tav::Auth::|(typeinfo|typeinfo name|vtable) for Tav::Auth::)' >"$tmp/lib-def"
if grep -v -E '^[VW] typeinfo for Tav::(Readable|Writable)$' "$tmp/lib-def" >"$tmp/d2"; then
    fail "library defines libTav symbols"; cat "$tmp/d2"
fi
for t in Readable Writable; do
    grep -q -E "^[UVW] typeinfo for Tav::$t\$" "$tmp/lib" ||
        fail "library has no undefined or weak typeinfo for Tav::$t"
done

# Program: defines and exports exactly the host interface.
grep -E '^[A-TV-Za-z] (Tav::|typeinfo for Tav::|typeinfo name for Tav::|vtable for Tav::)' "$tmp/prog" |
    grep -v -E '^[A-Za-z] (Tav::Auth::|(typeinfo|typeinfo name|vtable) for Tav::Auth::)' |
    sed 's/^[A-Za-z] //' | sort >"$tmp/prog-def"
diff -u "$tmp/exports" "$tmp/prog-def" >"$tmp/d3" || { fail "program's exported libTav symbols differ"; cat "$tmp/d3"; }
if grep -q -E '^U (Tav::IO::|Tav::SysLogger::|typeinfo for Tav::(Readable|Writable)$)' "$tmp/prog"; then
    fail "program leaves part of the host interface undefined"
fi

[ $status -eq 0 ] && echo "ok: $(wc -l <"$tmp/exports") symbols exported by $(basename "$prog"), $(wc -l <"$tmp/lib-undef") resolved from it by $(basename "$lib")"
exit $status
