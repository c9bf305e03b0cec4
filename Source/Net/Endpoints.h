#pragma once
// The addresses the game talks to, the public key that verifies update manifests, and the client's
// version text. Each address has a built-in value and an environment variable that replaces it (set but
// empty counts as unset), read anew on every call:
//
//   TARNHOLM_API        the web API base (https; plain http only to a loopback host)
//   TARNHOLM_GAME_HOST  the game server host
//   TARNHOLM_UPDATE     the update base address
//   TARNHOLM_UPDATE_KEY the update key; honoured only in builds with developer overrides
//                       (TARNHOLM_DEVELOPER_OVERRIDES), since it chooses which update code may run
//
// Pointing the client at a test API or game server switches updating off unless TARNHOLM_UPDATE names
// an update server as well.
#include <string>
#include <string_view>

namespace Endpoints
{
// The variable's value when set and not empty, else the default.
std::string EnvOr(const char* variable, std::string_view fallback);

// TARNHOLM_API, else the built-in API base (no trailing slash). A plain-http value whose host is not
// loopback would carry sign-in tokens in clear: it is refused with one log line and the built-in address
// is used (the variable still switches updating off).
std::string ApiUrl();
// TARNHOLM_GAME_HOST, else the built-in game host (also the TLS server name of game connections).
std::string GameHost();
// TARNHOLM_UPDATE exactly; else empty when TARNHOLM_API or TARNHOLM_GAME_HOST is set; else the built-in
// update base, "/" and OS::PlatformTag. Empty means updating is off.
std::string UpdateUrl();
// The update manifests' RSA modulus as 512 characters of base64 (384 bytes, exponent 65537).
std::string UpdateKey();
// "0.1.0.36-alpha": the same object on every call, alive until the process ends.
const std::string& ClientVersion();

// The built-in values, without any override.
std::string_view BuiltInApiUrl();
std::string_view BuiltInGameHost();
std::string_view BuiltInUpdateBase(); // without the platform tag
std::string_view BuiltInUpdateKey();
// Whether this build honours TARNHOLM_UPDATE_KEY.
bool DeveloperOverrides();
// Whether an address is acceptable for TARNHOLM_API: https://, or http:// to localhost, 127.0.0.0/8 or
// [::1]; other schemes pass through unchanged (the HTTP layer refuses what it cannot speak).
bool IsSafeApiAddress(std::string_view address);
} // namespace Endpoints
