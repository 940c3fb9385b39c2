// The one-shot switches that control the installed service.
#pragma once

namespace tandril::app {

int runInstall();
int runUninstall();
int runRestart(bool quiet);

}  // namespace tandril::app
