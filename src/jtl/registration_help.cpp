/*
 * Turns a registration error into advice for the operator by testing it against the known error
 * values in turn and returning the text of the first match.
 */
#include "jtl/registration_help.h"

#include "core/context.h"
#include "jtl/errors.h"

namespace tandril::jtl {

std::string RegistrationHelp(const Error& err) {
  if (Is(err, ErrJTLLicenseRequired())) {
    return "JTL-Wawi API licence missing (HTTP 402).\n"
           "Book the JTL-Wawi API licence in the JTL Customer Center, then try again.";
  }
  // Stems from the 403 answer to the registration POST; a 403 on a status poll becomes a general
  // error and gets no advice here.
  if (Is(err, ErrNoRegistrationHandler())) {
    return "JTL-Wawi is not waiting for a registration request (HTTP 403).\n\n"
           "The API hands the request to a signed-in JTL-Wawi client, and none was available for this database. "
           "Check that:\n"
           "  1. JTL-Wawi is running and signed in to the SAME database this API serves, the name in the API URL "
           "(usually \u201ceazybusiness\u201d). A client signed in to a different mandant does not count.\n"
           "  2.  Admin \u25b8 App-Registrierung  is open and waiting for a new app.\n\n"
           "Then register again.";
  }
  // RegisterNewInstance wraps ErrAppAlreadyRegistered after its fifth attempt, which is why the
  // text speaks of every App ID tried.
  if (Is(err, ErrAppAlreadyRegistered()) || Is(err, ErrRegistrationConsumed())) {
    return "Every App ID this app tried is already registered in this JTL-Wawi, and JTL issues an API key only once "
           "per App ID and cannot re-issue it.\n\n"
           "Note that removing the app in Wawi \u25b8 Admin \u25b8 App-Registrierung does NOT free an App ID: the "
           "registration request behind it survives and keeps returning this error. If you still have the old key, "
           "paste it instead. Otherwise the stale registrations have to be cleared in the database.";
  }
  if (Is(err, ErrRegistrationRejected())) {
    return "The registration request was rejected in JTL-Wawi.\nRegister again, then accept the request.";
  }
  // Await reports its expired time limit with this error. A plain cancellation matches none of the
  // tests and ends in the empty text below.
  if (Is(err, ErrDeadlineExceeded())) {
    return "Timed out waiting for confirmation in JTL-Wawi.\n"
           "Register again, then accept the request in Wawi \u25b8 Admin \u25b8 App-Registrierung.";
  }
  return "";
}

}  // namespace tandril::jtl
