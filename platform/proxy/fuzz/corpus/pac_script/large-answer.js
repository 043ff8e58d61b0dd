function FindProxyForURL(url, host) { var a = []; for (var i = 0; i < 50000; i++) a.push('PROXY [::' + i + ']:' + i); return a.join('; '); }
