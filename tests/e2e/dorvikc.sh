#!/usr/bin/env bash
# dorvikc.sh CASE: one end-to-end case of the command-line client, run inside
# tests/fixture/with-dorvikd (see tests/dorvikc.cmake for the fixture options
# of each case). Exits 0 when every check of the case holds; otherwise prints
# what differed and exits 1.
set -uo pipefail

[ $# -eq 1 ] || { echo "usage: $0 CASE" >&2; exit 2; }
: "${DORVIK_BIN:?run me inside tests/fixture/with-dorvikd}"
work="$DORVIK_TMP/dorvikc"
mkdir -p "$work"
failures=0
port=$DORVIK_PORT

# run ARGS...: runs dorvikc with argv[0] "dorvikc"; leaves the exit status
# in $rc, standard output in $work/out and standard error in $work/err.
run() {
    (exec -a dorvikc "$DORVIK_BIN/dorvikc" "$@") >"$work/out" 2>"$work/err" </dev/null
    rc=$?
}

fail() {
    echo "FAIL: $*" >&2
    echo "  exit status: $rc" >&2
    echo "  stdout: $(od -c "$work/out" | head -20)" >&2
    echo "  stderr: $(cat "$work/err")" >&2
    failures=$((failures + 1))
}

expect_rc() { [ "$rc" -eq "$1" ] || fail "${2:-}: exit status $rc, not $1"; }
# expect_file NAME TEXT: the whole of out or err is exactly TEXT (printf form).
expect_file() {
    local want
    want=$(printf "$2"; printf x)
    local got
    got=$(cat "$work/$1"; printf x)
    [ "$got" = "$want" ] || fail "${3:-}: $1 is not exactly $(printf '%q' "${want%x}")"
}
# A whole line of standard error (the authentication library may log lines
# of its own beside it).
expect_err_line() { grep -qxF -- "$1" "$work/err" || fail "${2:-}: stderr has no line \"$1\""; }
expect_err_has() { grep -qF -- "$1" "$work/err" || fail "${2:-}: stderr lacks \"$1\""; }
expect_no_out() { [ ! -s "$work/out" ] || fail "${1:-}: stdout is not empty"; }

# The output of status and config: one line of JSON without blanks outside
# strings, every object's members in ascending key order, then an empty line.
# $1 is what it must be (status, config, serverKey); $2 the file it is
# compared with, where there is one.
check_compact_json() {
    python3 - "$work/out" "$1" "${2:-}" <<'PY' || fail "$1: output is not one compact, sorted JSON line and an empty line"
import json, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
kind, ref = sys.argv[2], sys.argv[3]
assert text.endswith("\n\n") and text.count("\n") == 2, "not one line and an empty line"
line = text[:-2]
assert not re.search(r"\s", re.sub(r'"(?:[^"\\]|\\.)*"', '""', line)), "blanks outside strings"
def ordered(pairs):
    keys = [k for k, _ in pairs]
    assert keys == sorted(keys), "members out of order: %r" % keys
    return dict(pairs)
value = json.loads(line, object_pairs_hook=ordered)
if kind == "status":
    assert set(value) == {"garageDoorStatus", "location", "time"}, value.keys()
    assert set(value["garageDoorStatus"]) == {"left", "right"}
    for door in value["garageDoorStatus"].values():
        assert len(door) == 6 and isinstance(door["percentClosed"], int)
elif kind == "config":
    # What the daemon sent is its configuration file.
    assert value == json.load(open(ref)), "not the daemon's configuration"
elif kind == "serverKey":
    fields = open(ref).read().split()
    assert value == {"type": "serverKey", "key": {"key": fields[1], "name": fields[2]}}, value
PY
}

# Waits for a background helper to say it is ready (a line in its file).
wait_ready() {
    for _ in $(seq 1 100); do
        grep -q ready "$1" 2>/dev/null && return 0
        sleep 0.05
    done
    echo "helper did not start" >&2
    cat "$1" >&2
    exit 1
}

# answer_udp KIND [FROM]: a one-shot UDP responder on 127.0.0.1:$port that
# answers the first datagram with a document of KIND, sent from address FROM
# (default 127.0.0.1, from the port itself), then, for a second address, a
# valid serverKey from 127.0.0.1 as well. Ends after one exchange or 10 s.
answer_udp() {
    python3 - "$port" "$1" "${2:-127.0.0.1}" >"$work/responder" 2>&1 <<'PY' &
import socket, sys
port, kind, src = int(sys.argv[1]), sys.argv[2], sys.argv[3]
docs = {
    "ack": b'{"type":"ack"}\n',
    "serverKey": b'{"key":{"key":"AAAAC3NzaC1lZDI1NTE5AAAAIPS+yWtqhcaHs6ztlD91F8ECO/SPotx2nXSy/c737UuF","name":"fake"},"type":"serverKey"}\n',
}
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", port))
rx.settimeout(10)
tx = rx
if src != "127.0.0.1":
    tx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    tx.bind((src, 0))
print("ready", flush=True)
data, peer = rx.recvfrom(65535)
print("got", data, flush=True)
tx.sendto(docs[kind], peer)
if tx is not rx:
    rx.sendto(docs["serverKey"], peer)
PY
    responder=$!
    wait_ready "$work/responder"
}

# The client's own key: made by tavauth in the temporary home.
make_client_key() {
    "$DORVIK_BIN/tavauth" keygen </dev/null >"$work/keygen" 2>&1 ||
        { cat "$work/keygen" >&2; echo "tavauth keygen failed" >&2; exit 1; }
}
client_key_name() { awk '{print $3}' "$HOME/.tavauth/id_rsa.pub"; }
trust_daemon_from_getkey() {
    run getkey 127.0.0.1 -p "$port"
    expect_rc 0 "getkey"
    "$DORVIK_BIN/tavauth" trust --yes <"$work/out" >"$work/trust" 2>&1 ||
        { cat "$work/trust" >&2; echo "tavauth trust failed" >&2; exit 1; }
}

usage_text='usage: dorvikc [-p|--port value] (status|config|getkey|addkey) host\n[-p|--port port]:\n  TCP port\n'
client_usage='Usage: dorvikc status hostname\n       dorvikc config hostname\n       dorvikc getkey hostname\n'

case "$1" in
StatusAndConfigPrintCompactJson)  # --client
    run status 127.0.0.1
    expect_rc 0 "status"
    check_compact_json status
    [ ! -s "$work/err" ] || fail "status: standard error is not empty"
    run -p "$port" config 127.0.0.1
    expect_rc 0 "config"
    check_compact_json config "$DORVIK_CONFIG"
    # Arguments after the host are ignored; the long option works too.
    run --port "$port" status 127.0.0.1 and more
    expect_rc 0 "status with extra arguments"
    check_compact_json status
    ;;

PortTextIsReadLikeStrtoul)  # --client
    for text in " $port" "${port}x" "+$port"; do
        run -p "$text" status 127.0.0.1
        expect_rc 0 "-p '$text'"
        check_compact_json status
    done
    for p in 0 65535; do
        run -p "$p" status 127.0.0.1
        expect_rc 1 "-p $p"
        expect_err_has "Failed to connect to 127.0.0.1:$p" "-p $p"
    done
    ;;

GetkeyThenTrustLetsStatusWork)  # plain daemon
    make_client_key
    cat "$HOME/.tavauth/id_rsa.pub" >>"$DORVIK_STATE/authorized_clients"
    run status 127.0.0.1
    expect_rc 1 "status before trust"
    expect_err_has "unknown_daemon_key" "status before trust"
    expect_no_out "status before trust"
    run getkey 127.0.0.1
    expect_rc 0 "getkey"
    check_compact_json serverKey "$DORVIK_STATE/daemon_key.pub"
    trust_daemon_from_getkey
    run status 127.0.0.1
    expect_rc 0 "status after trust"
    check_compact_json status
    ;;

AddkeyNeedsExactlyOneKey)  # --no-daemon
    # Whatever reaches the daemon's port in the meantime is recorded.
    python3 - "$port" >"$work/listener" 2>&1 <<'PY' &
import socket, sys
rx = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
rx.bind(("127.0.0.1", int(sys.argv[1])))
rx.settimeout(4)
print("ready", flush=True)
try:
    print("got", rx.recvfrom(65535)[0], flush=True)
except socket.timeout:
    print("nothing", flush=True)
PY
    listener=$!
    wait_ready "$work/listener"
    run addkey 127.0.0.1
    expect_rc 1 "addkey without a key file"
    expect_err_line 'Failed to load public key file ~/.tavauth/id_rsa.pub' "addkey without a key file"
    expect_no_out "addkey without a key file"
    for n in 1 2; do
        "$DORVIK_BIN/tavauth" keygen -f "$HOME/.tavauth/key$n" -n "key$n" </dev/null >"$work/keygen" 2>&1 ||
            { cat "$work/keygen" >&2; echo "tavauth keygen failed" >&2; exit 1; }
    done
    cat "$HOME/.tavauth/key1.pub" "$HOME/.tavauth/key2.pub" >"$HOME/.tavauth/id_rsa.pub"
    # libTavAuth itself refuses an id_rsa.pub with more than one key, so this
    # may also be reported as a file that did not load; either way nothing
    # is sent.
    run addkey 127.0.0.1
    expect_rc 1 "addkey with two keys"
    expect_no_out "addkey with two keys"
    wait "$listener"
    grep -qx nothing "$work/listener" || fail "addkey sent a datagram: $(cat "$work/listener")"
    ;;

AddkeyWithPairingAuthorizesAtOnce)  # --pairing
    make_client_key
    trust_daemon_from_getkey
    run status 127.0.0.1
    expect_rc 1 "status before addkey"
    run addkey 127.0.0.1 -p "$port"
    expect_rc 0 "addkey"
    expect_file out '{"type":"ack"}\n\n' "addkey"
    run status 127.0.0.1
    expect_rc 0 "status after addkey"
    check_compact_json status
    ;;

AddkeyWithoutPairingWaitsForApproval)  # plain daemon
    make_client_key
    trust_daemon_from_getkey
    run addkey 127.0.0.1
    expect_rc 0 "addkey"
    expect_file out '{"type":"ack"}\n\n' "addkey"
    run status 127.0.0.1
    expect_rc 1 "status before approval"
    expect_no_out "status before approval"
    "$DORVIK_BIN/dorvikd-sim" -s "$DORVIK_STATE" approve "$(client_key_name)" >"$work/approve" 2>&1 ||
        { cat "$work/approve" >&2; echo "approve failed" >&2; exit 1; }
    run status 127.0.0.1
    expect_rc 0 "status after approval"
    check_compact_json status
    ;;

ClosedPort)  # --no-daemon
    run status 127.0.0.1
    expect_rc 1 "status"
    expect_no_out "status"
    expect_err_has "Failed to connect to 127.0.0.1:$port" "status"
    expect_err_has "Connect failed" "status"
    run config 127.0.0.1
    expect_rc 1 "config"
    expect_file err "Failed to connect to 127.0.0.1:$port\n" "config"
    expect_no_out "config"
    ;;

SilentUdpPort)  # --no-daemon
    make_client_key
    for command in getkey addkey; do
        start=$(date +%s%N)
        run "$command" 127.0.0.1
        elapsed_ms=$((($(date +%s%N) - start) / 1000000))
        expect_rc 1 "$command"
        expect_file err 'No response from 127.0.0.1\n' "$command"
        expect_no_out "$command"
        # One wait of 2 s, no second attempt.
        [ "$elapsed_ms" -ge 1900 ] && [ "$elapsed_ms" -lt 4500 ] ||
            fail "$command: gave up after $elapsed_ms ms, not about 2 s"
    done
    ;;

AnswerOfTheWrongKind)  # --no-daemon
    answer_udp ack
    run getkey 127.0.0.1
    wait "$responder"
    expect_rc 1 "getkey answered by an ack"
    expect_file err 'Invalid response from 127.0.0.1\n' "getkey answered by an ack"
    expect_no_out "getkey answered by an ack"
    make_client_key
    answer_udp serverKey
    run addkey 127.0.0.1
    wait "$responder"
    expect_rc 1 "addkey answered by a serverKey"
    expect_file err 'Invalid response from 127.0.0.1\n' "addkey answered by a serverKey"
    grep -q '"addClientKey"' "$work/responder" || fail "addkey sent no addClientKey request"
    ;;

AnswerFromAnotherAddress)  # --no-daemon
    # The first answer comes from 127.0.0.2, a valid one from 127.0.0.1 after
    # it: the first decides.
    answer_udp serverKey 127.0.0.2
    run getkey 127.0.0.1
    wait "$responder"
    expect_rc 1 "getkey"
    expect_file err 'Invalid response from 127.0.0.2\n' "getkey"
    expect_no_out "getkey"
    ;;

UnknownHost)  # --no-daemon
    for command in status config getkey addkey; do
        run "$command" nohost.invalid
        expect_rc 1 "$command"
        expect_file err "Host 'nohost.invalid' not found.\n" "$command"
        expect_no_out "$command"
    done
    ;;

UsagePaths)  # --no-daemon
    run
    expect_rc 1 "no arguments"
    expect_file err "$usage_text" "no arguments"
    run -p 2121
    expect_rc 1 "option only"
    expect_file err "$usage_text" "option only"
    for args in "-x status 127.0.0.1" "--portnumber 1 status" "--port=99 status" "-p"; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 1 "$args"
        expect_file err "$usage_text" "$args"
    done
    for args in "status" "config" "Status 127.0.0.1" "addkeys 127.0.0.1" "-p 99 help 127.0.0.1"; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 1 "$args"
        expect_file err "$client_usage" "$args"
    done
    for command in getkey addkey; do
        run "$command"
        expect_rc 1 "$command without host"
        expect_file err "" "$command without host"
    done
    run -p 65536 status 127.0.0.1
    expect_rc 1 "-p 65536"
    expect_file err "Invalid port number 65536\n$usage_text" "-p 65536"
    run -p -1 status 127.0.0.1
    expect_rc 1 "-p -1"
    max=$(python3 -c 'import ctypes; print(2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1)')
    expect_file err "Invalid port number $max\n$usage_text" "-p -1"
    for text in abc "" 99999999999999999999999; do
        run -p "$text" status 127.0.0.1
        expect_rc 1 "-p '$text'"
        expect_file err "Invalid port number $text\n$usage_text" "-p '$text'"
    done
    [ ! -s "$work/out" ] || fail "usage paths wrote to standard output"
    ;;

*)
    echo "unknown case: $1" >&2
    exit 2
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "dorvikc $1: all checks passed"
