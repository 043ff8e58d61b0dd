function FindProxyForURL(url, host) { return /^(a+)+$/.test(new Array(40).join('a') + '!') ? 'DIRECT' : 'PROXY p:1'; }
