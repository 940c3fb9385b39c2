// The Linux form of credential protection: AES-256-GCM under a key derived from the
// machine id and the build's protection entropy, so that a config.yaml copied to
// another machine cannot be read there.
//
// Stored form: base64(version byte 1 | 12-byte nonce | ciphertext | 16-byte tag).
//
// The machine id is read from /etc/machine-id, else /var/lib/dbus/machine-id. The
// environment variable TANDRIL_MACHINE_ID_FILE, when set, names the only file read
// instead (for containers without a machine id, and for tests).
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace tandril::platform {

// As EncryptString / DecryptString, with the machine id read from the given file.
Result<std::string> EncryptStringWithMachineID(std::string_view plaintext, const std::string& machineIdPath);
Result<std::string> DecryptStringWithMachineID(std::string_view text, const std::string& machineIdPath);

// The unprotect failure of data from another machine or altered data (behind the
// "CryptUnprotectData: " prefix); compare with Is.
const Error& ErrProtectedElsewhere();

}  // namespace tandril::platform
