function FindProxyForURL(url, host) { for (;;) { try { dnsResolve('wpad.example'); } catch (e) {} } }
