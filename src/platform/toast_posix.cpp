/*
 * Answers for systems without native toasts: ShowToast fails at once, with Start as the failed
 * step.
 */
#include "platform/toast.h"

namespace tandril::platform {

bool NativeToasts() { return false; }

Status ShowToast(std::string_view, std::string_view, const std::string&) {
  return Fail(Error::WithDetail("toast notifications are a Windows feature", ToastFailure{ToastStep::Start}));
}

}  // namespace tandril::platform
