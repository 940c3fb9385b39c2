// The error of an incomplete master-data load: its text, its causes, and what the
// operator is told.
#include <gtest/gtest.h>

#include "core/context.h"
#include "transform/lookup_step_error.h"

namespace tandril::transform {
namespace {

// Builds a failure from plain texts: the step's name, what is lost without it, and the cause as a
// fresh error with nothing wrapped inside.
LookupStepFailure failure(std::string step, std::string consequence, std::string cause) {
  return {std::move(step), std::move(consequence), Error(std::move(cause))};
}

// Checks both texts for none, one and two failures. The technical text joins "step: cause" pairs
// with "; ", whereas the operator's text names only the steps, joined with ", ", and never shows a
// cause.
TEST(LookupStepError, TextsByNumberOfFailures) {
  struct Case {
    std::vector<LookupStepFailure> failures;
    std::string text;
    std::string operatorMessage;
  };
  // With no failures the technical text is the bare prefix, but the operator's text is empty,
  // which callers read as nothing to report. Only a single failure uses its own consequence; from
  // two on the general wording replaces it.
  const Case cases[] = {
      {{}, "master data incomplete: ", ""},
      {{failure("categories", "product categories", "list categories: HTTP 500")},
       "master data incomplete: categories: list categories: HTTP 500",
       "JTL-Wawi stopped responding while loading categories. Continuing without product categories."},
      {{failure("payment methods", "payment method names", "get payment methods: timeout"),
        failure("customers", "customer tags", "prime customers page 2: HTTP 503")},
       "master data incomplete: payment methods: get payment methods: timeout; customers: prime customers page 2: "
       "HTTP 503",
       "JTL-Wawi stopped responding while loading payment methods, customers. Continuing without those fields."},
  };
  for (const auto& c : cases) {
    LookupStepError e{c.failures};
    EXPECT_EQ(e.Error(), c.text);
    EXPECT_EQ(e.OperatorMessage(), c.operatorMessage);
  }
}

// OperatorMessage takes whatever a load returned, including nothing. An error without a step
// record inside yields "" instead of its technical text.
TEST(LookupStepError, AbsentOrForeignErrorHasNoOperatorMessage) {
  EXPECT_EQ(OperatorMessage(std::nullopt), "");
  EXPECT_EQ(OperatorMessage(Error("something else")), "");
}

TEST(LookupStepError, ErrorValueCarriesTheRecordAndEveryCause) {
  // One cause wraps a predefined error and the other a local one, each under its own context text,
  // so finding them below means going through two levels of wrapping.
  const Error deadline = Wrap(ErrDeadlineExceeded(), "list categories");
  const Error licence("license required");
  LookupStepError steps{{{"categories", "product categories", deadline},
                         {"customer groups", "customer tags", Wrap(licence, "list customer groups")}}};
  // Callers add context of their own, such as the tenant. The step record and the operator text
  // must still be found beneath that layer.
  Error err = Wrap(steps.AsError(), "tenant shop-1");

  EXPECT_EQ(steps.AsError().Message(), steps.Error());
  const auto* found = As<LookupStepError>(err);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Steps(), (std::vector<std::string>{"categories", "customer groups"}));
  EXPECT_EQ(OperatorMessage(err), steps.OperatorMessage());
  // Every cause stays visible, not only the first.
  EXPECT_TRUE(Is(err, ErrDeadlineExceeded()));
  EXPECT_TRUE(Is(err, licence));
  // The counter-check: searching several causes must not make every comparison succeed.
  EXPECT_FALSE(Is(err, ErrCanceled()));
  auto causes = found->Unwrap();
  ASSERT_EQ(causes.size(), 2u);
  // Causes come back in the order of the failures and with their wrapping intact, not reduced to
  // the root error.
  EXPECT_TRUE(causes[0].SameAs(deadline));
}

}  // namespace
}  // namespace tandril::transform
