#pragma once
// The standard helper functions a proxy auto-configuration script may call (isPlainHostName,
// dnsDomainIs, localHostOrDomainIs, isResolvable, isInNet, dnsDomainLevels, shExpMatch,
// weekdayRange, dateRange, timeRange, convert_addr, alert), as script text run before the
// script itself. They reach the host only through the native functions dnsResolve,
// myIpAddress and __pacNow (PacNativeFunctions).

namespace platform::proxy {

extern const char kPacHelperScript[];

}  // namespace platform::proxy
