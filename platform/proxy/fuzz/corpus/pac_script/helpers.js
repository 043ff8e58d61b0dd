function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || dnsDomainIs(host, '.example') && isInNet(dnsResolve('localhost'), '127.0.0.0', '255.0.0.0'))
    return 'DIRECT';
  if (shExpMatch(url, 'https://*:8443/*') && weekdayRange('MON', 'FRI') && timeRange(8, 18))
    return 'PROXY p.example:3128; SOCKS s.example:1080; DIRECT';
  return 'PROXY ' + myIpAddress() + ':8080';
}
