// The initial import: the recent pass, then the history down to the horizon.
#include "sync/engine.h"

namespace tandril::sync {

Engine::importStep Engine::advanceImport(const Context&) { return {}; }

}  // namespace tandril::sync
