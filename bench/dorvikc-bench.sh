#!/usr/bin/env bash
# dorvikc-bench.sh [BUILD_DIR]
#
# Whole-process cost of one `dorvikc status` against dorvikd-sim on 127.0.0.1,
# side by side with curl fetching a file of the same size from
# `openssl s_server` over mutual TLS 1.3 with Ed25519 certificates: the same
# job (connect, authenticate both ends, one small answer) done by a common
# tool. Both run in one hyperfine run inside a private network namespace
# (tests/fixture/with-dorvikd, temporary home), then once each under
# /usr/bin/time -v for the peak memory.
#
# Prints both medians, their ratio and both peak memories. Our goal: dorvikc
# at most half of curl's time and at most 8 MiB peak memory.
#
# BUILD_DIR (default: build) must hold bin/dorvikc, bin/dorvikd-sim and
# bin/tavauth; use an optimised build (RelWithDebInfo or Release).
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
    shift
    runs=${DORVIKC_BENCH_RUNS:-200}
    work="$DORVIK_TMP/bench"
    mkdir -p "$work/www"
    cd "$work"

    dorvikc=("$DORVIK_BIN/dorvikc" status 127.0.0.1 -p "$DORVIK_PORT")
    "${dorvikc[@]}" >www/status.json || { echo "dorvikc status failed" >&2; exit 1; }
    size=$(stat -c %s www/status.json)

    # Mutual TLS 1.3, Ed25519 on both ends, each end trusting the other's
    # self-signed certificate.
    for side in server client; do
        openssl req -x509 -newkey ed25519 -nodes -days 1 -subj "/CN=$side" \
            -addext "subjectAltName=IP:127.0.0.1" \
            -keyout "$side.key" -out "$side.crt" 2>/dev/null
    done
    tls_port=4433
    (cd www && exec openssl s_server -accept "127.0.0.1:$tls_port" -WWW -tls1_3 -quiet \
        -cert ../server.crt -key ../server.key -Verify 1 -CAfile ../client.crt \
        >"$work/s_server.log" 2>&1 </dev/null) &
    server=$!
    trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
    curl=(curl -sS --fail --tlsv1.3 --cacert server.crt --cert client.crt --key client.key
          -o /dev/null "https://127.0.0.1:$tls_port/status.json")
    for _ in $(seq 1 100); do
        "${curl[@]}" 2>/dev/null && break
        sleep 0.05
    done
    got=$(curl -sS --fail --tlsv1.3 --cacert server.crt --cert client.crt --key client.key \
        "https://127.0.0.1:$tls_port/status.json" | wc -c)
    [ "$got" -eq "$size" ] || { echo "curl fetched $got bytes, not $size" >&2; cat s_server.log >&2; exit 1; }
    # Without the client certificate the server must refuse: the TLS side
    # really is mutual.
    if curl -sS --fail --tlsv1.3 --cacert server.crt -o /dev/null \
        "https://127.0.0.1:$tls_port/status.json" 2>/dev/null; then
        echo "s_server answered a client without a certificate" >&2
        exit 1
    fi

    echo "payload: $size bytes; $runs runs each"
    hyperfine -N --warmup 20 --runs "$runs" --export-json hyperfine.json \
        -n dorvikc "${dorvikc[*]}" -n curl "${curl[*]}" >hyperfine.out 2>&1 ||
        { cat hyperfine.out >&2; exit 1; }

    peak_kib() {
        /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ {print $2}'
    }
    dorvikc_kib=$(peak_kib "${dorvikc[@]}")
    curl_kib=$(peak_kib "${curl[@]}")

    python3 - hyperfine.json "$dorvikc_kib" "$curl_kib" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
d, c = results["dorvikc"]["median"] * 1000, results["curl"]["median"] * 1000
dk, ck = int(sys.argv[2]), int(sys.argv[3])
print(f"dorvikc status  median {d:8.3f} ms   peak memory {dk / 1024:6.2f} MiB ({dk} KiB)")
print(f"curl (mTLS 1.3) median {c:8.3f} ms   peak memory {ck / 1024:6.2f} MiB ({ck} KiB)")
print(f"ratio dorvikc/curl: {d / c:.3f}")
print("goal time   (ratio <= 0.5): " + ("met" if d / c <= 0.5 else "MISSED"))
print("goal memory (<= 8 MiB):     " + ("met" if dk <= 8 * 1024 else "MISSED"))
PY
    exit 0
fi

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
"$repo/scripts/setup-deps"
for program in dorvikc dorvikd-sim tavauth; do
    [ -x "$build/bin/$program" ] || { echo "missing $build/bin/$program (build it first)" >&2; exit 1; }
done
DORVIK_BUILD_DIR="$build" exec "$repo/tests/fixture/with-dorvikd" --client \
    --sim-arg --connections-per-minute --sim-arg 1000000 \
    -- "$repo/bench/dorvikc-bench.sh" --inside
