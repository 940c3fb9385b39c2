// Build information fixed when the executable is built.
#pragma once

namespace tandril::version {

extern const char* const Version;    // "1.0.0"
extern const char* const GitCommit;  // short source revision
extern const char* const BuildTime;  // RFC 3339, UTC

// Build-time texts of the self-update subsystem; a flag is set when its text is non-empty.
extern const char* const SelfUpdateDisabledText;
extern const char* const LoopbackUpdateHostsText;
bool SelfUpdateDisabled();
bool LoopbackUpdateHostsAllowed();

// The entropy mixed into every protected credential (a build setting).
extern const char* const ProtectionEntropy;

}  // namespace tandril::version
