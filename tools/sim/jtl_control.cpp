// The HTTP control API under /_sim/: the same operations as the C++ methods, for
// tests that run tandril-sim as a separate process. Bodies and answers are JSON.
#include <fmt/format.h>

#include "jtl_sim_impl.h"

namespace tandril::sim {

namespace {

// Gives the spellings that FaultFrom reads back, so a new kind needs an entry in both. Without a
// default label a compiler can warn about an enumerator that was left out.
const char* FaultKindName(FaultKind k) {
  switch (k) {
    case FaultKind::kMalformed:
      return "malformed";
    case FaultKind::kOversized:
      return "oversized";
    case FaultKind::kStuckPage:
      return "stuckPage";
    case FaultKind::kEndlessPages:
      return "endlessPages";
    case FaultKind::kStatus:
      break;
  }
  return "status";
}

// Writes the keys that FaultFrom reads, with the latency as a plain count of milliseconds, so the
// two must change together.
Json FaultJson(const Fault& f) {
  return Json{{"route", f.route},
              {"kind", FaultKindName(f.kind)},
              {"status", f.status},
              {"count", f.count},
              {"skip", f.skip},
              {"match", f.match},
              {"body", f.body},
              {"contentType", f.contentType},
              {"latencyMs", f.latency.count()},
              {"retryAfter", f.retryAfter},
              {"oversizedBytes", f.oversizedBytes}};
}

// Bad input in a control request: answered 400 with the message.
struct BadRequest {
  std::string message;
};

// Reads a required time. A missing key or a value that is no string throws Json::exception, while
// text that does not parse throws BadRequest with the key in front; control() turns both into a
// 400.
Time TimeField(const Json& j, const char* key) {
  auto t = ParseTimeOrDate(j.at(key).get<std::string>());
  if (!t) throw BadRequest{fmt::format("{}: {}", key, t.error().Message())};
  return *t;
}

// An absent key and a null both mean not given. A value that is present must parse, so a mistyped
// date is refused and not ignored.
std::optional<Time> OptTime(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || j[key].is_null()) return std::nullopt;
  return TimeField(j, key);
}

// Tells a field that was left out from one set to zero: a discount of 0 gives 0.0, while a missing
// or null discount gives nullopt. A value that cannot convert to T throws Json::exception.
template <typename T>
std::optional<T> Opt(const Json& j, const char* key) {
  if (!j.is_object() || !j.contains(key) || j[key].is_null()) return std::nullopt;
  return j[key].get<T>();
}

// Builds one fault or throws; nothing is stored here. Apart from kind and latencyMs, the defaults
// are those of a fresh Fault. value() falls back only when the key is missing, so a null for a
// text or number field is a type error and not, as in Opt, the same as absent.
Fault FaultFrom(const Json& j) {
  if (!j.is_object()) throw BadRequest{"a fault is a JSON object"};
  Fault f;
  f.route = j.value("route", f.route);
  if (f.route != "*") {
    auto routes = JtlSim::Routes();
    if (std::find(routes.begin(), routes.end(), f.route) == routes.end()) throw BadRequest{"unknown route " + f.route};
  }
  const std::string kind = j.value("kind", std::string("status"));
  if (kind == "status")
    f.kind = FaultKind::kStatus;
  else if (kind == "malformed")
    f.kind = FaultKind::kMalformed;
  else if (kind == "oversized")
    f.kind = FaultKind::kOversized;
  else if (kind == "stuckPage")
    f.kind = FaultKind::kStuckPage;
  else if (kind == "endlessPages")
    f.kind = FaultKind::kEndlessPages;
  else
    throw BadRequest{"unknown fault kind " + kind};
  f.status = j.value("status", f.status);
  f.count = j.value("count", f.count);
  if (f.count == 0) throw BadRequest{"count 0 would affect nothing; use -1 for every request"};
  f.skip = j.value("skip", f.skip);
  f.match = j.value("match", f.match);
  f.body = j.value("body", f.body);
  f.contentType = j.value("contentType", f.contentType);
  f.latency = std::chrono::milliseconds(j.value("latencyMs", int64_t(0)));
  f.retryAfter = j.value("retryAfter", f.retryAfter);
  f.oversizedBytes = j.value("oversizedBytes", f.oversizedBytes);
  return f;
}

Json SwitchesJson(const JtlSwitches& s) {
  return Json{{"licenseRequired", s.licenseRequired},
              {"unversionedOnly", s.unversionedOnly},
              {"unversionedStatus", s.unversionedStatus},
              {"nextPageNumber", NextPageModeName(s.nextPage)},
              {"latencyMs", s.latency.count()}};
}

Json RegistrationModeJson(const RegistrationSwitches& s) {
  return Json{{"legacyOnly", s.legacyOnly},
              {"noHandler", s.noHandler},
              {"autoAcceptAfterPolls", s.autoAcceptAfterPolls},
              {"autoRejectAfterPolls", s.autoRejectAfterPolls},
              {"takenAppIds", s.takenAppIds}};
}

// Shows apiKey and keyFetched as they are stored. Listing registrations does not count as a poll
// and leaves the key for the app to fetch.
Json RegistrationJson(const RegistrationInfo& r) {
  return Json{{"id", r.id},
              {"appId", r.appId},
              {"displayName", r.displayName},
              {"version", r.version},
              {"challengeCode", r.challengeCode},
              {"status", r.status},
              {"apiKey", r.apiKey},
              {"keyFetched", r.keyFetched},
              {"polls", r.polls},
              {"legacy", r.legacy},
              {"body", r.body}};
}

// Answers 200 with ok on success, otherwise 404 or 400. That choice rests on the words "not found"
// in the error message, so rewording such a message in the simulator changes the HTTP status a
// test sees.
Answer FromStatus(const Status& s, Json ok = Json{{"ok", true}}) {
  if (!s)
    return Problem(s.error().Message().find("not found") != std::string::npos ? 404 : 400, "Bad Request",
                   s.error().Message());
  return JsonAnswer(200, ok);
}

}  // namespace

// Dispatches one control request: the path is cut into segments, the body is parsed, and the
// blocks below are tried in order by segments and method. A block whose path fits but whose method
// does not falls through to the 404 at the end. Helpers may throw on bad input, since the catch
// clauses turn that into a 400.
Answer JtlSim::Impl::control(const httplib::Request& req, std::string_view rest) {
  // Must come before the next line, which dereferences self.
  if (self == nullptr) return Problem(503, "Service Unavailable", "starting");
  JtlSim& sim = *self;
  std::vector<std::string_view> seg;
  // Empty segments are dropped, so orders//7/ gives the two segments orders and 7. The views point
  // into rest, hence the std::string copies where an id is passed on.
  for (size_t start = 0; start < rest.size();) {
    size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) seg.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  const std::string& method = req.method;
  // PUT and PATCH are treated as POST throughout. On switches and registration all three therefore
  // merge the given fields into the present settings.
  const bool get = method == "GET", post = method == "POST" || method == "PUT" || method == "PATCH",
             del = method == "DELETE";
  // Past the end this gives an empty view, so a block can look at a segment before it has checked
  // how many there are.
  auto at = [&](size_t i) { return i < seg.size() ? seg[i] : std::string_view(); };

  try {
    // An empty object and not a null, because body.value throws on a null; a POST without a body
    // thus gets the defaults.
    Json body = Json::object();
    if (!req.body.empty()) {
      // With exceptions switched off, bad text comes back as a discarded value. This runs before
      // the dispatch, so a malformed body is a 400 even for an unknown path.
      body = Json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return Problem(400, "Bad Request", "the body is no JSON");
    }

    if (seg.empty() || (seg.size() == 1 && at(0) == "health")) return JsonAnswer(200, Json{{"ok", true}});

    if (seg.size() == 1 && at(0) == "info" && get) {
      // Held until the answer is built, so a writer that locks mu cannot change the counts
      // halfway. Code called from here must not lock mu exclusively.
      std::shared_lock lk(mu);
      return JsonAnswer(200, Json{{"baseUrl", sim.BaseURL()},
                                  {"controlUrl", sim.ControlURL()},
                                  {"port", port},
                                  {"seed", opts.seed},
                                  {"orders", int64_t(entries.size())},
                                  {"generatedOrders", shop.OrderCount()},
                                  {"from", TimeText(shop.params().from, true)},
                                  {"to", TimeText(shop.params().to, true)},
                                  {"returns", returns.size()},
                                  {"documents", documents.size()},
                                  {"customers", shop.CustomerCount()},
                                  {"articles", shop.Articles().size()},
                                  {"categories", shop.Categories().size()},
                                  {"maxPageSize", opts.maxPageSize},
                                  {"shapes", ShapesName(opts.shapes)},
                                  {"auth",
                                   {{"onPremise", !opts.apiKey.empty()},
                                    {"cloud", !opts.cloudToken.empty()},
                                    {"tenantId", opts.tenantId}}}});
    }
    if (seg.size() == 1 && at(0) == "routes" && get) return JsonAnswer(200, Json(JtlSim::Routes()));
    if (seg.size() == 1 && at(0) == "traits" && get) {
      Json names = Json::array();
      for (auto t : TraitNames()) names.push_back(std::string(t));
      return JsonAnswer(200, names);
    }
    if (seg.size() == 1 && at(0) == "reset" && post) {
      sim.Reset();
      return JsonAnswer(200, Json{{"ok", true}});
    }

    if (seg.size() == 1 && at(0) == "counters") {
      if (del) {
        sim.ResetCounters();
        return JsonAnswer(200, Json{{"ok", true}});
      }
      if (get && req.has_param("route")) return JsonAnswer(200, Json(sim.CountersById(req.get_param_value("route"))));
      if (get) return JsonAnswer(200, Json(sim.Counters()));
    }

    if (seg.size() == 1 && at(0) == "requests") {
      if (del) {
        sim.ClearRequests();
        return JsonAnswer(200, Json{{"ok", true}});
      }
      if (get) {
        const std::string route = req.get_param_value("route");
        auto all = sim.Requests();
        Json out = Json::array();
        for (const auto& r : all) {
          if (!route.empty() && r.route != route) continue;
          out.push_back(Json{{"method", r.method},
                             {"path", r.path},
                             {"query", r.query},
                             {"route", r.route},
                             {"status", r.status},
                             {"headers", r.headers}});
        }
        // Applied after the route filter, and it keeps the tail of the list: with 5 entries left
        // and a limit of 2, the first 3 are erased. A limit of 0 leaves an empty array.
        if (req.has_param("limit")) {
          auto limit = ParseInt(req.get_param_value("limit"));
          if (!limit || *limit < 0) throw BadRequest{"limit must be a number"};
          if (int64_t(out.size()) > *limit) out.erase(out.begin(), out.end() - *limit);
        }
        return JsonAnswer(200, out);
      }
    }

    if (seg.size() == 1 && at(0) == "faults") {
      if (del) {
        sim.ClearFaults();
        return JsonAnswer(200, Json{{"ok", true}});
      }
      if (post) {
        // The faults are added only once the whole array has parsed. If the third of three is bad,
        // FaultFrom throws and the first two are not added either.
        std::vector<Fault> add;
        if (body.is_array()) {
          for (const auto& f : body) add.push_back(FaultFrom(f));
        } else {
          add.push_back(FaultFrom(body));
        }
        for (auto& f : add) sim.AddFault(std::move(f));
      }
      if (get || post) {
        Json out = Json::array();
        for (const auto& f : sim.Faults()) out.push_back(FaultJson(f));
        return JsonAnswer(200, out);
      }
    }

    if (seg.size() == 1 && at(0) == "switches") {
      if (post) {
        // Works on a copy: absent or null fields keep their present value, and a bad field throws
        // before SetSwitches is reached, so nothing is half applied.
        JtlSwitches s = sim.Switches();
        if (auto v = Opt<bool>(body, "licenseRequired")) s.licenseRequired = *v;
        if (auto v = Opt<bool>(body, "unversionedOnly")) s.unversionedOnly = *v;
        if (auto v = Opt<int>(body, "unversionedStatus")) s.unversionedStatus = *v;
        // The text "null" is a mode name to be parsed, while a bare JSON null counts as absent and
        // changes nothing.
        if (auto v = Opt<std::string>(body, "nextPageNumber")) {
          auto m = ParseNextPageMode(*v);
          if (!m) throw BadRequest{"nextPageNumber is one of number, null, absent"};
          s.nextPage = *m;
        }
        if (auto v = Opt<int64_t>(body, "latencyMs")) s.latency = std::chrono::milliseconds(*v);
        sim.SetSwitches(s);
      }
      if (get || post) return JsonAnswer(200, SwitchesJson(sim.Switches()));
    }

    if (seg.size() == 1 && at(0) == "registration") {
      if (post) {
        RegistrationSwitches s = sim.RegistrationMode();
        if (auto v = Opt<bool>(body, "legacyOnly")) s.legacyOnly = *v;
        if (auto v = Opt<bool>(body, "noHandler")) s.noHandler = *v;
        if (auto v = Opt<int>(body, "autoAcceptAfterPolls")) s.autoAcceptAfterPolls = *v;
        if (auto v = Opt<int>(body, "autoRejectAfterPolls")) s.autoRejectAfterPolls = *v;
        // Replaces the whole list and does not add to it; an empty array clears it.
        if (auto v = Opt<std::vector<std::string>>(body, "takenAppIds")) s.takenAppIds = *v;
        sim.SetRegistrationMode(s);
      }
      if (get || post) return JsonAnswer(200, RegistrationModeJson(sim.RegistrationMode()));
    }

    if (at(0) == "registrations") {
      if (seg.size() == 1 && get) {
        Json out = Json::array();
        for (const auto& r : sim.Registrations()) out.push_back(RegistrationJson(r));
        return JsonAnswer(200, out);
      }
      // Without apiKey an empty string is passed, for which AcceptRegistration generates a key.
      // Its error texts lack the words FromStatus looks for, so the 404 is built here.
      if (seg.size() == 3 && post && at(2) == "accept") {
        auto key = sim.AcceptRegistration(std::string(at(1)), body.value("apiKey", std::string()));
        if (!key) return Problem(404, "Not Found", key.error().Message());
        return JsonAnswer(200, Json{{"apiKey", *key}});
      }
      if (seg.size() == 3 && post && at(2) == "reject") {
        auto s = sim.RejectRegistration(std::string(at(1)));
        if (!s) return Problem(404, "Not Found", s.error().Message());
        return JsonAnswer(200, Json{{"ok", true}});
      }
    }

    if (at(0) == "orders") {
      if (seg.size() == 1 && get) {
        // The default of 10 applies only to the search by trait. Without a trait, the ids are cut
        // only when the request itself names a limit.
        size_t limit = 10;
        if (req.has_param("limit")) {
          auto l = ParseInt(req.get_param_value("limit"));
          if (!l || *l < 0) throw BadRequest{"limit must be a number"};
          limit = size_t(*l);
        }
        std::vector<int64_t> ids;
        if (req.has_param("trait")) {
          const std::string trait = req.get_param_value("trait");
          if (!IsTraitName(trait)) throw BadRequest{"unknown trait " + trait};
          ids = sim.FindOrders(trait, limit);
        } else {
          std::optional<Time> since;
          if (req.has_param("createdSince")) {
            auto t = ParseTimeOrDate(req.get_param_value("createdSince"));
            if (!t) throw BadRequest{t.error().Message()};
            since = *t;
          }
          ids = sim.OrderIds(since);
          if (req.has_param("limit") && ids.size() > limit) ids.resize(limit);
        }
        return JsonAnswer(200, Json{{"ids", ids}});
      }
      if (seg.size() == 1 && post) {
        auto ids = sim.AddOrders(body.value("count", 1), OptTime(body, "createdAt"));
        if (!ids) throw BadRequest{ids.error().Message()};
        return JsonAnswer(200, Json{{"ids", *ids}});
      }
      // With a single segment at(1) is empty and id holds no value; the size test in the next line
      // lets such a request go on to the general 404. Later blocks read *id only with two or more
      // segments, where the parse has succeeded.
      auto id = ParseInt(at(1));
      if (seg.size() >= 2 && !id) return Problem(404, "Not Found", "no such order");
      if (seg.size() == 2 && get) {
        auto o = sim.OrderJSON(*id);
        if (!o) return Problem(404, "Not Found", o.error().Message());
        return JsonAnswer(200, Json{{"order", Json::parse(*o)},
                                    {"lineItems", Json::parse(*sim.LineItemsJSON(*id))},
                                    {"returns", sim.ReturnsOf(*id)},
                                    {"documents", sim.DocumentsOf(*id)}});
      }
      if (seg.size() == 2 && del) return FromStatus(sim.Delete(*id));
      if (seg.size() == 3 && post) {
        // An empty body is enough here and for ship: pay then passes status 2, ship passes 1, and
        // the dates are passed as nullopt.
        if (at(2) == "pay") {
          return FromStatus(sim.Pay(*id, body.value("paymentStatus", 2), OptTime(body, "dateOfPayment")));
        }
        if (at(2) == "ship") {
          return FromStatus(sim.Ship(*id, body.value("deliveryCompleteStatus", 1), OptTime(body, "shippingDate"),
                                     OptTime(body, "deliveredDate")));
        }
        if (at(2) == "cancel") return FromStatus(sim.Cancel(*id));
        if (at(2) == "returns") {
          NewReturn what;
          what.date = OptTime(body, "returnDate");
          what.parcelOf = Opt<int64_t>(body, "parcelOf");
          for (const auto& l : body.value("lines", Json::array())) {
            NewReturnLine ls;
            // at() makes lineItemId mandatory, while the other fields have defaults. A bad line
            // throws before AddReturn is called, so no partial return is made.
            ls.lineItemId = l.at("lineItemId").get<int64_t>();
            ls.quantity = l.value("quantity", 0.0);
            ls.credit = l.value("credit", true);
            ls.returnReasonId = l.value("returnReasonId", int64_t(0));
            ls.comment = l.value("comment", std::string());
            what.lines.push_back(ls);
          }
          auto rid = sim.AddReturn(*id, what);
          // Rewraps the error as a Status, so that FromStatus picks 404 or 400 by the same rule as
          // for pay, ship and cancel.
          if (!rid) return FromStatus(std::unexpected(rid.error()));
          return JsonAnswer(200, Json{{"id", *rid}});
        }
        if (at(2) == "creditnotes") {
          NewCreditNote what;
          what.type = body.value("type", 1);
          what.date = OptTime(body, "documentDate");
          what.cancelled = body.value("cancelled", false);
          for (const auto& l : body.value("lines", Json::array())) {
            NewCreditNoteLine ls;
            // Unlike in a return line, the id may be missing here and is then passed as 0.
            ls.lineItemId = l.value("lineItemId", int64_t(0));
            ls.quantity = l.value("quantity", 0.0);
            ls.name = l.value("name", std::string());
            ls.gross = l.value("gross", 0.0);
            what.lines.push_back(ls);
          }
          auto did = sim.AddCreditNote(*id, what);
          if (!did) return FromStatus(std::unexpected(did.error()));
          return JsonAnswer(200, Json{{"id", *did}});
        }
      }
      if (seg.size() == 4 && post && at(2) == "lineitems") {
        auto lineId = ParseInt(at(3));
        if (!lineId) return Problem(404, "Not Found", "no such line");
        // Opt and not value(), so that EditLine can tell a field that was not sent from one set to
        // 0 or to an empty text.
        LineEdit e;
        e.sku = Opt<std::string>(body, "sku");
        e.name = Opt<std::string>(body, "name");
        e.quantity = Opt<double>(body, "quantity");
        e.salesPriceGross = Opt<double>(body, "salesPriceGross");
        e.salesPriceNet = Opt<double>(body, "salesPriceNet");
        e.discount = Opt<double>(body, "discount");
        e.type = Opt<int>(body, "type");
        return FromStatus(sim.EditLine(*id, *lineId, e));
      }
    }
  } catch (const BadRequest& e) {
    return Problem(400, "Bad Request", e.message);
  } catch (const Json::exception& e) {
    // Reached by missing or wrongly typed fields, for example a quantity sent as text. BadRequest
    // is no Json::exception, hence the two clauses.
    return Problem(400, "Bad Request", e.what());
  }
  return Problem(404, "Not Found", "no such control route or method");
}

}  // namespace tandril::sim
