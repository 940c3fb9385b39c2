"""Store figures for bench.sh: the size of a tenant's sync.db per order, and
given-up retry entries written into it.

usage: store_bench.py size SYNC_DB
       store_bench.py given-up SYNC_DB ENTRIES ORDERS_PER_ENTRY
       store_bench.py pack SYNC_DB    (the text payloads of an older database, packed
                                       as src/store/payload_codec.cpp packs them)
"""
import json
import pathlib
import re
import sqlite3
import sys
import zlib


def size(path):
    db = sqlite3.connect(path)
    orders = db.execute("SELECT COUNT(*) FROM order_hashes").fetchone()[0]
    payload = db.execute("SELECT COALESCE(SUM(length(CAST(last_payload_json AS BLOB))), 0) FROM order_hashes").fetchone()[0]
    page = db.execute("PRAGMA page_size").fetchone()[0]
    pages = db.execute("PRAGMA page_count").fetchone()[0]
    free = db.execute("PRAGMA freelist_count").fetchone()[0]
    used = (pages - free) * page
    print(f"{orders} stored orders: payloads {payload / max(orders, 1):.0f} bytes per order; "
          f"database {used / max(orders, 1):.0f} bytes per order ({used / 1e6:.1f} MB in use)")


def given_up(path, entries, per_entry):
    """Entries that failed on the way five times: set aside, not due, without
    JTL ids (their orders are counted from the payload), as a long Veltra outage
    leaves them. The version row of the current schema goes, so that a build
    that keeps counts with its entries works them out as for an older file."""
    db = sqlite3.connect(path)
    order = {
        "createdAt": 1714521600, "updatedAt": 1714608000, "currencyCodeIso3Letter": "EUR",
        "financialStatus": "paid", "shipmentStatus": "shipped", "paymentGatewayName": "PayPal",
        "paymentMethodName": "PayPal",
        "lineItems": [{"id": f"L-{i}", "productName": "Teekanne Nordlicht " * 4, "productId": str(4700 + i),
                       "sku": f"TK-{i:04d}", "quantity": 2, "taxes": [{"title": "VAT", "taxRate": 0.19,
                       "taxAmount": 3.42}], "totalAmountBeforeTaxesAndDiscounts": 47.6,
                       "totalAmountAfterTaxesAndDiscounts": 35.4} for i in range(6)],
        "refundedLineItems": [],
        "shipping": {"city": "Leipzig", "countryCodeIso3Letter": "DEU", "countryCodeIso2Letter": "DE",
                     "shippingTotalAmountBeforeTaxAndDiscounts": 4.9, "shippingTotalAmountAfterTaxAndDiscounts": 4.9},
        "customer": {"id": "300", "emailHash": "0" * 64},
    }
    total = 0
    for e in range(entries):
        batch = [dict(order, id=f"GIVEN-UP-{e}-{i}") for i in range(per_entry)]
        text = json.dumps(batch, separators=(",", ":"))
        total += len(text)
        db.execute("INSERT INTO retry_queue (data_type, payload_json, attempts, max_attempts, next_retry_at, last_error)"
                   " VALUES ('orders', ?, 5, 0, '2999-01-01 00:00:00', 'HTTP 503')", (text,))
    db.execute("DELETE FROM schema_version WHERE version >= 5")
    db.commit()
    print(f"{entries} given-up entries of {per_entry} orders, {total / 1e6:.0f} MB of payloads")


def pack(path):
    header = pathlib.Path(__file__).resolve().parents[2] / "src/store/payload_dictionary.h"
    text = header.read_text()
    body = text[text.index("payloadDictionaryV1 ="):]
    dictionary = "".join(re.findall(r'R"\((.*?)\)"', body, re.S)).encode()
    db = sqlite3.connect(path)
    rows = [r[0].encode() for r in db.execute(
        "SELECT last_payload_json FROM order_hashes WHERE typeof(last_payload_json) = 'text' AND last_payload_json != ''")]
    packed = 0
    for r in rows:
        z = zlib.compressobj(1, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY, dictionary)
        packed += 5 + len(z.compress(r) + z.flush())
    n = max(len(rows), 1)
    print(f"{len(rows)} text payloads: {sum(map(len, rows)) / n:.0f} bytes per order as text, "
          f"{packed / n:.0f} packed (zlib level 1 with the payload dictionary, format byte and length)")


if __name__ == "__main__":
    if sys.argv[1] == "size":
        size(sys.argv[2])
    elif sys.argv[1] == "pack":
        pack(sys.argv[2])
    else:
        given_up(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
