// café ÿ
function FindProxyForURL(url, host) { return "PROXY café.example"; }