// The HTTP control API of VeltraSim under /_sim/: the same operations as the C++
// methods, for tests that run tandril-sim as a separate process.
//
//   GET    health                    {"ok": true}
//   GET    orders                    {"count": n, "ids": [...]}
//   DELETE orders                    forget every stored order
//   GET    orders/{id}               the stored payload as it arrived (404 when unknown),
//                                    with the headers X-Sim-Pushes and X-Sim-Seq
//   GET    counts                    the counters
//   GET    requests                  the request log; DELETE clears it
//   GET    rules                     the rules; PUT replaces them (a list), POST adds (object or list),
//                                    DELETE clears; {"partialStatus", "allRefusedStatus"} on PUT/POST
//                                    of rules/statuses sets the refusal statuses
//   GET    faults                    the remaining faults; POST adds (object or list), DELETE clears
//   GET    hold                      {"on": bool, "waiting": n, "letThrough": n}
//   POST   hold                      {"letThrough": n} (optional): holds push requests (HoldPushes)
//   DELETE hold?answer=false         ends the hold; the waiting requests are answered 503 unevaluated
//                                    (answer=true, the default: evaluated as usual); adds "released": n
//   POST   token                     {"token": "..."}
//   POST   reset                     back to the start
#include <fmt/format.h>

#include <stdexcept>

#include "veltra_sim_impl.h"

namespace tandril::sim {

namespace {

using vsim::Envelope;
using vsim::Json;
using vsim::Reply;

Reply ok(const Json& j) { return Reply{200, j.dump()}; }

Json recordJson(const VeltraRequestRecord& r) {
  return Json{{"seq", r.seq},
              {"method", r.method},
              {"path", r.path},
              {"query", r.query},
              {"endpoint", r.endpoint},
              {"status", r.status},
              {"authorized", r.authorized},
              {"contentType", r.contentType},
              {"bodyBytes", r.bodyBytes},
              {"bodyHash", fmt::format("{:016x}", r.bodyHash)},
              {"orders", r.orders}};
}

Json countsJson(const VeltraCounts& c) {
  return Json{{"pushRequests", c.pushRequests},
              {"validateRequests", c.validateRequests},
              {"unauthorized", c.unauthorized},
              {"faulted", c.faulted},
              {"held", c.held},
              {"ordersReceived", c.ordersReceived},
              {"ordersAccepted", c.ordersAccepted},
              {"ordersRefused", c.ordersRefused}};
}

Json holdJson(const VeltraSim::HoldState& h) {
  return Json{{"on", h.on}, {"waiting", h.waiting}, {"letThrough", h.letThrough}};
}

template <typename T, typename F>
std::vector<T> oneOrMany(const Json& j, F from) {
  std::vector<T> out;
  if (j.is_array()) {
    for (const auto& e : j) out.push_back(from(e));
  } else {
    out.push_back(from(j));
  }
  return out;
}

}  // namespace

Reply VeltraSim::Impl::control(const httplib::Request& req, std::string_view rest) {
  VeltraSim& sim = *self;
  const std::string& m = req.method;
  try {
    Json body;
    if (!req.body.empty()) body = Json::parse(req.body);

    if (rest == "health") return ok(Json{{"ok", true}});
    if (rest == "orders") {
      if (m == "DELETE") {
        sim.ClearOrders();
        return ok(Json{{"ok", true}});
      }
      auto ids = sim.OrderIds();
      return ok(Json{{"count", ids.size()}, {"ids", ids}});
    }
    if (rest.starts_with("orders/") && m == "GET") {
      std::string id = httplib::detail::decode_url(std::string(rest.substr(7)), false);
      auto o = sim.Order(id);
      if (!o) return Envelope(404, fmt::format("no order {}", id));
      Reply r{200, o->payload};
      r.headers.emplace_back("X-Sim-Pushes", std::to_string(o->pushes));
      r.headers.emplace_back("X-Sim-Seq", std::to_string(o->lastSeq));
      return r;
    }
    if (rest == "counts") return ok(countsJson(sim.Counts()));
    if (rest == "requests") {
      if (m == "DELETE") {
        sim.ClearRequests();
        return ok(Json{{"ok", true}});
      }
      Json list = Json::array();
      for (const auto& r : sim.Requests()) list.push_back(recordJson(r));
      return ok(list);
    }
    if (rest == "rules") {
      if (m == "DELETE") {
        sim.SetRules({});
      } else if (m == "PUT") {
        sim.SetRules(oneOrMany<VeltraRule>(body, vsim::RuleFrom));
      } else if (m == "POST") {
        for (auto& r : oneOrMany<VeltraRule>(body, vsim::RuleFrom)) sim.AddRule(std::move(r));
      }
      Json list = Json::array();
      for (const auto& r : sim.Rules()) list.push_back(vsim::RuleJson(r));
      return ok(list);
    }
    if (rest == "rules/statuses" && (m == "PUT" || m == "POST")) {
      std::lock_guard lk(mu);
      partialStatus = body.value("partialStatus", partialStatus);
      allRefusedStatus = body.value("allRefusedStatus", allRefusedStatus);
      return ok(Json{{"partialStatus", partialStatus}, {"allRefusedStatus", allRefusedStatus}});
    }
    if (rest == "faults") {
      if (m == "DELETE") {
        sim.ClearFaults();
      } else if (m == "POST") {
        for (auto& f : oneOrMany<VeltraFault>(body, vsim::FaultFrom)) sim.AddFault(std::move(f));
      }
      Json list = Json::array();
      for (const auto& f : sim.Faults()) list.push_back(vsim::FaultJson(f));
      return ok(list);
    }
    if (rest == "hold") {
      if (m == "POST") {
        const int letThrough = body.is_object() ? body.value("letThrough", 0) : 0;
        if (letThrough < 0) return Envelope(400, "letThrough must not be negative");
        sim.HoldPushes(letThrough);
      } else if (m == "DELETE") {
        const std::string answer = req.has_param("answer") ? req.get_param_value("answer") : "true";
        if (answer != "true" && answer != "false") return Envelope(400, "answer must be true or false");
        const int released = sim.ReleasePushes(answer == "true");
        Json j = holdJson(sim.Hold());
        j["released"] = released;
        return ok(j);
      }
      return ok(holdJson(sim.Hold()));
    }
    if (rest == "token" && m == "POST") {
      if (!body.is_object() || !body.contains("token") || !body["token"].is_string())
        return Envelope(400, "expected {\"token\": \"...\"}");
      sim.SetToken(body["token"].get<std::string>());
      return ok(Json{{"ok", true}});
    }
    if (rest == "reset" && m == "POST") {
      sim.Reset();
      return ok(Json{{"ok", true}});
    }
    return Envelope(404, fmt::format("no control route {} /_sim/{}", m, rest));
  } catch (const Json::exception& e) {
    return Envelope(400, e.what());
  } catch (const std::invalid_argument& e) {
    return Envelope(400, e.what());
  }
}

}  // namespace tandril::sim
