// Decoding of JTL-Wawi answers, for the client's own sources (it pulls in the
// whole JSON library). Each record has `Status FromJSON(const json&, Record&)`
// beside its declaration; lists and paged envelopes are built from those.
#pragma once

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "core/json_read.h"
#include "jtl/client.h"
#include "jtl/paged.h"

namespace tandril::jtl {

using nlohmann::json;

// A JSON null gives an empty list, as a missing list would.
template <typename T>
Status FromJSON(const json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return Fail(fmt::format("expected a list, got {}", j.type_name()));
  out.reserve(j.size());
  for (const auto& e : j) {
    T v{};
    if (auto st = FromJSON(e, v); !st) return st;
    out.push_back(std::move(v));
  }
  return {};
}

template <typename T>
Status FromJSON(const json& j, PagedResponse<T>& out) {
  out = {};
  jsonread::Reader r(j, "page");
  r.Int("totalItems", out.TotalItems);
  r.Int("pageNumber", out.PageNumber);
  r.Int("pageSize", out.PageSize);
  r.Int("totalPages", out.TotalPages);
  r.Bool("hasPreviousPage", out.HasPreviousPage);
  r.Bool("hasNextPage", out.HasNextPage);
  r.Int("nextPageNumber", out.NextPageNumber);
  if (const json* items = r.Array("items")) {
    if (auto st = FromJSON(*items, out.Items); !st) return FailWrap(st.error(), "page: items");
  }
  return r.Done();
}

// Parses `body` and decodes it into `out`.
template <typename Out>
Status DecodeBody(std::string_view body, Out& out) {
  auto j = jsonread::Parse(body);
  if (!j) return std::unexpected(j.error());
  return FromJSON(*j, out);
}

// Decodes a list that may be bare or wrapped in an "items" envelope; a body of
// neither shape fails with "unexpected JSON shape: <snippet>".
template <typename Out>
Status decodeList(std::string_view body, Out& out) {
  auto j = jsonread::Parse(body);
  if (j) {
    Out whole{};
    if (FromJSON(*j, whole)) {
      out = std::move(whole);
      return {};
    }
    if (const json* items = jsonread::Find(*j, "items")) return FromJSON(*items, out);
  }
  return Fail(fmt::format("unexpected JSON shape: {}", snippet(body)));
}

template <typename Out>
Status Client::getJSON(const Context& ctx, std::string_view path, Out& out) const {
  auto body = getListBody(ctx, path);
  if (!body) return std::unexpected(body.error());
  return decodeList(*body, out);
}

}  // namespace tandril::jtl
