#!/usr/bin/env python3
"""Helpers of the soak run in scripts/bench.sh, talking to tandril-sim's control APIs.

  soak.py faults JTL_CONTROL VELTRA_URL PERCENT STATS_FILE
      injects failures until SIGTERM and then writes their counts to STATS_FILE.
      JTL-Wawi: PERCENT % of the requests answer 503, spread evenly (one-shot faults
      spaced by `skip`, renewed when most are spent), so the client's retries get
      through.
      Veltra: PERCENT % of the push requests answer 503, five in a row (as many as
      the client tries), so that whole pushes fail and go to the retry queue; a
      burst is added whenever the share of faulted pushes is below PERCENT.
  soak.py mutate JTL_CONTROL WINDOW_START DATE
      the same changes on every run: orders created since WINDOW_START (inside the
      re-check window) are paid, shipped and deleted, and new orders are added.
  soak.py dump VELTRA_URL FILE
      every order Veltra holds, as {id: payload}.
  soak.py compare EXPECTED_FILE VELTRA_URL [--quiet]
      compares Veltra's orders with a dump, leaving out the fields that carry the
      time of sending; prints a summary; exit 0 only when they all match.
"""
import json
import signal
import sys
import time
import urllib.request

# Set from the clock when the order is mapped or sent, so they differ between runs.
TIME_OF_SENDING = ("updatedAt", "cancelledAt")


def call(method, url, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=30) as r:
            text = r.read().decode()
    except urllib.error.HTTPError as e:
        text = e.read().decode()
    return json.loads(text) if text else None


def faults(jtl, veltra, percent, stats_file):
    veltra = veltra.rstrip("/") + "/_sim/"
    every = max(1, round(100 / percent))
    posted = consumed = 0
    stop = []
    signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
    # Fault k (skip (every-1)·k) hits the (every·k)-th request after the list is set:
    # skips only count down on requests that no earlier fault took.
    batch = [{"route": "*", "kind": "status", "status": 503, "count": 1, "skip": (every - 1) * k} for k in range(1, 401)]
    while not stop:
        try:
            left = call("GET", jtl + "faults") or []
            if len(left) < 20:
                consumed += posted - len(left)
                call("DELETE", jtl + "faults")
                call("POST", jtl + "faults", batch)
                posted = len(batch)
            c = call("GET", veltra + "counts")
            if not call("GET", veltra + "faults") and c["faulted"] * 100 < percent * c["pushRequests"]:
                call("POST", veltra + "faults", {"endpoint": "push", "status": 503, "count": 5})
        except (OSError, ValueError, KeyError):
            pass  # a simulator busy or between restarts: try again
        time.sleep(0.1)
    left = call("GET", jtl + "faults") or []
    consumed += posted - len(left)
    call("DELETE", jtl + "faults")
    call("DELETE", veltra + "faults")
    counters = call("GET", jtl + "counters") or {}
    counters = counters.get("counters", counters)
    jtl_requests = sum(v for v in counters.values() if isinstance(v, int))
    c = call("GET", veltra + "counts")
    with open(stats_file, "w") as f:
        json.dump({"jtlRequests": jtl_requests, "jtlFaulted": consumed,
                   "veltraPushes": c["pushRequests"], "veltraFaulted": c["faulted"]}, f)


def ids(jtl, query):
    return [str(i) for i in call("GET", jtl + "orders?" + query)["ids"]]


def mutate(jtl, window_start, date):
    recent = set(ids(jtl, "createdSince=" + window_start))
    def pick(trait, n, taken):
        out = [i for i in ids(jtl, "trait=%s&limit=100000" % trait) if i in recent and i not in taken][:n]
        taken.update(out)
        return out
    taken = set()
    paid, shipped = pick("unpaid", 10, taken), pick("notShipped", 10, taken)
    deleted = sorted(recent - taken)[:3]
    for i in paid:
        call("POST", jtl + "orders/%s/pay" % i, {"paymentStatus": 2, "dateOfPayment": date})
    for i in shipped:
        call("POST", jtl + "orders/%s/ship" % i, {"deliveryCompleteStatus": 1, "shippingDate": date})
    for i in deleted:
        call("DELETE", jtl + "orders/" + i)
    added = call("POST", jtl + "orders", {"count": 20})["ids"]
    print("   changed in JTL-Wawi: %d paid, %d shipped, %d deleted, %d added"
          % (len(paid), len(shipped), len(deleted), len(added)))


def veltra_orders(veltra):
    base = veltra.rstrip("/") + "/_sim/orders"
    out = {}
    for i in call("GET", base)["ids"]:
        with urllib.request.urlopen(base + "/" + urllib.request.quote(i, safe=""), timeout=30) as r:
            out[i] = json.loads(r.read().decode())
    return out


def comparable(order):
    return {k: v for k, v in order.items() if k not in TIME_OF_SENDING}


def dump(veltra, path):
    with open(path, "w") as f:
        json.dump(veltra_orders(veltra), f)


def compare(expected_file, veltra, quiet):
    with open(expected_file) as f:
        expected = json.load(f)
    got = veltra_orders(veltra)
    missing = sorted(i for i in expected if i not in got)
    extra = sorted(i for i in got if i not in expected)
    differ = sorted(i for i in expected if i in got and comparable(expected[i]) != comparable(got[i]))
    arrived = len(expected) - len(missing)
    if not quiet:
        print("   orders arrived %d / %d expected; payload mismatches %d; unexpected orders %d"
              % (arrived, len(expected), len(differ), len(extra)))
        for i in differ[:5]:
            a, b = comparable(expected[i]), comparable(got[i])
            keys = sorted(k for k in set(a) | set(b) if a.get(k) != b.get(k))
            print("   order %s differs in %s" % (i, ", ".join(keys)))
        if missing:
            print("   missing: %s" % ", ".join(missing[:20]))
    return 0 if not missing and not differ and not extra else 1


def main(argv):
    cmd = argv[1] if len(argv) > 1 else ""
    if cmd == "faults" and len(argv) == 6:
        faults(argv[2], argv[3], float(argv[4]), argv[5])
    elif cmd == "mutate" and len(argv) == 5:
        mutate(argv[2], argv[3], argv[4])
    elif cmd == "dump" and len(argv) == 4:
        dump(argv[2], argv[3])
    elif cmd == "compare" and len(argv) in (4, 5):
        return compare(argv[2], argv[3], len(argv) == 5 and argv[4] == "--quiet")
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
