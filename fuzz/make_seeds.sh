#!/usr/bin/env bash
# Writes the seed corpora of fuzz/corpus/<target> from the simulators' real
# answers, in both JTL dialects (small pages keep the seeds small). The files
# the service and the desktop write themselves (status.json, update.json, ...)
# are seeded by hand in corpus/ and left alone here.
#   fuzz/make_seeds.sh [path of tandril-sim]   (default: build/asan/tools/sim/tandril-sim)
set -euo pipefail
cd "$(dirname "$0")/.."
sim=${1:-build/asan/tools/sim/tandril-sim}
corpus=fuzz/corpus
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# seed TARGET NAME SELECTOR FILE: the answer in FILE, after one selector byte
# (SELECTOR empty: the answer alone).
seed() {
  mkdir -p "$corpus/$1"
  if [[ -n $3 ]]; then
    { printf "\\x$(printf %02x "$3")"; cat "$4"; } >"$corpus/$1/$2"
  else
    cp "$4" "$corpus/$1/$2"
  fi
}

for shapes in default vendor; do
  ports=$work/ports-$shapes.json
  "$sim" --orders 300 --seed 3 --return-percent 10 --shapes "$shapes" --veltra-token t \
    --ports-file "$ports" >/dev/null &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $ports ]] && break; sleep 0.1; done
  jtl=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['jtl']['baseUrl'])" "$ports")
  ctl=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['jtl']['controlUrl'])" "$ports")
  veltra=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['veltra']['baseUrl'])" "$ports")
  get() { curl -fsS "$jtl$1" -o "$work/answer"; }

  for page in 1 2 100; do
    get "v1/salesOrders?pageNumber=$page&pageSize=3"
    seed jtl_order_page "$shapes-orders-$page" "" "$work/answer"
    seed order_page_readers "$shapes-orders-$page" "" "$work/answer"
  done
  # One order of each kind the shop has (the first 60 of every hundred).
  ids=$(curl -fsS "$jtl""v1/salesOrders?pageNumber=1&pageSize=60" |
    python3 -c "import json,sys; d=json.load(sys.stdin); print(' '.join(str(o.get('id', o.get('Id'))) for o in d.get('items', d.get('Items', []))[::6]))")
  for id in $ids; do
    get "v1/salesOrders/$id" && seed jtl_orders "$shapes-order-$id" 0 "$work/answer"
    get "v1/salesOrders/$id/lineitems" && seed jtl_orders "$shapes-lines-$id" 1 "$work/answer"
  done

  get "v1/returns?pageNumber=1&pageSize=3" && seed jtl_returns "$shapes-returns" 0 "$work/answer"
  rids=$(python3 -c "import json,sys; d=json.load(open(sys.argv[1])); print(' '.join(str(r.get('id', r.get('Id'))) for r in d.get('items', d.get('Items', []))))" "$work/answer")
  for id in $rids; do
    get "v1/returns/$id/lineitems" && seed jtl_returns "$shapes-return-lines-$id" 1 "$work/answer"
  done
  get "v1/accountingData?pageNumber=1&pageSize=4" && seed jtl_returns "$shapes-documents" 2 "$work/answer"

  n=0
  for route in v1/paymentMethods v1/shippingMethods v1/returnReasons v1/customerGroups v1/customerCategories; do
    get "$route" && seed jtl_master_data "$shapes-${route#v1/}" $n "$work/answer"
    get "${route#v1/}" && seed jtl_master_data "$shapes-${route#v1/}-unversioned" $n "$work/answer"
    n=$((n + 1))
  done
  get "v1/customers?pageNumber=1&pageSize=3" && seed jtl_master_data "$shapes-customers" 5 "$work/answer"
  get "v1/categories?pageNumber=1&pageSize=5" && seed jtl_master_data "$shapes-categories" 6 "$work/answer"
  get "v1/manufacturers" && seed jtl_master_data "$shapes-manufacturers" 7 "$work/answer"
  get "v1/productGroups" && seed jtl_master_data "$shapes-productGroups" 8 "$work/answer"
  get "v1/salesChannels" && seed jtl_master_data "$shapes-salesChannels" 9 "$work/answer"
  get "v1/items/customfields" && seed jtl_master_data "$shapes-customfields" 10 "$work/answer"
  get "v1/customers/10001" && seed jtl_master_data "$shapes-customer" 11 "$work/answer"
  for item in 2000 2007 2014; do
    get "v1/items/$item" && seed jtl_master_data "$shapes-item-$item" 12 "$work/answer"
    get "v1/items/$item/customfields" && seed jtl_master_data "$shapes-item-$item-customfields" 13 "$work/answer"
  done

  # The registration: a request, its status while pending and once accepted.
  curl -fsS -X POST -H 'x-challengecode: c0de' -H 'Content-Type: application/json' \
    -d '{"AppId":"tandril/fuzz","DisplayName":"Tandril","Version":"1.0"}' "$jtl""v1/authentication" -o "$work/answer"
  seed jtl_registration "$shapes-registered" 1 "$work/answer"
  reg=$(python3 -c "import json,sys; print(json.load(open(sys.argv[1]))['RegistrationRequestId'])" "$work/answer")
  curl -fsS -H 'x-challengecode: c0de' "$jtl""v1/authentication/$reg" -o "$work/answer"
  seed jtl_registration "$shapes-pending" 0 "$work/answer"
  curl -fsS -X POST -d '{}' "$ctl""registrations/$reg/accept" >/dev/null
  curl -fsS -H 'x-challengecode: c0de' "$jtl""v1/authentication/$reg" -o "$work/answer"
  seed jtl_registration "$shapes-accepted" 0 "$work/answer"

  # Veltra's answers: all accepted, and refused in each form an error can take.
  if [[ $shapes == default ]]; then
    batch='[{"id":"P-1","orderNumber":"1001","lineItems":[{"sku":""}],"customer":{"id":""}},{"id":"P-2","orderNumber":"1002","lineItems":[{"sku":"A"}],"customer":{"id":"c"}},{"id":"P-3","orderNumber":"1003"}]'
    push() {
      curl -sS -X POST -H 'Authorization: Bearer t' -H 'Content-Type: application/json' -d "$batch" \
        "$veltra/07.2025/orders/json?failedOrderIds=true" -o "$work/answer"
    }
    push && seed veltra_push_response accepted 0 "$work/answer"
    for form in indexedObject orderNumberObject indexedString unindexedString listedOnly unlisted; do
      curl -fsS -X PUT -d "[{\"field\":\"customer.id\",\"form\":\"$form\"},{\"field\":\"lineItems.*.sku\",\"form\":\"$form\",\"orderIds\":[\"P-1\"]}]" \
        "$veltra/_sim/rules" >/dev/null
      push && seed veltra_push_response "refused-$form" 0 "$work/answer"
    done
    curl -fsS -X DELETE "$veltra/_sim/rules" >/dev/null
    curl -fsS -X POST -d '{"endpoint":"push","status":401,"body":"{\"status\":401,\"error\":\"invalid token\"}"}' \
      "$veltra/_sim/faults" >/dev/null
    push || true
    seed veltra_push_response unauthorized 1 "$work/answer"
  fi
done
echo "fuzz/make_seeds.sh: seeds written to $corpus"
