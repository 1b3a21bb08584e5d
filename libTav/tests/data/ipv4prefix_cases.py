#!/usr/bin/env python3
"""Writes ipv4prefix_cases.txt: expected results for the Ipv4Prefix
differential test, computed with Python's ipaddress module only.

    python3 ipv4prefix_cases.py > ipv4prefix_cases.txt

Line forms (addresses dotted, prefixes "network/length", flags 0 or 1):
    range FIRST LAST PREFIX...      RangeToPrefixes(FIRST, LAST)
    contains_addr PREFIX ADDRESS F  PREFIX contains ADDRESS
    contains_prefix A B F           A contains prefix B
    aggregate A B F RESULT          Aggregate(A, B)
"""
import ipaddress
import random

SEED = 20240611
TOP = 2**32 - 1
NONE = ipaddress.ip_network("255.255.255.255/32")


def net(value, length):
    return ipaddress.ip_network((value, length), strict=False)


def random_prefix(rng):
    length = rng.choice([0, 1, 8, 16, 24, 31, 32] + list(range(33)))
    return net(rng.randint(0, TOP), length)


def adjacent(a, b):
    # Python integers do not wrap: nothing follows 255.255.255.255.
    return (int(a.broadcast_address) + 1 == int(b.network_address) or
            int(b.broadcast_address) + 1 == int(a.network_address))


def aggregate(a, b):
    if adjacent(a, b) and a.prefixlen == b.prefixlen:
        if a.prefixlen == 0:
            return False, NONE
        parent = b.supernet(new_prefix=b.prefixlen - 1)
        if a.subnet_of(parent) and b.subnet_of(parent):
            return True, parent
        return False, NONE
    if b.subnet_of(a):
        return True, a
    if a.subnet_of(b):
        return True, b
    return False, NONE


def partner(rng, a):
    """A second prefix related to a in one of the ways Aggregate cares about."""
    kind = rng.randrange(7)
    size = a.num_addresses
    base = int(a.network_address)
    if kind == 0:  # the other half of a's parent
        return net(base ^ size, a.prefixlen) if a.prefixlen > 0 else a
    if kind == 1:  # the next prefix of the same length (sibling or not)
        return net(min(base + size, TOP), a.prefixlen)
    if kind == 2:  # the previous prefix of the same length
        return net(max(base - size, 0), a.prefixlen)
    if kind == 3:  # a subnet of a
        length = rng.randint(a.prefixlen, 32)
        return net(rng.randint(base, int(a.broadcast_address)), length)
    if kind == 4:  # a supernet of a
        return net(base, rng.randint(0, a.prefixlen))
    if kind == 5:
        return a
    return random_prefix(rng)


def random_range(rng):
    low = rng.randint(0, TOP)
    span = rng.randint(0, 2**rng.randint(0, 32) - 1)
    high = min(low + span, TOP)
    return (high, low) if rng.random() < 0.3 else (low, high)


def main():
    rng = random.Random(SEED)
    out = []

    ranges = [(0, TOP), (TOP, 0), (0, 0), (TOP, TOP), (1, TOP), (0, TOP - 1)]
    ranges += [random_range(rng) for _ in range(300)]
    for first, last in ranges:
        low, high = sorted((first, last))
        nets = ipaddress.summarize_address_range(ipaddress.IPv4Address(low),
                                                 ipaddress.IPv4Address(high))
        out.append("range %s %s %s" % (ipaddress.IPv4Address(first), ipaddress.IPv4Address(last),
                                       " ".join(str(n) for n in nets)))

    for _ in range(300):
        p = random_prefix(rng)
        choice = rng.randrange(4)
        if choice == 0:
            addr = rng.randint(int(p.network_address), int(p.broadcast_address))
        elif choice == 1:
            addr = max(int(p.network_address) - 1, 0)
        elif choice == 2:
            addr = min(int(p.broadcast_address) + 1, TOP)
        else:
            addr = rng.randint(0, TOP)
        a = ipaddress.IPv4Address(addr)
        out.append("contains_addr %s %s %d" % (p, a, a in p))

    pairs = [(NONE, NONE), (net(0, 0), net(0, 0)), (net(0, 1), net(2**31, 1)),
             (net(TOP, 32), net(TOP - 255, 24)), (net(TOP - 1, 32), net(TOP, 32))]
    for _ in range(400):
        a = random_prefix(rng)
        b = partner(rng, a)
        pairs.append((b, a) if rng.random() < 0.5 else (a, b))
    for a, b in pairs:
        out.append("contains_prefix %s %s %d" % (a, b, b.subnet_of(a)))
        ok, result = aggregate(a, b)
        out.append("aggregate %s %s %d %s" % (a, b, ok, result))

    print("\n".join(out))


if __name__ == "__main__":
    main()
