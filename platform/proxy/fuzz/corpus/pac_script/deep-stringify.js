var head = {}; var p = head; for (var i = 0; i < 100000; i++) { p.next = {}; p = p.next; }
function FindProxyForURL(url, host) { return JSON.stringify(head); }
