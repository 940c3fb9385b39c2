/*
 * Binds the YAML keys of each section to struct members, so that code walking a table needs no
 * knowledge of single settings. Each function builds its table on the first call and returns a
 * reference to that same table from then on. A new setting needs a row here as well as a struct
 * member, or table walkers pass over it. Row order matters too, since it sets the order of the
 * keys.
 */
#include "config/fields.h"

namespace tandril::config {

const std::vector<Field<JTLConfig>>& JTLFields() {
  using S = JTLConfig;
  // The language initializes a local static once even if several threads make the first call
  // together, and the const table can then be read without a lock.
  static const std::vector<Field<S>> f = {
      {"authType", &S::AuthType}, {"baseUrl", &S::BaseURL},           {"apiKey", &S::APIKey},
      {"clientId", &S::ClientID}, {"clientSecret", &S::ClientSecret}, {"tenantId", &S::TenantID},
      {"appId", &S::AppID},       {"appVersion", &S::AppVersion},     {"challengeCode", &S::ChallengeCode},
  };
  return f;
}

const std::vector<Field<VeltraConfig>>& VeltraFields() {
  using S = VeltraConfig;
  static const std::vector<Field<S>> f = {
      {"baseUrl", &S::BaseURL},
      {"bearerToken", &S::BearerToken},
      {"emailHashSalt", &S::EmailHashSalt},
  };
  return f;
}

const std::vector<Field<SyncConfig>>& SyncFields() {
  using S = SyncConfig;
  // The third value marks rows left out on save when IsZero holds: an absent historyFrom is
  // omitted, while a batchSize of 0 is still written.
  static const std::vector<Field<S>> f = {
      {"pollInterval", &S::PollInterval},
      {"batchSize", &S::BatchSize},
      {"recheckWindowDays", &S::RecheckWindowDays},
      {"fullHistoryOnFirstRun", &S::FullHistoryOnFirstRun},
      {"historyFrom", &S::HistoryFrom, true},
      {"earliestOrderDate", &S::EarliestOrderDate, true},
      {"lineItemConcurrency", &S::LineItemConcurrency},
      {"productTagCustomFields", &S::ProductTagCustomFields, true},
      {"googleAnalyticsTransactionIdSource", &S::GATxIDSource, true},
      {"fullRecheckIntervalHours", &S::FullRecheckIntervalHours},
      {"importCreditNotes", &S::ImportCreditNotes},
  };
  return f;
}

const std::vector<Field<RateLimitConfig>>& RateLimitFields() {
  using S = RateLimitConfig;
  // The rates are double and the bursts int; the pointer type held in each row tells a table
  // walker which kind of value the key takes.
  static const std::vector<Field<S>> f = {
      {"jtlRequestsPerSecond", &S::JTLRequestsPerSecond},
      {"jtlBurst", &S::JTLBurst},
      {"veltraRequestsPerSecond", &S::VeltraRequestsPerSecond},
      {"veltraBurst", &S::VeltraBurst},
  };
  return f;
}

const std::vector<Field<LoggingConfig>>& LoggingFields() {
  using S = LoggingConfig;
  // Keys are part of the file format, so their spelling must stay: maxSizeMB ends in two capitals,
  // checkUrl in the next section does not.
  static const std::vector<Field<S>> f = {
      {"level", &S::Level},           {"directory", &S::Directory},   {"maxSizeMB", &S::MaxSizeMB},
      {"maxBackups", &S::MaxBackups}, {"maxAgeDays", &S::MaxAgeDays},
  };
  return f;
}

const std::vector<Field<UpdateConfig>>& UpdateFields() {
  using S = UpdateConfig;
  static const std::vector<Field<S>> f = {
      {"checkUrl", &S::CheckURL},
      {"checkInterval", &S::CheckInterval},
      {"channel", &S::Channel},
  };
  return f;
}

const std::vector<Field<ServiceConfig>>& ServiceFields() {
  using S = ServiceConfig;
  static const std::vector<Field<S>> f = {
      {"name", &S::Name},
      {"displayName", &S::DisplayName},
      {"description", &S::Description},
  };
  return f;
}

}  // namespace tandril::config
