function down(n) { return n === 0 ? 'DIRECT' : down(n - 1); }
function FindProxyForURL(url, host) { return down(1e7); }
