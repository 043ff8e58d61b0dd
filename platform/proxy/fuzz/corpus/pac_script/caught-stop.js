function FindProxyForURL(url, host) { for (;;) { try { for (;;) myIpAddress(); } catch (e) { } } }
