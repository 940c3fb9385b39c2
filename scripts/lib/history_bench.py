"""Requests of one cycle against the ideal count, for bench.sh's shop with history.

usage: history_bench.py JTL_URL JTL_CONTROL WINDOW_FROM

The ideal cycle without changes lists the window's orders, lists the returns and
reads the lines of the returns of the window's orders, nothing else.
"""
import json
import math
import sys
import urllib.parse
import urllib.request

API_HEADERS = {
    "Authorization": "Wawi demo-jtl-key",
    "x-appid": "tandril-demo",
    "x-appversion": "1.0",
    "api-version": "1.0",
}
PAGE = 1000
RETURN_LINES = "v1/returns/{id}/lineitems"


def get(url, headers=None):
    with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {})) as r:
        return json.load(r)


def main():
    api, control, window_from = sys.argv[1], sys.argv[2], sys.argv[3]
    counters = get(control + "counters")
    by_return = get(control + "counters?" + urllib.parse.urlencode({"route": RETURN_LINES}))
    since = urllib.parse.quote(window_from, safe="")
    window_ids = set(get(f"{control}orders?createdSince={since}")["ids"])
    returns = []
    page = 1
    while True:
        p = get(f"{api}v1/returns?pageNumber={page}&pageSize={PAGE}", API_HEADERS)
        returns += p["items"]
        if not p.get("hasNextPage") or not p.get("nextPageNumber"):
            break
        page = p["nextPageNumber"]
    order_of = {r["id"]: r["salesOrderId"] for r in returns}
    window_returns = sum(1 for r in returns if r["salesOrderId"] in window_ids)
    outside_read = sum(n for rid, n in by_return.items() if order_of.get(int(rid)) not in window_ids)

    order_pages = max(1, math.ceil(len(window_ids) / PAGE))
    return_pages = max(1, math.ceil(len(returns) / PAGE))
    ideal = order_pages + return_pages + window_returns
    total = sum(v for v in counters.values() if isinstance(v, int))
    print(f"shop: {len(returns)} returns; {len(window_ids)} orders in the window, {window_returns} returns of them")
    print("JTL requests by route:")
    for route, n in sorted(counters.items(), key=lambda kv: -kv[1]):
        print(f"  {n:7d}  {route}")
    print(f"  {total:7d}  in all; {outside_read} for lines of returns of orders outside the window")
    print(f"ideal: {order_pages} order pages + {return_pages} return pages + {window_returns} return lines = {ideal}")
    print(f"requests / ideal = {total / ideal:.3f} (target <= 1.05); at the default 5 requests/s "
          f"these requests take {total / 5:.0f} s")


if __name__ == "__main__":
    main()
