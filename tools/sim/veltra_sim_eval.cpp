// How VeltraSim judges a list of orders: splitting the body, applying the rules
// and writing the refusals in the configured error forms.
#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "veltra_sim_impl.h"

namespace tandril::sim {

namespace vsim {

// Applies the configured rules to a scanned list of orders and converts rules and faults to and
// from JSON. Evaluate goes through the orders in sequence; for each rule that applies, check
// follows the rule's dotted path with walk and returns the violations. The rule's form then
// decides how a violation is written and whether the order is listed as failed. The kForms and
// kChecks tables tie the enums to their text, and RuleFrom and RuleJson reach them through the
// parse and name functions at the end.
const char* Reason(int status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 408:
      return "Request Timeout";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

// The content type stays at Reply's default, JSON. Envelope(404, "gone") gives the body
// {"status":404,"error":"gone"}, in that order because Json keeps insertion order.
Reply Envelope(int status, std::string_view message) {
  return Reply{status, Json{{"status", status}, {"error", message}}.dump()};
}

namespace {

// Cuts a dotted path into segments: "lineItems.*.sku" gives "lineItems", "*" and "sku". An empty
// path gives no segments, which makes walk visit the order itself, while "a..b" keeps an empty
// segment in the middle.
std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> segs;
  if (path.empty()) return segs;
  size_t start = 0;
  while (true) {
    size_t dot = path.find('.', start);
    segs.push_back(path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return segs;
}

std::string joinPath(const std::string& a, const std::string& b) { return a.empty() ? b : a + "." + b; }

// Missing, null, "" and [] count as empty. The number 0, false and an empty object {} do not.
bool emptyValue(const Json* v) {
  return !v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty()) ||
         (v->is_array() && v->empty());
}

struct Violation {
  std::string path;  // concrete, e.g. "lineItems.2.sku"
  // Points into the parsed order, so it is usable only while that order lives. Null when the field
  // is missing or the check is kAlways.
  const Json* value;
};

// Walks `segs` from `node`; "*" visits every element of a list. Calls `visit`
// with each concrete path and the value there (nullptr when missing).
template <typename F>
void walk(const Json* node, const std::vector<std::string>& segs, size_t k, const std::string& path, F&& visit) {
  if (k == segs.size()) return visit(path, node);
  const std::string& s = segs[k];
  if (s == "*") {
    // Without a list here there are no elements to visit, so "lineItems.*.sku" reports nothing
    // when lineItems is missing or empty. A rule on "lineItems" itself is what catches that.
    if (!node || !node->is_array()) return;
    for (size_t i = 0; i < node->size(); ++i) walk(&(*node)[i], segs, k + 1, joinPath(path, std::to_string(i)), visit);
    return;
  }
  const Json* next = nullptr;
  if (node && node->is_object()) {
    if (auto it = node->find(s); it != node->end()) next = &*it;
  } else if (node && node->is_array() && !s.empty() && s.find_first_not_of("0123456789") == std::string::npos) {
    // An all-digit segment picks one element by its zero-based position; in an object the same
    // text is looked up as a key.
    size_t i = std::stoul(s);
    if (i < node->size()) next = &(*node)[i];
  }
  // The walk goes on with a null node after a missing step, so the visitor still gets the full
  // path. With two line items, "lineItems.2.sku" is visited with a null value, and kNotEmpty
  // reports it.
  walk(next, segs, k + 1, joinPath(path, s), visit);
}

std::vector<Violation> check(const Json& order, const VeltraRule& rule) {
  std::vector<Violation> out;
  if (rule.check == VeltraCheck::kAlways) {
    // Refuses without looking at the order. The field is copied as written, so a "*" in it stays a
    // "*" in the reported path.
    out.push_back({rule.field, nullptr});
    return out;
  }
  walk(&order, splitPath(rule.field), 0, "", [&](const std::string& path, const Json* v) {
    if (rule.check == VeltraCheck::kNotEmpty && emptyValue(v)) out.push_back({path, v});
    // Compares the compact JSON text of the value, so a rule value for a string needs its quotes:
    // "EUR" with quotes matches the string, 5 matches the number 5. A missing field never matches.
    if (rule.check == VeltraCheck::kEquals && v && v->dump() == rule.value) out.push_back({path, v});
  });
  return out;
}

std::string defaultMessage(VeltraCheck c) {
  switch (c) {
    case VeltraCheck::kNotEmpty:
      return "must not be empty";
    case VeltraCheck::kEquals:
      return "is not accepted";
    case VeltraCheck::kAlways:
      break;
  }
  return "refused";
}

}  // namespace

// Every order gets one entry in items, in list order. The raw views there point into the text that
// was scanned, so that text must outlive the result.
Evaluation Evaluate(const std::vector<ScannedOrder>& orders, const std::vector<VeltraRule>& rules) {
  Evaluation ev;
  ev.items.reserve(orders.size());
  for (size_t i = 0; i < orders.size(); ++i) {
    const ScannedOrder& so = orders[i];
    Evaluation::Item item;
    item.raw = so.raw;
    item.id = so.id;
    const std::string index = std::to_string(i);
    if (!so.isObject) {
      // An element that is no object, or has no usable id, gets an error under its index but
      // appears in neither successful nor failed, as there is no id to list. No rule is applied to
      // it.
      ev.errors.push_back(Json{{"id", ""}, {"key", index}, {"message", "must be an order object"}});
      ev.items.push_back(std::move(item));
      continue;
    }
    if (item.id.empty()) {
      ev.errors.push_back(Json{{"id", ""}, {"key", index + ".id"}, {"message", "must not be empty"}});
      ev.items.push_back(std::move(item));
      continue;
    }
    const std::string& number = so.orderNumber;
    Json order;  // parsed only when a rule applies
    // refused means that some rule found a violation; listed means that at least one of those
    // violations had a form that names the order as failed.
    bool refused = false, listed = false;
    for (const auto& rule : rules) {
      // An empty orderIds applies the rule to every order.
      if (!rule.orderIds.empty() &&
          std::find(rule.orderIds.begin(), rule.orderIds.end(), item.id) == rule.orderIds.end())
        continue;
      // Null marks an order not parsed yet. The parsed value is an object and so never null, which
      // means later rules reuse it.
      if (order.is_null()) order = Json::parse(so.raw);  // valid: the scan checked it
      const std::string message = rule.message.empty() ? defaultMessage(rule.check) : rule.message;
      for (const auto& v : check(order, rule)) {
        refused = true;
        // For the first order, path "lineItems.2.sku" becomes "0.lineItems.2.sku"; an empty path
        // leaves just "0".
        const std::string indexed = v.path.empty() ? index : index + "." + v.path;
        switch (rule.form) {
          case VeltraErrorForm::kIndexedObject: {
            Json e{{"id", item.id}, {"key", indexed}, {"message", message}};
            if (v.value) e["value"] = *v.value;
            ev.errors.push_back(std::move(e));
            listed = true;
            break;
          }
          case VeltraErrorForm::kOrderNumberObject:
            // Names the order by its number instead of its place in the list, falling back to the
            // id, and so leaves the index out of the key.
            ev.errors.push_back(Json{{"id", number.empty() ? item.id : number}, {"key", v.path}, {"message", message}});
            listed = true;
            break;
          case VeltraErrorForm::kIndexedString:
            // Gives, for example, "items.0.lineItems.2.sku: must not be empty".
            ev.errors.push_back(fmt::format("items.{}: {}", indexed, message));
            listed = true;
            break;
          case VeltraErrorForm::kUnindexedString:
            ev.errors.push_back(v.path.empty() ? message : fmt::format("{}: {}", v.path, message));
            listed = true;
            break;
          case VeltraErrorForm::kListedOnly:
            // The id goes into failed, but no entry in errors explains it.
            listed = true;
            break;
          case VeltraErrorForm::kUnlisted:
            // Leaves no trace in errors or failed: unless another violation lists the order, only
            // accepted == false in items shows the refusal.
            break;
        }
      }
    }
    // An order is accepted only if no applicable rule found anything; one violation of whatever
    // form is enough to refuse it.
    if (!refused) {
      item.accepted = true;
      ev.successful.push_back(item.id);
    } else if (listed) {
      ev.failed.push_back(item.id);
    }
    ev.items.push_back(std::move(item));
  }
  return ev;
}

// ---- text forms ------------------------------------------------------------------

namespace {
// Names and parsing both read this table, so a new form needs its entry here as well as a case in
// Evaluate's switch.
constexpr std::pair<VeltraErrorForm, const char*> kForms[] = {
    {VeltraErrorForm::kIndexedObject, "indexedObject"}, {VeltraErrorForm::kOrderNumberObject, "orderNumberObject"},
    {VeltraErrorForm::kIndexedString, "indexedString"}, {VeltraErrorForm::kUnindexedString, "unindexedString"},
    {VeltraErrorForm::kListedOnly, "listedOnly"},       {VeltraErrorForm::kUnlisted, "unlisted"},
};
constexpr std::pair<VeltraCheck, const char*> kChecks[] = {
    {VeltraCheck::kNotEmpty, "notEmpty"},
    {VeltraCheck::kEquals, "equals"},
    {VeltraCheck::kAlways, "always"},
};
}  // namespace

// Writes the keys RuleFrom reads, so a rule can be read back from this output; a key renamed here
// must be renamed there too.
Json RuleJson(const VeltraRule& r) {
  return Json{{"field", r.field},     {"check", VeltraCheckName(r.check)},   {"value", r.value},
              {"message", r.message}, {"form", VeltraErrorFormName(r.form)}, {"orderIds", r.orderIds}};
}

// Missing keys take defaults: {"field":"id"} alone becomes a notEmpty rule in indexedObject form
// that applies to all orders. Unknown check or form names throw instead of falling back.
VeltraRule RuleFrom(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a rule is a JSON object");
  VeltraRule r;
  r.field = j.value("field", "");
  if (auto c = ParseVeltraCheck(j.value("check", "notEmpty")))
    r.check = *c;
  else
    throw std::invalid_argument("unknown check " + j.value("check", ""));
  r.value = j.value("value", "");
  r.message = j.value("message", "");
  if (auto f = ParseVeltraErrorForm(j.value("form", "indexedObject")))
    r.form = *f;
  else
    throw std::invalid_argument("unknown form " + j.value("form", ""));
  r.orderIds = j.value("orderIds", std::vector<std::string>{});
  return r;
}

Json FaultJson(const VeltraFault& f) {
  return Json{{"endpoint", f.endpoint},         {"status", f.status}, {"count", f.count},
              {"latencyMs", f.latency.count()}, {"body", f.body},     {"retryAfter", f.retryAfter}};
}

// An empty object gives a fault for both endpoints, with status 503, count 1 and no latency. The
// endpoint is checked against the three accepted names; the numbers are taken as given.
VeltraFault FaultFrom(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("a fault is a JSON object");
  VeltraFault f;
  f.endpoint = j.value("endpoint", "*");
  if (f.endpoint != "*" && f.endpoint != "push" && f.endpoint != "validate")
    throw std::invalid_argument("endpoint must be push, validate or *");
  f.status = j.value("status", 503);
  f.count = j.value("count", 1);
  f.latency = std::chrono::milliseconds(j.value("latencyMs", int64_t{0}));
  f.body = j.value("body", "");
  f.retryAfter = j.value("retryAfter", -1);
  return f;
}

}  // namespace vsim

const char* VeltraErrorFormName(VeltraErrorForm f) {
  for (const auto& [v, n] : vsim::kForms)
    if (v == f) return n;
  // Reached only for a value outside the table; the text is the same as RuleFrom's default form.
  return "indexedObject";
}

std::optional<VeltraErrorForm> ParseVeltraErrorForm(std::string_view text) {
  for (const auto& [v, n] : vsim::kForms)
    if (text == n) return v;
  return std::nullopt;
}

const char* VeltraCheckName(VeltraCheck c) {
  for (const auto& [v, n] : vsim::kChecks)
    if (v == c) return n;
  return "notEmpty";
}

// Matches the whole text exactly, case included, so "NotEmpty" gives nullopt and RuleFrom throws.
std::optional<VeltraCheck> ParseVeltraCheck(std::string_view text) {
  for (const auto& [v, n] : vsim::kChecks)
    if (text == n) return v;
  return std::nullopt;
}

}  // namespace tandril::sim
